# scikit-learn's peers of bench/solver_targets.sh: LinearSVC (C over the grid
# as C = 1 / (lambda n)) and SGDClassifier with the hinge loss, averaged
# (alpha = lambda), each chosen by 5-fold CV; prints their test errors, "a / b".
# Usage: /usr/bin/python3 bench/cv_peers.py train.svm test.svm
import sys
import warnings

from sklearn.datasets import load_svmlight_files
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import SGDClassifier
from sklearn.model_selection import GridSearchCV
from sklearn.svm import LinearSVC

x, y, xt, yt = load_svmlight_files(sys.argv[1:3], zero_based=False)
n = x.shape[0]
grid = [1e-6, 1e-5, 1e-4, 1e-3, 1e-2]
errors = []
with warnings.catch_warnings():
    warnings.simplefilter("ignore", ConvergenceWarning)
    for model, params in (
        (LinearSVC(dual=True, max_iter=5000), {"C": [1 / (l * n) for l in grid]}),
        (SGDClassifier(loss="hinge", average=True, max_iter=100, tol=1e-4, random_state=1),
         {"alpha": grid}),
    ):
        cv = GridSearchCV(model, params, cv=5).fit(x, y)
        errors.append(100.0 * (1.0 - cv.score(xt, yt)))
print(f"{errors[0]:.2f} / {errors[1]:.2f}")
