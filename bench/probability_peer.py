# The probabilities of sorvex-fit -probability against scikit-learn's
# CalibratedClassifierCV(LinearSVC(), method='sigmoid', cv=5) on the same
# LIBSVM files: the mean log loss of the test predictions of each, and a
# reliability table (predicted probability in ten bins against the observed
# frequency of the label). scikit-learn runs on the raw files as sorvex does,
# and again on features divided by their largest absolute value in the
# training set (MaxAbsScaler), the scaling that sorvex-fit -scale applies.
# Usage: /usr/bin/python3 bench/probability_peer.py [build-dir]
#        (data in ${SORVEX_SHARED_DATA:-../shared/data}, beside the checkout)
import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from sklearn.calibration import CalibratedClassifierCV
from sklearn.datasets import load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import log_loss
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import MaxAbsScaler
from sklearn.svm import LinearSVC

build = sys.argv[1] if len(sys.argv) > 1 else "build"
data = os.environ.get("SORVEX_SHARED_DATA",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data"))
tools = os.path.join(build, "tools")

SETS = [
    ("a9a", "-lambdas 1e-6,1e-5,1e-4,1e-3,1e-2 -v 5 -epochs 100 -tol 0.0001"),
    ("digits", "-lambdas 1e-5,1e-4,1e-3,1e-2 -v 5 -epochs 50 -tol 0.0001"),
]


def sorvex_probabilities(name, options, work):
    train = os.path.join(data, name + ".train.svm.gz")
    test = os.path.join(data, name + ".test.svm.gz")
    model, out = os.path.join(work, name + ".model"), os.path.join(work, name + ".p")
    t0 = time.perf_counter()
    subprocess.run([os.path.join(tools, "sorvex-fit"), "-q", "-shuffle", "-scale", "-probability",
                    *options.split(), "-model", model, train], check=True,
                   stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - t0
    subprocess.run([os.path.join(tools, "sorvex-predict"), "-probability", "-o", out, model, test],
                   check=True, stdout=subprocess.DEVNULL)
    rows = [line.split() for line in open(out) if not line.startswith("label")]
    p = np.array([[float(v) for v in r[1:]] for r in rows])
    return (np.column_stack([1 - p[:, 0], p[:, 0]]) if p.shape[1] == 1 else p), seconds


def sklearn_probabilities(x, y, xt, scaled):
    t0 = time.perf_counter()
    svc = make_pipeline(MaxAbsScaler(), LinearSVC()) if scaled else LinearSVC()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        clf = CalibratedClassifierCV(svc, method="sigmoid", cv=5).fit(x, y)
    return clf.predict_proba(xt), time.perf_counter() - t0, clf.classes_


def reliability(p, onehot):
    # Every (example, label) probability of the test set, pooled, in ten bins.
    p, o = p.ravel(), onehot.ravel()
    bins = np.minimum((p * 10).astype(int), 9)
    lines = []
    for b in range(10):
        mask = bins == b
        n = int(mask.sum())
        lines.append((f"{b / 10:.1f}-{(b + 1) / 10:.1f}", n,
                      p[mask].mean() if n else float("nan"), o[mask].mean() if n else float("nan")))
    return lines


with tempfile.TemporaryDirectory() as work:
    for name, options in SETS:
        x, y = load_svmlight_file(os.path.join(data, name + ".train.svm.gz"))
        xt, yt = load_svmlight_file(os.path.join(data, name + ".test.svm.gz"),
                                    n_features=x.shape[1])
        ps, s_seconds = sorvex_probabilities(name, options, work)
        pk, k_seconds, classes = sklearn_probabilities(x, y, xt, False)
        pm, m_seconds, _ = sklearn_probabilities(x, y, xt, True)
        onehot = (yt[:, None] == classes[None, :]).astype(float)
        ls, lk, lm = (log_loss(yt, p, labels=classes) for p in (ps, pk, pm))
        print(f"{name}: mean test log loss sorvex {ls:.4f} (fit {s_seconds:.2f} s), "
              f"scikit-learn {lk:.4f} (fit {k_seconds:.2f} s; sorvex / it {ls / lk:.4f}), "
              f"scikit-learn on max-abs scaled features {lm:.4f} (fit {m_seconds:.2f} s; "
              f"sorvex / it {ls / lm:.4f})")
        if len(classes) == 2:  # the larger label's probability alone
            ps, pk, onehot = ps[:, 1:], pk[:, 1:], onehot[:, 1:]
        print("  bin      | sorvex: pairs  mean p  observed | scikit-learn: pairs  mean p  observed")
        for (b, n, mp, fo), (_, n2, mp2, fo2) in zip(reliability(ps, onehot), reliability(pk, onehot)):
            print(f"  {b}  | {n:13d}  {mp:6.3f}  {fo:8.3f} | {n2:19d}  {mp2:6.3f}  {fo2:8.3f}")
