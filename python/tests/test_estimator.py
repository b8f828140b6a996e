"""The classifier as scikit-learn uses it: its own checks, labels of any
type, the matrix forms, meta-estimators, the grid's results, files shared
with the programs, and the library's failures as Python exceptions."""

import pickle
import subprocess
import threading

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import MaxAbsScaler
from sklearn.utils.estimator_checks import check_estimator

import sorvex
from conftest import make_rows, program, run, write_libsvm


def test_scikit_learn_checks():
    check_estimator(sorvex.SorvexClassifier())


@pytest.mark.parametrize("labels", [
    np.array(["cat", "dog"]), np.array(["a", "b", "c"]), np.array([3, 7, 11]),
    np.array([False, True]), np.array([-3, 4]),
], ids=["str2", "str3", "int3", "bool", "negative"])
def test_labels_map_back(labels):
    X, idx = make_rows(200, list(range(len(labels))))
    y = labels[idx]
    c = sorvex.SorvexClassifier(epochs=10).fit(X, y)
    assert list(c.classes_) == sorted(set(labels.tolist()))
    predicted = c.predict(X)
    assert predicted.dtype == c.classes_.dtype
    assert set(predicted) <= set(labels)
    assert c.score(X, y) > 0.9
    values = c.decision_function(X)
    assert values.shape == ((200,) if len(labels) == 2 else (200, len(labels)))
    np.testing.assert_allclose(values, np.squeeze(X @ c.coef_.T + c.intercept_), atol=1e-9)


def test_matrix_forms_give_one_model(tmp_path):
    X, y = make_rows(200, [0, 1, 2])
    unsorted = X.copy()
    # Each row's pairs reversed: the same matrix, its indices not increasing.
    for k in range(unsorted.shape[0]):
        a, b = unsorted.indptr[k], unsorted.indptr[k + 1]
        unsorted.indices[a:b] = unsorted.indices[a:b][::-1].copy()
        unsorted.data[a:b] = unsorted.data[a:b][::-1].copy()
    unsorted.has_sorted_indices = False
    before = unsorted.copy()
    forms = {"csr": X, "csc": X.tocsc(), "dense": X.toarray(), "float64": X.astype(np.float64),
             "int64_indices": sp.csr_matrix((X.data, X.indices.astype(np.int64),
                                             X.indptr.astype(np.int64)), shape=X.shape),
             "unsorted": unsorted}
    models = {}
    for name, m in forms.items():
        sorvex.SorvexClassifier().fit(m, y).save(tmp_path / name)
        models[name] = (tmp_path / name).read_bytes()
    assert all(b == models["csr"] for b in models.values()), [n for n, b in models.items() if b != models["csr"]]
    assert (unsorted != before).nnz == 0 and np.array_equal(unsorted.indices, before.indices)
    # Values stored that are zero as a float32 (0, and a float64 below its
    # range) count as absent, as in a file: the model of the rows without them.
    zeros = X.astype(np.float64)
    zeros.data[::7] = 0
    zeros.data[3::7] = 1e-60
    kept = zeros.copy()
    kept.eliminate_zeros()
    kept.data[kept.data == 1e-60] = 0
    kept.eliminate_zeros()
    assert kept.nnz < zeros.nnz
    for name, m in {"zeros": zeros, "kept": kept}.items():
        sorvex.SorvexClassifier().fit(m, y).save(tmp_path / name)
    assert (tmp_path / "zeros").read_bytes() == (tmp_path / "kept").read_bytes()


def test_meta_estimators():
    X, y = make_rows(300, ["x", "y", "z"])
    pipe = make_pipeline(MaxAbsScaler(), sorvex.SorvexClassifier(epochs=10))
    assert pipe.fit(X, y).score(X, y) > 0.9
    scores = cross_val_score(sorvex.SorvexClassifier(epochs=10), X, y, cv=3)
    assert scores.shape == (3,) and scores.min() > 0.8
    search = GridSearchCV(sorvex.SorvexClassifier(), {"lambda_": [1e-4, 1e-2], "epochs": [2, 10]}, cv=3)
    search.fit(X, y)
    assert set(search.best_params_) == {"lambda_", "epochs"}
    c = sorvex.SorvexClassifier(C=2.0).fit(X, y)
    assert c.model_.lambda_ == pytest.approx(1 / (2.0 * 300))


def test_grid_results(tmp_path):
    X, y = make_rows(300, [-1, 1])
    grid = [1e-5, 1e-3, 1e-1]
    c = sorvex.SorvexClassifier(lambdas=grid, cv=4).fit(X, y)
    r = c.cv_results_
    assert list(r["param_lambda"]) == grid
    assert np.all(r["least_misclassification"] <= r["mean_misclassification"])
    assert np.all(r["mean_misclassification"] <= r["largest_misclassification"])
    best = np.lexsort((-r["param_lambda"], r["mean_cost"], r["mean_misclassification"]))[0]
    assert c.best_lambda_ == grid[best] == c.model_.lambda_
    # The chosen lambda refitted on every example is the model of that lambda alone.
    c.save(tmp_path / "grid")
    sorvex.SorvexClassifier(lambda_=c.best_lambda_).fit(X, y).save(tmp_path / "one")
    assert (tmp_path / "grid").read_bytes() == (tmp_path / "one").read_bytes()


def test_files_shared_with_the_programs(tmp_path):
    X, y = make_rows(200, [1, 4, 6], seed=3)
    write_libsvm(tmp_path / "data.svm", X, y)
    c = sorvex.SorvexClassifier(scale=True).fit(X, y)
    c.save(tmp_path / "python.model")
    # sorvex-predict gives this model's decision values and predictions.
    run(program("predict"), "-o", tmp_path / "out", tmp_path / "python.model", tmp_path / "data.svm")
    lines = [line.split() for line in (tmp_path / "out").read_text().splitlines()]
    # The header names the columns: the label, then each learner's class.
    assert lines[0] == ["label", "1", "4", "6"]
    lines = lines[1:]
    assert [float(f[0]) for f in lines] == list(c.predict(X).astype(float))
    np.testing.assert_array_equal(np.array([[float(v) for v in f[1:]] for f in lines]),
                                  c.decision_function(X))
    # And back: sorvex-fit's model loaded here predicts as sorvex-predict does.
    run(program("fit"), "-q", "-model", tmp_path / "fit.model", tmp_path / "data.svm")
    loaded = sorvex.load_model(tmp_path / "fit.model")
    assert list(loaded.classes_) == [1, 4, 6]
    run(program("predict"), "-o", tmp_path / "out2", tmp_path / "fit.model", tmp_path / "data.svm")
    values = np.array([[float(v) for v in f.split()[1:]]
                       for f in (tmp_path / "out2").read_text().splitlines()[1:]])
    np.testing.assert_array_equal(loaded.decision_function(X), values)
    # The file read here is the file read by sorvex-fit.
    Xr, yr = sorvex.load_svmlight(tmp_path / "data.svm")
    assert (Xr != X[:, :Xr.shape[1]]).nnz == 0 and np.array_equal(yr, y.astype(float))
    pickled = pickle.loads(pickle.dumps(c))
    np.testing.assert_array_equal(pickled.decision_function(X), c.decision_function(X))


def test_failures_carry_the_library_message(tmp_path):
    X, y = make_rows(50, [0, 1])
    nan = X.toarray()
    nan[3, 2] = np.nan
    cases = [
        (lambda: sorvex.SorvexClassifier().fit(nan, y), ValueError, "row 3: a value is not a finite number"),
        (lambda: sorvex.SorvexClassifier().fit(X.toarray() * 1e300, y), ValueError, "not a finite number"),
        (lambda: sorvex.SorvexClassifier().fit(X, np.zeros(50)), ValueError, "a classifier needs two labels"),
        (lambda: sorvex.SorvexClassifier(lambda_=0).fit(X, y), ValueError, "lambda 0: not within 0 < lambda < 10000"),
        (lambda: sorvex.SorvexClassifier(epochs=0).fit(X, y), ValueError, "epochs"),
        (lambda: sorvex.SorvexClassifier(lambdas=[1e-3], cv=60).fit(X, y), ValueError, "60"),
        (lambda: sorvex.SorvexClassifier(class_weight={7: 2.0}).fit(X, y), ValueError, "7"),
        (lambda: sorvex.SorvexClassifier(solver="other").fit(X, y), ValueError, "solver='other'"),
        (lambda: sorvex.SorvexClassifier().fit(X, y, sample_weight=np.full(50, 2.0)),
         NotImplementedError, "sample_weight"),
        (lambda: sorvex.load_svmlight(tmp_path / "missing.svm"), ValueError, "cannot open"),
        (lambda: sorvex.load_model(tmp_path / "bad.model"), ValueError, "bad.model:1:"),
        (lambda: sorvex.SorvexClassifier().fit(X, y).save(tmp_path / "no" / "dir" / "m"), OSError,
         "cannot write the model"),
    ]
    (tmp_path / "bad.model").write_text("not a model\n")
    (tmp_path / "bad.svm").write_text("1 3:1 2:1\n")
    cases.append((lambda: sorvex.load_svmlight(tmp_path / "bad.svm"), ValueError, "bad.svm:1:"))
    for k, (call, kind, text) in enumerate(cases):
        with pytest.raises(kind) as e:
            call()
        assert text in str(e.value), (k, str(e.value))


def test_training_releases_the_gil():
    X, y = make_rows(20000, [0, 1, 2], features=400)
    # sorvex's learner runs every epoch asked for: a fit long enough to see.
    c = sorvex.SorvexClassifier(solver="sorvex", epochs=400)
    done = threading.Event()
    ticks = 0

    def fit():
        c.fit(X, y)
        done.set()

    t = threading.Thread(target=fit)
    t.start()
    while not done.is_set():
        ticks += 1
        done.wait(0.001)
    t.join()
    # The main thread ran on while the fit held no lock of Python's.
    assert ticks > 20


@pytest.mark.parametrize("labels", [[-1, 1], [2, 5, 9]], ids=["binary", "one_vs_rest"])
def test_predict_proba_is_sorvex_predicts(tmp_path, labels):
    X, y = make_rows(240, labels)
    assert not hasattr(sorvex.SorvexClassifier(), "predict_proba")
    c = sorvex.SorvexClassifier(probability=True).fit(X, y)
    p = c.predict_proba(X)
    assert p.shape == (240, len(labels))
    np.testing.assert_allclose(p.sum(axis=1), 1, atol=1e-14)
    np.testing.assert_array_equal(np.log(p), c.predict_log_proba(X))
    # The same numbers as sorvex-predict -probability writes from the model.
    c.save(tmp_path / "m")
    write_libsvm(tmp_path / "x.svm", X, y)
    run(program("predict"), "-probability", "-o", tmp_path / "p", tmp_path / "m", tmp_path / "x.svm")
    header, *rows = (tmp_path / "p").read_text().splitlines()
    # Each probability column is named by its class, as -o's header names it.
    assert header == ("label +1" if labels == [-1, 1] else "label " + " ".join(map(str, labels)))
    written = np.array([[float(v) for v in line.split()[1:]] for line in rows])
    np.testing.assert_array_equal(p[:, 1:] if len(labels) == 2 else p, written)
    assert sorvex.load_model(tmp_path / "m").predict_proba(X).tolist() == p.tolist()
