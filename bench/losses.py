# The logistic and squared-hinge losses of sorvex-fit beside LIBLINEAR
# (-s 0 / -s 2) and scikit-learn (LogisticRegression / LinearSVC with the
# squared hinge) on the public sets: the test error over seeds 1-5, the
# log-loss of the logistic models' probabilities, and each model's objective
# lambda/2 w.w + mean loss on its training set (sorvex's bias unregularised).
#
# Every tool gets the same files and the same regularisation: C = 1 and
# lambda = 1 / (C n), and each feature whose largest absolute value in the
# training part exceeds 1 (splice's, madelon's, digits') divided by it. A set
# without a test file is split 70/30 per seed, by label; a set with one keeps
# it, and the seed shuffles sorvex-fit's training order (-shuffle -seed). Multi-class sets are one label against the
# rest in all three, their probabilities each label's sigmoid normalised.
#
# Usage: /usr/bin/python3 bench/losses.py [build/tools] [../shared/data] [epochs]
# Needs Debian's liblinear-tools and python3-sklearn.
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from sklearn.datasets import dump_svmlight_file, load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import LogisticRegression
from sklearn.svm import LinearSVC

here = os.path.dirname(os.path.abspath(__file__))
tools = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "tools")
data = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "shared", "data")
epochs = sys.argv[3] if len(sys.argv) > 3 else "50"
SEEDS = [1, 2, 3, 4, 5]
C = 1.0

# (name, training file, test file or None)
SETS = [
    ("a9a", "a9a.train.svm.gz", "a9a.test.svm.gz"),
    ("rcv1", "rcv1.train.svm.gz", "rcv1.test.svm.gz"),
    ("splice", "splice.train.svm.gz", "splice.test.svm.gz"),
    ("w8a", "w8a.train.svm.gz", None),
    ("mushrooms", "mushrooms.svm.gz", None),
    ("madelon", "madelon.train.svm.gz", None),
    ("breast-cancer", "breast-cancer_scale.svm.gz", None),
    ("heart", "heart_scale.svm.gz", None),
    ("digits", "digits.train.svm.gz", "digits.test.svm.gz"),
    ("iris", "iris.train.svm.gz", "iris.test.svm.gz"),
]
# sorvex-fit's -loss, LIBLINEAR's -s, and the loss of the margin.
LOSSES = [
    ("logistic", "0", lambda z: np.logaddexp(0, -z)),
    ("squared-hinge", "2", lambda z: np.where(z < 1, (1 - z) ** 2, 0.0)),
]


def split(x, y, seed):
    """A 70/30 split, by label, seeded."""
    rng = np.random.RandomState(seed)
    train = []
    for label in np.unique(y):
        idx = np.flatnonzero(y == label)
        rng.shuffle(idx)
        train.extend(idx[: int(round(0.7 * len(idx)))])
    mask = np.zeros(len(y), bool)
    mask[train] = True
    return x[mask], y[mask], x[~mask], y[~mask]


def scaled(x, factors):
    return x.multiply(1.0 / factors).tocsr()


def probabilities(values):
    """Each learner's sigmoid, normalised over the labels for more than two."""
    p = 1 / (1 + np.exp(-values))
    if p.shape[1] == 1:
        return np.hstack([1 - p, p])
    return p / p.sum(axis=1, keepdims=True)


def log_loss(p, y, labels):
    col = np.searchsorted(labels, y)
    return float(-np.mean(np.log(np.clip(p[np.arange(len(y)), col], 1e-15, 1))))


def objective(loss, w, b, x, y, lam, labels):
    """lambda/2 w.w + mean loss, summed over the learners of one label each."""
    total = 0.0
    ks = [1] if len(labels) == 2 else range(len(labels))
    for j, k in enumerate(ks):
        yy = np.where(y == labels[k], 1.0, -1.0)
        z = yy * (x @ w[j] + b[j])
        total += 0.5 * lam * float(w[j] @ w[j]) + float(np.mean(loss(z)))
    return total


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(" ".join(args) + ": " + r.stderr)
    return r.stdout


def decision_lines(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "label":
                continue  # the header, which names the columns
            rows.append([float(v) for v in parts[1:]])
    return np.array(rows)


def sorvex(loss, tr, te, seed, n, labels, d):
    model = os.path.join(d, "sorvex.model")
    out = run([os.path.join(tools, "sorvex-fit"), "-q", "-solver", "sorvex", "-loss", loss,
               "-lambda", repr(1 / (C * n)), "-epochs", epochs, "-shuffle", "-seed", str(seed),
               "-threads", "1", "-model", model, tr])
    cost = None
    if len(labels) == 2:
        cost = float([l for l in out.splitlines() if l.startswith("train: Cost: ")][-1]
                     .split()[2].rstrip("."))
    run([os.path.join(tools, "sorvex-predict"), "-threads", "1", "-o",
         os.path.join(d, "sorvex.out"), model, te])
    return decision_lines(os.path.join(d, "sorvex.out")), cost


def liblinear(s, tr, labels, dim, d):
    model = os.path.join(d, "ll.model")
    run(["liblinear-train", "-q", "-s", s, "-c", repr(C), "-B", "1", tr, model])
    with open(model) as f:
        text = f.read().split("\n")
    order = [float(v) for v in [l for l in text if l.startswith("label ")][0].split()[1:]]
    nr_w = 1 if len(labels) == 2 else len(labels)
    rows = [[float(v) for v in l.split()] for l in text[text.index("w") + 1:] if l.strip()]
    wb = np.array(rows)  # features + bias, by learner in LIBLINEAR's label order
    if len(labels) == 2 and order[0] != labels[1]:
        wb = -wb  # LIBLINEAR's first label is its +1
    if len(labels) > 2:
        wb = wb[:, [order.index(l) for l in labels]]
    w = np.zeros((nr_w, dim))
    w[:, : wb.shape[0] - 1] = wb[:-1].T.reshape(nr_w, -1)
    return w, wb[-1].reshape(nr_w)


def sklearn_fit(loss, x, y, seed):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        warnings.simplefilter("ignore", FutureWarning)
        if loss == "logistic":
            m = LogisticRegression(C=C, max_iter=10000, multi_class="ovr")
        else:
            m = LinearSVC(loss="squared_hinge", C=C, max_iter=100000, random_state=seed)
        m.fit(x, y)
    return m.coef_, m.intercept_


def one(name, train_file, test_file, seed, d):
    x, y = load_svmlight_file(os.path.join(data, train_file))
    if test_file:
        xt, yt = load_svmlight_file(os.path.join(data, test_file), n_features=x.shape[1])
        if xt.shape[1] > x.shape[1]:
            xt = xt[:, : x.shape[1]]
    else:
        x, y, xt, yt = split(x, y, seed)
    factors = np.asarray(abs(x).max(axis=0).todense()).ravel()
    factors[factors < 1] = 1
    x, xt = scaled(x, factors), scaled(xt, factors)
    labels = np.unique(y)
    tr, te = os.path.join(d, "train.svm"), os.path.join(d, "test.svm")
    dump_svmlight_file(x, y, tr, zero_based=False)
    dump_svmlight_file(xt, yt, te, zero_based=False)
    n, lam = x.shape[0], 1 / (C * x.shape[0])
    results = {}
    for loss, s, f in LOSSES:
        v, cost = sorvex(loss, tr, te, seed, n, labels, d)
        w, b = liblinear(s, tr, labels, x.shape[1], d)
        vl = xt @ w.T + b
        ws, bs = sklearn_fit(loss, x, y, seed)
        vs = xt @ ws.T + bs
        row = {}
        for tool, values, obj in (
                ("sorvex", v, cost),
                ("liblinear", vl, objective(f, w, b, x, y, lam, labels)),
                ("sklearn", vs, objective(f, ws, bs, x, y, lam, labels))):
            values = np.asarray(values).reshape(len(yt), -1)
            if values.shape[1] == 1:
                pred = np.where(values[:, 0] > 0, labels[1], labels[0])
            else:
                pred = labels[np.argmax(values, axis=1)]
            error = 100.0 * float(np.mean(pred != yt))
            ll = log_loss(probabilities(values), yt, labels) if loss == "logistic" else None
            row[tool] = (error, ll, obj if len(labels) == 2 else None)
        results[loss] = row
    return results


def cell(values, digits):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    lo, hi, mean = min(values), max(values), sum(values) / len(values)
    if round(lo, digits) == round(hi, digits):
        return f"{mean:.{digits}f}"
    return f"{mean:.{digits}f} ({lo:.{digits}f}..{hi:.{digits}f})"


def main():
    print(f"C = {C}, lambda = 1/(C n); sorvex-fit -epochs {epochs}; seeds {SEEDS[0]}-{SEEDS[-1]}: "
          "mean (min..max)\n")
    print("| set | loss | test error % sorvex | LIBLINEAR | scikit-learn "
          "| log-loss sorvex | LIBLINEAR | scikit-learn "
          "| objective sorvex | LIBLINEAR | scikit-learn |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, train_file, test_file in SETS:
        if not os.path.exists(os.path.join(data, train_file)):
            continue
        per_seed = []
        for seed in SEEDS:
            with tempfile.TemporaryDirectory() as d:
                per_seed.append(one(name, train_file, test_file, seed, d))
        for loss, _, _ in LOSSES:
            cells = []
            for k in range(3):  # error, log-loss, objective
                for tool in ("sorvex", "liblinear", "sklearn"):
                    cells.append(cell([r[loss][tool][k] for r in per_seed], 2 if k == 0 else 4))
            print(f"| {name} | {loss} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
