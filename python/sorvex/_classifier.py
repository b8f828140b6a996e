"""SorvexClassifier: the library's learner as a scikit-learn classifier."""

import numbers
import os
import re
import tempfile
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils.metaestimators import available_if
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _sorvex
from ._data import csr_arrays

SOLVERS = {"asgd": _sorvex.Solver.asgd, "sorvex": _sorvex.Solver.sorvex}
LOSSES = {"hinge": _sorvex.Loss.hinge, "logistic": _sorvex.Loss.logistic,
          "squared_hinge": _sorvex.Loss.squared_hinge}

# A line of the grid on folds, and of a lambda left out of it.
_FOLDED = re.compile(r"^Lambda (\S+): (\d+)-fold validation misclassification (\S+)% "
                     r"\((\S+)\.\.(\S+)%\), cost (\S+)\.$")
_LEFT_OUT = re.compile(r"^Lambda (\S+): the trained weights or bias.* not finite; left out\.$")


def _model_bytes(model):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "model")
        model.save(path)
        with open(path, "rb") as f:
            return f.read()


def _model_from_bytes(data):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "model")
        with open(path, "wb") as f:
            f.write(data)
        return _sorvex.Model.load(path)


def _numeric_labels(classes):
    """Whether the classes can be the model's labels as they are: finite real
    numbers that a double holds exactly (then the model file names them)."""
    if classes.dtype.kind not in "iuf":
        return False
    as_double = classes.astype(np.float64)
    return bool(np.all(np.isfinite(as_double)) and np.all(as_double == classes))


class SorvexClassifier(ClassifierMixin, BaseEstimator):
    """A linear SVM trained by SGD, one learner for two classes and one per
    class against the rest for more, as sorvex-fit trains it: the same data
    and settings give the same model file, to the byte.

    lambda_ : regularisation constant, 0 < lambda_ < 10000 (sorvex-fit -lambda).
    C : if given, lambda_ = 1 / (C * n_samples), the usual SVM constant.
    solver : the learner (-solver): 'asgd' (the default, as sorvex-fit's:
        averaged SGD, stopped by its rule on the training cost) or 'sorvex'
        (sorvex's own learner).
    loss : 'hinge' (the default), 'logistic' or 'squared_hinge' (-loss).
    epochs : training passes at most (-epochs); None: the solver's default,
        1000 for 'asgd' (its rule stops it well before) and 5 for 'sorvex'.
    tol : 'asgd': stop once the training cost changed over the last 5 epochs
        by at most tol times its whole fall (None: 0.001); 'sorvex': stop once
        an epoch changes the training cost by less, relatively (-tol).
    class_weight : None, 'balanced' (n / (K n_class), -balanced) or a dict
        class -> weight (-w).
    scale : False; True divides each feature by its largest absolute value in
        the training set and keeps the factors in the model (-scale); a path
        reads the factors of that file (-load-scale).
    shuffle : train in the order of a shuffle seeded by random_state (-shuffle).
    random_state : the seed of the shuffle and of the folds (-seed), an int
        (default 1), a RandomState or None.
    n_jobs : threads (-threads); None is 1, -1 every core. The model is the
        same for any number.
    max_examples : train on the first ones only (-maxtrain).
    lambdas : a grid to choose lambda_ from by cv folds (-lambdas, -v cv); the
        chosen one is refitted on every example. cv_results_ and best_lambda_
        then tell the choice.
    cv : the folds of the grid, at least 2.
    probability : also fit Platt's sigmoid of each learner on out-of-fold
        decision values (the grid's cv folds, else 5 of its own seeded by
        random_state) and keep it in the model (-probability), for
        predict_proba and predict_log_proba, which only such a model has.
    """

    def __init__(self, lambda_=1e-4, C=None, solver="asgd", loss="hinge", epochs=None, tol=None,
                 class_weight=None, scale=False, shuffle=False, random_state=1, n_jobs=None,
                 max_examples=None, lambdas=None, cv=5, probability=False):
        self.lambda_ = lambda_
        self.C = C
        self.solver = solver
        self.loss = loss
        self.epochs = epochs
        self.tol = tol
        self.class_weight = class_weight
        self.scale = scale
        self.shuffle = shuffle
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.max_examples = max_examples
        self.lambdas = lambdas
        self.cv = cv
        self.probability = probability

    # --- fitting -----------------------------------------------------------

    def _parameters(self, n_samples, labels_of):
        if self.solver not in SOLVERS:
            raise ValueError(f"solver={self.solver!r}: one of {tuple(SOLVERS)}")
        if self.loss not in LOSSES:
            raise ValueError(f"loss={self.loss!r}: one of {tuple(LOSSES)}")
        p = _sorvex.Parameters()
        p.loss = LOSSES[self.loss]
        p.solver = SOLVERS[self.solver]
        if self.C is not None:
            if not (isinstance(self.C, numbers.Real) and self.C > 0):
                raise ValueError(f"C={self.C!r}: a number above 0")
            p.lambda_ = 1.0 / (float(self.C) * n_samples)
        else:
            p.lambda_ = float(self.lambda_)
        if self.epochs is not None:
            p.epochs = int(self.epochs)
        elif self.solver == "asgd":
            p.epochs = _sorvex.averaged_epochs
        if self.tol is not None:
            p.tol = float(self.tol)
        if self.max_examples is not None:
            p.max_examples = int(self.max_examples)
        if isinstance(self.class_weight, str):
            if self.class_weight != "balanced":
                raise ValueError(f"class_weight={self.class_weight!r}: None, 'balanced' or a dict")
            p.balanced = True
        elif self.class_weight is not None:
            p.class_weights = [(labels_of(c), float(w)) for c, w in dict(self.class_weight).items()]
        if self.scale is True:
            p.scaling = _sorvex.Scaling.measured
        elif isinstance(self.scale, (str, os.PathLike)):
            p.scaling = _sorvex.Scaling.from_file
            p.scale_file = os.fspath(self.scale)
        elif self.scale not in (False, None):
            raise ValueError(f"scale={self.scale!r}: False, True or the path of a factors file")
        # No report is shown: the learners skip the evaluation after each
        # epoch that only the report needs (the model is the same).
        p.quiet = True
        p.report = False  # its lines are not read: no pass scores the examples for them
        p.shuffle = bool(self.shuffle)
        if isinstance(self.random_state, numbers.Integral) and not isinstance(self.random_state, bool):
            if self.random_state < 0:
                raise ValueError(f"random_state={self.random_state}: a whole number >= 0")
            p.seed = int(self.random_state)
        else:
            p.seed = int(check_random_state(self.random_state).randint(0, 2**31 - 1))
        if self.n_jobs is None:
            p.threads = 1
        elif self.n_jobs == -1:
            p.threads = os.cpu_count() or 1
        elif isinstance(self.n_jobs, numbers.Integral) and self.n_jobs > 0:
            p.threads = int(self.n_jobs)
        else:
            raise ValueError(f"n_jobs={self.n_jobs!r}: None, -1 or a number above 0")
        if self.lambdas is not None:
            p.lambdas = [float(x) for x in self.lambdas]
            if not isinstance(self.cv, numbers.Integral) or self.cv < 2:
                raise ValueError(f"cv={self.cv!r}: a number of folds >= 2")
            p.folds = int(self.cv)
        p.probability = bool(self.probability)
        p.check()
        return p

    def fit(self, X, y, sample_weight=None):
        """Trains on X (scipy CSR or CSC, or dense) and labels y of any type."""
        X, y = self._validate_data(X, y, accept_sparse=["csr", "csc"],
                                   dtype=[np.float64, np.float32], force_all_finite=False)
        check_classification_targets(y)
        if sample_weight is not None:
            sw = np.asarray(sample_weight, dtype=np.float64)
            if sw.shape != (X.shape[0],):
                raise ValueError(f"sample_weight has shape {sw.shape}, not ({X.shape[0]},)")
            if not np.all(sw == 1):
                raise NotImplementedError(
                    "sorvex weighs examples by their class only (class_weight); "
                    "sample_weight other than all ones is not supported")
        self.classes_ = np.unique(y)
        if _numeric_labels(self.classes_):
            labels = y.astype(np.float64)

            def labels_of(c):
                return float(c)
        else:
            labels = np.searchsorted(self.classes_, y).astype(np.float64)

            def labels_of(c):
                at = np.flatnonzero(self.classes_ == c)
                if at.size == 0:
                    raise ValueError(f"class_weight names {c!r}, which y does not hold")
                return float(at[0])
        parameters = self._parameters(X.shape[0], labels_of)
        data, indices, indptr = csr_arrays(X)
        try:
            model, notes, warned = _sorvex.fit(data, indices, indptr, labels, parameters)
        except ValueError as e:
            # The library's message, with the words scikit-learn's callers look for.
            if "not a finite number" in str(e):
                raise ValueError(f"{e} (NaN or inf)") from None
            if self.classes_.size < 2:
                raise ValueError(f"y holds one class: {e}") from None
            raise
        self.model_ = model
        self.n_iter_ = model.epochs
        for line in warned:
            warnings.warn(line, ConvergenceWarning if "epoch" in line else UserWarning)
        if self.lambdas is not None:
            self._grid_results(notes, parameters.lambdas)
        return self

    def _grid_results(self, notes, lambdas):
        """cv_results_ from the grid's lines, one per lambda in the grid's
        order (misclassification in percent, as the report has it)."""
        rows = [line for line in notes if _FOLDED.match(line) or _LEFT_OUT.match(line)]
        if len(rows) != len(lambdas):
            raise RuntimeError("the grid's report does not give every lambda")
        nan = float("nan")
        results = {"param_lambda": np.array(lambdas), "mean_misclassification": [],
                   "least_misclassification": [], "largest_misclassification": [],
                   "mean_cost": [], "left_out": []}
        for line in rows:
            m = _FOLDED.match(line)
            values = [float(m.group(g)) for g in (3, 4, 5, 6)] if m else [nan] * 4
            for key, v in zip(("mean_misclassification", "least_misclassification",
                               "largest_misclassification", "mean_cost"), values):
                results[key].append(v)
            results["left_out"].append(m is None)
        self.cv_results_ = {k: np.array(v) for k, v in results.items()}
        self.best_lambda_ = self.model_.lambda_

    # --- applying ----------------------------------------------------------

    def decision_function(self, X):
        """w.x + b: of shape (n,) for two classes (positive: classes_[1]),
        (n, n_classes) for more, one column per class against the rest."""
        check_is_fitted(self)
        X = self._validate_data(X, accept_sparse=["csr", "csc"], dtype=[np.float64, np.float32],
                                reset=False)
        values = self.model_.decision_values(*csr_arrays(X))
        return values.ravel() if values.shape[1] == 1 else values

    def predict(self, X):
        values = self.decision_function(X)
        if values.ndim == 1:
            return self.classes_[(values > 0).astype(int)]
        # The highest score wins; ties go to the smaller label, as the model's first.
        return self.classes_[np.argmax(values, axis=1)]

    def _calibrated(self):
        # predict_proba is there only when the model is to hold its sigmoids.
        if not self.probability:
            raise AttributeError("predict_proba needs probability=True")
        return True

    @available_if(_calibrated)
    def predict_proba(self, X):
        """The probability of each class, (n, n_classes), each row adding up
        to 1: of two classes Platt's sigmoid of the decision value for
        classes_[1]; of more each class's sigmoid normalised over them. The
        most probable class may differ from predict's, which takes the
        largest decision value."""
        check_is_fitted(self)
        if not self.model_.calibrated:
            raise AttributeError("the model holds no calibration: fit it with probability=True")
        X = self._validate_data(X, accept_sparse=["csr", "csc"], dtype=[np.float64, np.float32],
                                reset=False)
        p = self.model_.probabilities(*csr_arrays(X))
        return np.column_stack([1 - p[:, 0], p[:, 0]]) if p.shape[1] == 1 else p

    @available_if(_calibrated)
    def predict_log_proba(self, X):
        return np.log(self.predict_proba(X))

    @property
    def coef_(self):
        """The weights by feature of X, divided by the model's scale factors
        (so that coef_ @ x + intercept_ is the decision value of raw x)."""
        check_is_fitted(self)
        m = self.model_
        n = max(self.n_features_in_, m.dimension)
        coef = np.zeros((m.learners, n))
        for k in range(m.learners):
            coef[k, :m.dimension] = m.weights(k)
        for index, factor in m.scale_factors:
            coef[:, index] /= factor
        return coef[:, :self.n_features_in_]

    @property
    def intercept_(self):
        check_is_fitted(self)
        return np.array([self.model_.bias(k) for k in range(self.model_.learners)])

    # --- files -------------------------------------------------------------

    def save(self, path):
        """Writes the model file that sorvex-fit writes, whole or not at all."""
        check_is_fitted(self)
        self.model_.save(os.fspath(path))

    def __getstate__(self):
        state = self.__dict__.copy()
        if "model_" in state:
            state["model_"] = _model_bytes(state["model_"])
        return state

    def __setstate__(self, state):
        if "model_" in state:
            state["model_"] = _model_from_bytes(state["model_"])
        self.__dict__.update(state)

    def __sklearn_is_fitted__(self):
        # lambda_ is a parameter, not a fitted attribute.
        return hasattr(self, "model_")

    def _more_tags(self):
        return {"_xfail_checks": {
            "check_sample_weights_not_an_array": "sample_weight other than ones is not supported",
            "check_sample_weights_list": "sample_weight other than ones is not supported",
            "check_sample_weights_pandas_series": "sample_weight other than ones is not supported",
            "check_sample_weights_shape": "sample_weight other than ones is not supported",
            "check_sample_weights_not_overwritten": "sample_weight other than ones is not supported",
            "check_sample_weights_invariance": "sample_weight other than ones is not supported",
            "check_classifiers_one_label_sample_weights":
                "sample_weight other than ones is not supported",
        }}


def load_model(path):
    """A classifier of the model file at path (sorvex-fit's or save()'s). Its
    classes_ are the file's labels (integers where they all are), its
    n_features_in_ the model's dimension."""
    model = _sorvex.Model.load(os.fspath(path))
    labels = np.array(model.labels)
    clf = SorvexClassifier(lambda_=model.lambda_, solver=model.solver, epochs=model.epochs,
                           loss=model.loss.name, probability=model.calibrated)
    clf.model_ = model
    clf.classes_ = labels.astype(np.int64) if np.all(labels == np.round(labels)) else labels
    clf.n_features_in_ = model.dimension
    clf.n_iter_ = model.epochs
    return clf
