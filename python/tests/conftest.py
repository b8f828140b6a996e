"""What the suite shares: the built programs, the public data sets (skipped
when absent), scratch folders, and small data made here."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

HERE = Path(__file__).resolve().parent
SHARED_DATA = Path(os.environ.get("SORVEX_SHARED_DATA", HERE.parent.parent.parent / "shared" / "data"))


def program(name):
    """The built program: $SORVEX_<NAME>_BIN, else on PATH; skips without it."""
    path = os.environ.get(f"SORVEX_{name.upper()}_BIN") or shutil.which(f"sorvex-{name}")
    if not path:
        pytest.skip(f"sorvex-{name} is not built")
    return path


def run(*args):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r


def shared(name):
    path = SHARED_DATA / name
    if not path.exists():
        pytest.skip(f"{path} is absent")
    return path


def make_rows(n, labels, features=40, seed=7):
    """n sparse examples whose label leans on a few features, as float32
    values (the precision the library trains in, so that the text written
    reads back as the same values), and their labels drawn from labels."""
    rng = np.random.RandomState(seed)
    y = np.array(labels)[rng.randint(len(labels), size=n)]
    dense = np.zeros((n, features), dtype=np.float32)
    for k in range(n):
        cols = rng.choice(features, size=6, replace=False)
        dense[k, cols] = rng.uniform(-1, 1, size=6).astype(np.float32)
        dense[k, list(labels).index(y[k]) % features] += np.float32(1.5)
    return sp.csr_matrix(dense), y


def write_libsvm(path, X, y):
    """X and y as LIBSVM text, index j written as j (as sorvex-fit reads it
    without --zero-based, column j is feature j)."""
    X = sp.csr_matrix(X)
    with open(path, "w") as f:
        for k in range(X.shape[0]):
            row = X.getrow(k)
            pairs = " ".join(f"{j}:{repr(float(np.float32(v)))}" for j, v in zip(row.indices, row.data))
            f.write(f"{y[k]} {pairs}\n")
