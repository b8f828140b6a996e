# The scikit-learn peer of bench/run.sh: SGD with the hinge loss, 5 passes in
# stored order, from LIBSVM files to a model, then its test error.
# Usage: /usr/bin/python3 bench/sklearn_peer.py train.svm test.svm features lambda
import sys
import time
import warnings

from sklearn.datasets import load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import SGDClassifier

train, test, features, lam = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

t0 = time.perf_counter()
x, y = load_svmlight_file(train, n_features=features, zero_based=False)
t1 = time.perf_counter()
model = SGDClassifier(loss="hinge", alpha=lam, max_iter=5, tol=None, shuffle=False)
# Five passes is the point of the comparison, not a convergence failure.
with warnings.catch_warnings():
    warnings.simplefilter("ignore", ConvergenceWarning)
    model.fit(x, y)
t2 = time.perf_counter()
xt, yt = load_svmlight_file(test, n_features=features, zero_based=False)
error = 100.0 * (1.0 - model.score(xt, yt))
print(f"load_seconds {t1 - t0:.3f}")
print(f"fit_seconds {t2 - t1:.3f}")
print(f"files_to_model_seconds {t2 - t0:.3f}")
print(f"test_error {error:.4f}")
