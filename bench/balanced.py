# Class weights that help: sorvex-fit -balanced (its grid chosen by the
# balanced misclassification) against LIBLINEAR -s 2 with -wi n/(K n_i) (C by
# its own -C search) and scikit-learn's LinearSVC(class_weight='balanced') (C
# by 5-fold GridSearchCV on balanced accuracy), on w8a (70/30 split), a9a and
# an imbalanced multi-class set cut from digits (class c keeps 0.7^c of its
# examples, at least 6 in training and 3 in test). Prints a table of test
# error and balanced accuracy; sorvex-fit over -seed 1..5.
# Usage: /usr/bin/python3 bench/balanced.py [build-dir]   (data in $SORVEX_SHARED_DATA)
import gzip
import os
import subprocess
import sys
import time

import numpy as np
from sklearn.datasets import load_svmlight_file
from sklearn.metrics import balanced_accuracy_score
from sklearn.model_selection import GridSearchCV
from sklearn.svm import LinearSVC

root = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "..", "build")
tools = os.path.join(build, "tools")
data = os.environ.get("SORVEX_SHARED_DATA", os.path.join(root, "..", "..", "shared", "data"))
out = os.path.join(root, "out", "balanced")
os.makedirs(out, exist_ok=True)


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True).stdout


def labels_of(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return np.array([float(line.split()[0]) for line in f if line.strip()])


def figures(truth, predicted):
    return 100 * np.mean(truth != predicted), 100 * balanced_accuracy_score(truth, predicted)


def imbalanced_digits():
    for part, floor in (("train", 6), ("test", 3)):
        with gzip.open(os.path.join(data, f"digits.{part}.svm.gz"), "rt") as f:
            lines = f.read().splitlines()
        total, seen, kept = {}, {}, []
        for line in lines:
            c = int(line.split()[0])
            total[c] = total.get(c, 0) + 1
        for line in lines:
            c = int(line.split()[0])
            seen[c] = seen.get(c, 0) + 1
            if seen[c] <= max(floor, round(total[c] * 0.7 ** c)):
                kept.append(line)
        with open(os.path.join(out, f"digimb.{part}.svm"), "w") as f:
            f.write("\n".join(kept) + "\n")
    return os.path.join(out, "digimb.train.svm"), os.path.join(out, "digimb.test.svm")


def sets():
    w8a_train, w8a_test = os.path.join(out, "w8a.tr.svm"), os.path.join(out, "w8a.te.svm")
    run(os.path.join(tools, "sorvex-convert"), "--split", "0.3", "--seed", "1",
        os.path.join(data, "w8a.train.svm.gz"), w8a_train, w8a_test)
    a9a = os.path.join(data, "a9a.train.svm.gz"), os.path.join(data, "a9a.test.svm.gz")
    return [("w8a 70/30", w8a_train, w8a_test), ("a9a", *a9a),
            ("digits, imbalanced (10)", *imbalanced_digits())]


def sorvex(train, test, seed):
    model, pred = os.path.join(out, "s.model"), os.path.join(out, "s.pred")
    t0 = time.perf_counter()
    run(os.path.join(tools, "sorvex-fit"), "-q", "-shuffle", "-seed", seed, "-balanced",
        "-lambdas", "auto", "-v", "5", "-epochs", "20", "-model", model, train)
    wall = time.perf_counter() - t0
    run(os.path.join(tools, "sorvex-predict"), "-q", "-o", pred, model, test)
    with open(pred) as f:
        predicted = np.array([float(line.split()[0]) for line in f])
    return figures(labels_of(test), predicted) + (wall,)


def liblinear(train, test):
    y = labels_of(train)
    classes, counts = np.unique(y, return_counts=True)
    if len(classes) == 2:  # -w1 n_neg / n_pos, as the issue names it
        weights = ["-w1", str(counts[0] / counts[1])]
    else:
        weights = []
        for c, n in zip(classes, counts):
            weights += [f"-w{int(c)}", str(len(y) / (len(classes) * n))]
    # LIBLINEAR's text needs its features in [-1, 1] no less than ours.
    scaled_train, scaled_test, factors = (os.path.join(out, n) for n in ("l.tr.svm", "l.te.svm", "l.scale"))
    conv = os.path.join(tools, "sorvex-convert")
    run(conv, "--scale", "--save-scale", factors, train, scaled_train)
    run(conv, "--load-scale", factors, test, scaled_test)
    t0 = time.perf_counter()
    found = run("liblinear-train", "-s", "2", "-C", "-v", "5", *weights, scaled_train)
    c = [line for line in found.splitlines() if line.startswith("Best C")][0].split()[3]
    model, pred = os.path.join(out, "l.model"), os.path.join(out, "l.pred")
    run("liblinear-train", "-q", "-s", "2", "-c", c, *weights, scaled_train, model)
    wall = time.perf_counter() - t0
    run("liblinear-predict", scaled_test, model, pred)
    predicted = np.loadtxt(pred)
    return figures(labels_of(test), predicted) + (wall, float(c))


def scikit(train, test):
    x, y = load_svmlight_file(train)
    xt, yt = load_svmlight_file(test, n_features=x.shape[1])
    scale = np.maximum(abs(x).max(axis=0).toarray().ravel(), 1e-300)
    x, xt = x.multiply(1 / scale).tocsr(), xt.multiply(1 / scale).tocsr()
    t0 = time.perf_counter()
    search = GridSearchCV(LinearSVC(class_weight="balanced", max_iter=20000),
                          {"C": [10.0 ** k for k in range(-3, 3)]}, cv=5,
                          scoring="balanced_accuracy").fit(x, y)
    wall = time.perf_counter() - t0
    return figures(yt, search.predict(xt)) + (wall, search.best_params_["C"])


print("| set | sorvex-fit -balanced, seeds 1–5: error / balanced accuracy (%) | wall (s) "
      "| LIBLINEAR -s 2 -wi | scikit-learn LinearSVC balanced |")
print("|---|---|---|---|---|")
for name, train, test in sets():
    ours = [sorvex(train, test, s) for s in range(1, 6)]
    e = [r[0] for r in ours]
    b = [r[1] for r in ours]
    w = [r[2] for r in ours]
    le, lb, lw, lc = liblinear(train, test)
    se, sb, sw, sc = scikit(train, test)
    print(f"| {name} | {min(e):.2f}–{max(e):.2f} / {min(b):.2f}–{max(b):.2f} "
          f"| {min(w):.2f}–{max(w):.2f} | {le:.2f} / {lb:.2f} (C={lc:g}, {lw:.2f} s) "
          f"| {se:.2f} / {sb:.2f} (C={sc:g}, {sw:.2f} s) |", flush=True)
