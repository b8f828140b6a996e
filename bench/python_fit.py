# The Python package against sorvex-fit and scikit-learn on bench/run.sh's
# workload: one CSR matrix, the same lambda and epochs; wall times of the
# fits alone (the data in memory), their ratios, test errors, the memory a
# fit adds, and whether the Python model file is sorvex-fit's byte for byte.
# sorvex-fit's time is that of its training passes alone, as its report
# gives it, which errs in its favour (sorvex's learner on both sides); what the fit from Python spends beyond
# its passes is split into the Python side, the library's check of the
# matrix and the rest, and the time of a pass is compared from both sides.
# Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_fit.py DATA_DIR SORVEX_FIT
#        [lambda=1e-4] [epochs=5] [repeat=3]
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import SGDClassifier
from sklearn.svm import LinearSVC

import sorvex
from sorvex import _sorvex
from sorvex._data import csr_arrays

data_dir, fit_program = sys.argv[1], sys.argv[2]
lam = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-4
epochs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 3
train, test = os.path.join(data_dir, "train.svm"), os.path.join(data_dir, "test.svm")


def status_mib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def reset_peak():
    # Linux: the peak resident size starts again from the current one.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def best_of(f):
    best, result = None, None
    for _ in range(repeat):
        t = time.perf_counter()
        result = f()
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best, result


t = time.perf_counter()
X, y = sorvex.load_svmlight(train, n_jobs=4)
Xt, yt = sorvex.load_svmlight(test, n_features=X.shape[1], n_jobs=4)
load = time.perf_counter() - t
matrix_mib = (X.data.nbytes + X.indices.nbytes + X.indptr.nbytes) / 2**20
print(f"matrix {X.shape[0]} x {X.shape[1]}, {X.nnz} nonzeros, {matrix_mib:.0f} MiB as CSR "
      f"float32/int32; loaded with the test set in {load:.2f} s")

tmp = tempfile.mkdtemp()
fitted = os.path.join(tmp, "fit.model")

# sorvex-fit's own time of its passes over the examples in memory, the last
# "Total training time" of its report (evaluations and setup not counted):
# the least that a fit of the same examples can take.
times = []
for _ in range(repeat):
    r = subprocess.run([fit_program, "-solver", "sorvex", "-threads", "1", "-lambda", str(lam),
                        "-epochs", str(epochs), "-model", fitted, train],
                       capture_output=True, text=True, check=True)
    times.append(float(re.findall(r"Total training time ([0-9.e+-]+) secs", r.stdout)[-1]))
sorvex_fit = min(times)
print(f"sorvex-fit -threads 1: its passes over the examples in memory {sorvex_fit:.3f} s")



with warnings.catch_warnings():
    warnings.simplefilter("ignore", ConvergenceWarning)
    for threads in (4, 1):
        clf = sorvex.SorvexClassifier(lambda_=lam, solver="sorvex", epochs=epochs, n_jobs=threads)
        python, _ = best_of(lambda: clf.fit(X, y))
        print(f"SorvexClassifier(n_jobs={threads}).fit (the check of the matrix read in place and "
              f"the training): {python:.3f} s, {python / sorvex_fit:.3f}x sorvex-fit -threads 1")
    # Where the time of n_jobs=1 beyond the passes goes: the Python side (the
    # fit less the extension's call), the library's check of the matrix (a
    # run refused by the label of the last row, which the check reaches
    # last), and the rest (the labels, the calibration, the model).
    arrays = csr_arrays(X)
    labels = y.astype(np.float64)
    parameters = clf._parameters(X.shape[0], float)
    library, _ = best_of(lambda: _sorvex.fit(*arrays, labels, parameters))
    refused = labels.copy()
    refused[-1] = np.nan

    def check():
        try:
            _sorvex.fit(*arrays, refused, parameters)
        except ValueError:
            pass
    checked, _ = best_of(check)
    parameters.epochs = 1
    one_epoch, _ = best_of(lambda: _sorvex.fit(*arrays, labels, parameters))
    python_epoch = (library - one_epoch) / (epochs - 1) if epochs > 1 else float("nan")
    print(f"n_jobs=1: the Python side {python - library:.3f} s, the library's check "
          f"{checked:.3f} s, its {epochs} passes {epochs * python_epoch:.3f} s, the rest "
          f"{library - checked - epochs * python_epoch:.3f} s")
    print(f"a pass (fits of {epochs} epochs less fits of 1): {python_epoch:.4f} s from Python, "
          f"{sorvex_fit / epochs:.4f} s in sorvex-fit's report: "
          f"{python_epoch / (sorvex_fit / epochs):.3f}x")
    before_fit = status_mib("VmRSS")
    reset_peak()
    clf.fit(X, y)
    after_fit = status_mib("VmHWM")
    clf.save(os.path.join(tmp, "python.model"))
    same = open(fitted, "rb").read() == open(os.path.join(tmp, "python.model"), "rb").read()
    python_error = 100 * (1 - clf.score(Xt, yt))

    X64, Xt64 = X.astype(np.float64), Xt.astype(np.float64)
    sgd = SGDClassifier(loss="hinge", alpha=lam, max_iter=epochs, tol=None, shuffle=False)
    sgd_time, _ = best_of(lambda: sgd.fit(X64, y))
    sgd_error = 100 * (1 - sgd.score(Xt64, yt))
    # The same objective: lambda/2 |w|^2 + mean hinge is 1/2 |w|^2 + C sum hinge.
    svc = LinearSVC(C=1 / (lam * X.shape[0]), loss="hinge", dual=True, max_iter=1000)
    svc_time, _ = best_of(lambda: svc.fit(X64, y))
    svc_error = 100 * (1 - svc.score(Xt64, yt))

print(f"the model file of n_jobs=1 is sorvex-fit's, the same bytes: {same}")
print(f"memory: {before_fit:.0f} MiB resident before a fit (train and test matrices held), "
      f"{after_fit:.0f} MiB at its peak: the fit added {after_fit - before_fit:.0f} MiB = "
      f"{(after_fit - before_fit) / matrix_mib:.2f}x the training matrix (the model: "
      f"{clf.coef_.nbytes / 2**20:.1f} MiB as doubles)")
print(f"{'':28s}{'fit s':>10s}{'vs python':>11s}{'test error %':>14s}")
for name, seconds, error in [("SorvexClassifier(n_jobs=1)", python, python_error),
                             ("SGDClassifier(hinge)", sgd_time, sgd_error),
                             ("LinearSVC(hinge, dual)", svc_time, svc_error)]:
    print(f"{name:28s}{seconds:10.3f}{seconds / python:10.2f}x{error:14.4f}")
