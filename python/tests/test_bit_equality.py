"""A model fitted here is sorvex-fit's model file to the byte, for the same
examples and settings: two labels and one against the rest, on 1 and 4
threads, by the default learner of both and by sorvex's, on generated data
and on a9a."""

import pytest

import sorvex
from conftest import make_rows, program, run, shared, write_libsvm

# (name, the classifier's settings, sorvex-fit's options)
SETTINGS = [
    ("default", {}, []),
    ("lambda", {"lambda_": 1e-3}, ["-lambda", "1e-3"]),
    ("epochs_tol", {"epochs": 20, "tol": 1e-3}, ["-epochs", "20", "-tol", "1e-3"]),
    ("balanced", {"class_weight": "balanced"}, ["-balanced"]),
    ("scale_shuffle", {"scale": True, "shuffle": True, "random_state": 5},
     ["-scale", "-shuffle", "-seed", "5"]),
    ("grid", {"lambdas": [1e-5, 1e-3, 1e-1], "cv": 3, "random_state": 2},
     ["-lambdas", "1e-5,1e-3,1e-1", "-v", "3", "-seed", "2"]),
    ("probability", {"probability": True, "random_state": 3}, ["-probability", "-seed", "3"]),
    ("logistic", {"loss": "logistic"}, ["-loss", "logistic"]),
    ("squared_hinge", {"loss": "squared_hinge", "epochs": 3},
     ["-loss", "squared-hinge", "-epochs", "3"]),
]


def fit_both(tmp_path, train_file, X, y, kwargs, options, n_jobs):
    fitted = tmp_path / "fit.model"
    # Neither names a learner unless the settings do: the defaults are the
    # same. The classifier scales only when asked; sorvex-fit decides unless told.
    solver = ["-solver", kwargs["solver"]] if "solver" in kwargs else []
    unscaled = [] if "-scale" in options else ["-no-scale"]
    run(program("fit"), "-q", "-threads", n_jobs, *solver, *options, *unscaled,
        "-model", fitted, train_file)
    ours = tmp_path / "python.model"
    sorvex.SorvexClassifier(n_jobs=n_jobs, **kwargs).fit(X, y).save(ours)
    return ours.read_bytes(), fitted.read_bytes()


@pytest.mark.parametrize("n_jobs", [1, 4])
@pytest.mark.parametrize("labels", [[-1, 1], [2, 5, 9]], ids=["binary", "one_vs_rest"])
@pytest.mark.parametrize("name,kwargs,options", SETTINGS, ids=[s[0] for s in SETTINGS])
@pytest.mark.parametrize("solver", [None, "sorvex"], ids=["default_learner", "sorvex"])
def test_generated(tmp_path, name, kwargs, options, labels, n_jobs, solver):
    X, y = make_rows(300, labels)
    train_file = tmp_path / "train.svm"
    write_libsvm(train_file, X, y)
    if solver:
        kwargs = dict(kwargs, solver=solver)
    ours, theirs = fit_both(tmp_path, train_file, X, y, kwargs, options, n_jobs)
    assert ours == theirs
    # The model names the learner that trained it.
    assert (b"\nsolver asgd\n" in ours) == (solver is None)


def test_class_weight_dict(tmp_path):
    X, y = make_rows(300, [2, 5, 9])
    train_file = tmp_path / "train.svm"
    write_libsvm(train_file, X, y)
    ours, theirs = fit_both(tmp_path, train_file, X, y, {"class_weight": {5: 3.0, 9: 0.5}},
                            ["-w", "5:3", "-w", "9:0.5"], 1)
    assert ours == theirs


A9A = [("default", {}, []),
       ("sorvex_lambda", {"lambda_": 1e-3, "solver": "sorvex"}, ["-lambda", "1e-3"])]


@pytest.mark.parametrize("n_jobs", [1, 4])
@pytest.mark.parametrize("name,kwargs,options", A9A, ids=[s[0] for s in A9A])
def test_a9a(tmp_path, name, kwargs, options, n_jobs):
    train_file = shared("a9a.train.svm.gz")
    X, y = sorvex.load_svmlight(train_file)
    ours, theirs = fit_both(tmp_path, train_file, X, y, kwargs, options, n_jobs)
    assert ours == theirs


@pytest.mark.parametrize("n_jobs", [1, 4])
def test_one_vs_rest_public(tmp_path, n_jobs):
    train_file = shared("iris.train.svm.gz")
    X, y = sorvex.load_svmlight(train_file)
    ours, theirs = fit_both(tmp_path, train_file, X, y, {"epochs": 10}, ["-epochs", "10"], n_jobs)
    assert ours == theirs


@pytest.mark.parametrize("n_jobs", [1, 3, 8])
def test_rows_copied_on_threads(tmp_path, n_jobs):
    # Enough rows that the copy into the library's rows is cut into ranges.
    X, y = make_rows(6000, [0, 1, 2], features=300, seed=11)
    X[5, :] = 0  # a row of no pairs
    X.eliminate_zeros()
    train_file = tmp_path / "train.svm"
    write_libsvm(train_file, X, y)
    ours, theirs = fit_both(tmp_path, train_file, X, y, {}, [], n_jobs)
    assert ours == theirs
