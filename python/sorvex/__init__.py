"""sorvex: linear SVMs trained by SGD on sparse data, as a scikit-learn
estimator over the sorvex library; models are the files sorvex-fit writes."""

from ._classifier import SorvexClassifier, load_model
from ._data import load_svmlight

__all__ = ["SorvexClassifier", "load_model", "load_svmlight"]
