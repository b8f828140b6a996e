"""Matrices as the library takes them, and data files read by the library."""

import numpy as np
import scipy.sparse as sp

from . import _sorvex


def csr_arrays(X):
    """The (data, indices, indptr) of X as a CSR matrix in canonical form
    (indices increasing, no duplicates), of types the extension takes. A CSR
    matrix of float32 or float64 values and int32 or int64 indices in that form
    is passed as it is; anything else is converted once (X itself is never
    changed)."""
    if not sp.issparse(X):
        X = sp.csr_matrix(np.asarray(X))
    elif X.format != "csr":
        X = X.tocsr()
    if X.dtype not in (np.float32, np.float64):
        X = X.astype(np.float64)
    if not X.has_canonical_format:
        X = X.copy()
        X.sum_duplicates()
    indices, indptr = X.indices, X.indptr
    if indices.dtype not in (np.int32, np.int64):
        indices = indices.astype(np.int64)
    if indptr.dtype not in (np.int32, np.int64):
        indptr = indptr.astype(np.int64)
    return (np.ascontiguousarray(X.data), np.ascontiguousarray(indices),
            np.ascontiguousarray(indptr))


def load_svmlight(path, zero_based=False, n_features=None, n_jobs=1):
    """Reads a data file as sorvex-fit reads it: LIBSVM/svmlight text (plain
    or gzip), or a sorvex form (.dat.gz, .bin.gz). Returns (X, y): X a CSR
    matrix of float32 values (the precision the library trains in), of
    n_features columns (default: one past the largest index), y the labels as
    written (float64). Index i of the file is column i, as sorvex-fit takes
    it (column 0 stays empty in a file counted from 1); zero_based subtracts 1
    from every index, as sorvex-fit --zero-based does."""
    data, indices, indptr, y, dimension = _sorvex.load_data(
        str(path), bool(zero_based), int(n_jobs))
    columns = dimension if n_features is None else int(n_features)
    if columns < dimension:
        raise ValueError(f"n_features={columns} is below the file's {dimension} features")
    X = sp.csr_matrix((data, indices, indptr), shape=(len(y), columns))
    return X, y
