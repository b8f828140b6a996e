// The extension sorvex._sorvex: the library's Parameters, Model, training
// and data files for the Python package, training with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "csr_rows.h"
#include "data_set.h"
#include "exit_status.h"
#include "model_file.h"
#include "probabilities.h"
#include "sorvex/sorvex.h"

namespace py = pybind11;
using namespace sorvex_python;

namespace {

// A failure of the library as the Python exception its status calls for,
// carrying the library's whole message.
[[noreturn]] void raise(const sorvex::Failure &f) {
  const std::string text = sorvex::described(f);
  // The memory test looks at the text and comes before the status, so it wins whatever status the
  // failure has. pybind11 turns bad_alloc into MemoryError and value_error into ValueError.
  if (text.find("out of memory") != std::string::npos) throw std::bad_alloc();
  // rfind() from position 0 is a prefix test: a write_failed status whose text begins otherwise
  // becomes a ValueError.
  if (f.status == sorvex::exit_status::write_failed && text.rfind("cannot write", 0) == 0) {
    // Setting a Python error needs the GIL, so raise() may only be called once a
    // gil_scoped_release has gone out of scope. error_already_set then carries the error just set
    // through the C++ frames.
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
  }
  throw py::value_error(text);
}

// The arrays of a scipy CSR matrix (data, indices, indptr), which the caller
// has put in a canonical form of supported types; rows = len(indptr) - 1.
CsrArrays csr(const py::array &data, const py::array &indices, const py::array &indptr) {
  // The result holds bare pointers into the numpy arrays and owns nothing, so the three arrays
  // must outlive it. The callers' own arguments keep them alive.
  CsrArrays m;
  auto needs = [](const py::array &a, const char *what) {
    // The rows are later read through plain pointers with no strides, so a stepped view such as
    // a[::2] has to be refused here.
    if (a.ndim() != 1 || !(a.flags() & py::array::c_style))
      throw py::value_error(std::string(what) + " must be a contiguous 1-d array");
  };
  needs(data, "data");
  needs(indices, "indices");
  needs(indptr, "indptr");
  // Kind and item size are compared instead of the dtype itself, so two integer types of the same
  // width both pass, while unsigned ones (kind 'u') do not.
  auto is = [](const py::array &a, char kind, size_t size) {
    return a.dtype().kind() == kind && static_cast<size_t>(a.itemsize()) == size;
  };
  if (!is(data, 'f', 8) && !is(data, 'f', 4)) throw py::type_error("data must be float32 or float64");
  for (const py::array *a : {&indices, &indptr})
    if (!is(*a, 'i', 8) && !is(*a, 'i', 4)) throw py::type_error("indices must be int32 or int64");
  // Even a matrix without rows has one offset; with none, the subtraction below would give -1 and
  // wrap to a huge row count.
  if (indptr.size() < 1) throw py::value_error("indptr is empty");
  m.rows = static_cast<size_t>(indptr.size() - 1);
  m.data = data.data();
  m.data64 = data.itemsize() == 8;
  m.indices = indices.data();
  m.indices64 = indices.itemsize() == 8;
  m.indptr = indptr.data();
  m.indptr64 = indptr.itemsize() == 8;
  // The last offset is the number of entries in use. The arrays may be longer than that: offsets
  // 0, 2, 5 ask for at least 5 values and 5 indices, and what follows them is ignored.
  const long long nnz = m.indptr64 ? static_cast<const int64_t *>(m.indptr)[m.rows]
                                   : static_cast<const int32_t *>(m.indptr)[m.rows];
  if (nnz < 0 || nnz > data.size() || nnz > indices.size())
    throw py::value_error("indptr runs past data or indices");
  return m;
}

// The library's lines of one run: the notes and warnings, kept for Python.
struct Lines {
  // A note is one line without its line end, while a warning is the whole text of one call.
  std::vector<std::string> notes, warnings;
};

// The library's print function is one for the process: runs that collect
// lines take turns.
std::mutex run_mutex;

// Runs body with a print function that gathers its lines, and returns them. The lock is held
// throughout and is not recursive, so body must not call collecting() again. Callers release the
// GIL first; otherwise a run waiting for its turn would stop every other Python thread. If body
// throws, the lines gathered so far are lost.
template <class Body>
Lines collecting(Body &&body) {
  Lines lines;
  std::lock_guard<std::mutex> lock(run_mutex);
  std::string note;
  sorvex::set_print_function([&](sorvex::Channel c, const std::string &text) {
    // Text on a channel other than these two is not kept.
    if (c == sorvex::Channel::warning) {
      lines.warnings.push_back(text);
    } else if (c == sorvex::Channel::note) {
      // A line may arrive in pieces, so text is held until its line end comes: "epoch 1" followed
      // by " done\nep" gives the note "epoch 1 done" and leaves "ep" waiting.
      note += text;
      for (size_t nl; (nl = note.find('\n')) != std::string::npos; note.erase(0, nl + 1))
        lines.notes.push_back(note.substr(0, nl));
    }
    return true;
  });
  try {
    body();
  } catch (...) {
    // The print function refers to the local lines and note, so it must be removed on this path as
    // well, before they go out of scope.
    sorvex::set_print_function({});
    throw;
  }
  sorvex::set_print_function({});
  // A last line without a line end is still a note.
  if (!note.empty()) lines.notes.push_back(note);
  return lines;
}

// Trains on the CSR arrays and labels (one per row) as parameters ask: a
// grid when parameters.lambdas holds one. Returns the model and its lines.
// The library reads the arrays where they are; only indices of 64 bits are
// copied, into an int each.
py::tuple fit(const py::array &data, const py::array &indices, const py::array &indptr,
              py::array_t<double, py::array::c_style | py::array::forcecast> labels,
              const sorvex::Parameters &parameters) {
  // The arrays are checked while the GIL is held, because csr() calls into numpy and throws Python
  // exceptions.
  CsrArrays m = csr(data, indices, indptr);
  if (static_cast<size_t>(labels.size()) != m.rows)
    throw py::value_error("labels must hold one label per row");
  const double *y = labels.data();
  sorvex::Model model;
  sorvex::Failure failure;
  std::string bad;
  Lines lines;
  {
    // From here to the end of the block only plain pointers and library objects are used. The
    // arrays stay alive through the function's arguments, and errors are stored in bad or failure,
    // to be raised when the GIL is back.
    py::gil_scoped_release free;
    lines = collecting([&] {
      // The problem reads the indices through idx, which may point into narrow. Declared first,
      // narrow is destroyed after the problem.
      std::vector<int> narrow;
      const int *idx = nullptr;
      bad = int_indices(m, narrow, idx);
      if (!bad.empty()) return;
      sorvex::Problem problem;
      failure = csr_view(m, idx, y, parameters.threads, problem);
      if (failure) return;
      // Either a list of lambdas or auto_lambdas leads to cross-validation; only with neither is a
      // single model trained directly.
      failure = parameters.lambdas.empty() && !parameters.auto_lambdas
                    ? sorvex::train(problem, parameters, model)
                    : sorvex::cross_validate(problem, parameters, model);
    });
  }
  // At most one of the two is set, since a bad index ends the run before the problem is built. The
  // collected lines are dropped when either is raised.
  if (!bad.empty()) throw py::value_error(bad);
  if (failure) raise(failure);
  return py::make_tuple(std::move(model), lines.notes, lines.warnings);
}

// Returns an array of rows by learners. Its default row-major layout matches the way
// decision_values() writes, row k starting at k * learners(): with 3 learners, row 2 begins at
// element 6. After an error the partly filled array is discarded.
py::array_t<double> decisions(const sorvex::Model &model, const py::array &data,
                              const py::array &indices, const py::array &indptr) {
  CsrArrays m = csr(data, indices, indptr);
  py::array_t<double> out({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(model.learners())});
  // The pointer is taken before the GIL is released, so the block below touches no Python object.
  double *values = out.mutable_data();
  std::string bad;
  {
    py::gil_scoped_release free;
    bad = decision_values(model, m, values);
  }
  if (!bad.empty()) throw py::value_error(bad);
  return out;
}

// The probabilities of a calibrated model for every row, learners() per
// row (Model::probabilities() of each).
py::array_t<double> probabilities(const sorvex::Model &model, const py::array &data,
                                  const py::array &indices, const py::array &indptr) {
  if (!model.calibrated()) throw py::value_error("the model holds no calibration");
  // The decision values are computed into the array that is returned, and each row is then
  // replaced by its probabilities, so no second array of that size is needed.
  py::array_t<double> out = decisions(model, data, indices, indptr);
  const size_t n = model.learners(), rows = static_cast<size_t>(out.shape(0));
  double *values = out.mutable_data();
  {
    py::gil_scoped_release free;
    const std::vector<sorvex::PlattSigmoid> sigmoids = sorvex::sigmoids_of(model.file());
    // One row of scratch space: the probabilities are computed from the row's decision values and
    // copied over them only when complete.
    std::vector<double> row(n);
    for (size_t k = 0; k < rows; k++) {
      sorvex::class_probabilities(sigmoids.data(), values + k * n, n, row.data());
      std::memcpy(values + k * n, row.data(), n * sizeof(double));
    }
  }
  return out;
}

// Learner k's weights, dimension() of them, and its bias.
py::array_t<double> weights(const sorvex::Model &model, size_t k) {
  const sorvex::ModelFile &f = model.file();
  if (k >= f.learners.size()) throw py::index_error("no such learner");
  py::array_t<double> w(model.dimension());
  double *p = w.mutable_data();
  const FVector &v = f.learners[k].weights;
  // The stored vector may be shorter than the model's dimension, and the rest is filled with
  // zeros: with dimension 10 and 7 stored weights, elements 7 to 9 are 0. The array is a copy, so
  // changing it in Python leaves the model as it was.
  for (int j = 0; j < model.dimension(); j++) p[j] = j < v.size() ? v.get(j) : 0;
  return w;
}

// A data file read as the tools read it: (data, indices, indptr, labels,
// dimension), values float32 and indices int32.
py::tuple load_data(const std::string &path, bool zero_based, unsigned threads) {
  sorvex::Problem problem = sorvex::Problem::file(path, zero_based);
  sorvex::Failure failure;
  {
    py::gil_scoped_release free;
    // The lines are discarded, but going through collecting() makes a load take turns with
    // training runs, so its messages cannot end up among theirs.
    collecting([&] { failure = problem.load(threads); });
  }
  if (failure) raise(failure);
  const sorvex::DataSet &d = problem.data();
  const size_t rows = d.x.size();
  py::array_t<int64_t> indptr(static_cast<py::ssize_t>(rows + 1));
  int64_t *offsets = indptr.mutable_data();
  offsets[0] = 0;
  // Running totals of the pair counts: rows of 2, 0 and 3 pairs give 0, 2, 2, 5. The last one is
  // the length of data and indices.
  for (size_t k = 0; k < rows; k++) offsets[k + 1] = offsets[k] + d.x.npairs(k);
  py::array_t<float> data(static_cast<py::ssize_t>(offsets[rows]));
  py::array_t<int32_t> indices(static_cast<py::ssize_t>(offsets[rows]));
  float *v = data.mutable_data();
  int32_t *i = indices.mutable_data();
  std::vector<SVector::Pair> buffer;
  for (size_t k = 0; k < rows; k++) {
    const auto *pairs = d.x.pairs(k, buffer);
    // v and i are never reset between rows, so row k's pairs land at offsets[k], as indptr says.
    for (int j = 0; j < d.x.npairs(k); j++, v++, i++) {
      *i = pairs[j].i;
      *v = pairs[j].v;
    }
  }
  py::array_t<double> labels(static_cast<py::ssize_t>(rows));
  std::memcpy(labels.mutable_data(), d.y.data(), rows * sizeof(double));
  return py::make_tuple(data, indices, indptr, labels, problem.dimension());
}

}  // namespace

PYBIND11_MODULE(_sorvex, mod) {
  mod.doc() = "The sorvex library: linear SVMs trained by SGD on sparse examples.";

  // The enums are registered before the class whose fields use them, so that pybind11 can put
  // their Python names into the generated signatures.
  py::enum_<sorvex::Loss>(mod, "Loss")
      .value("hinge", sorvex::Loss::hinge)
      .value("logistic", sorvex::Loss::logistic)
      .value("squared_hinge", sorvex::Loss::squared_hinge);

  py::enum_<sorvex::Solver>(mod, "Solver")
      .value("sorvex", sorvex::Solver::sorvex)
      .value("asgd", sorvex::Solver::asgd);
  mod.attr("averaged_epochs") = sorvex::kAveragedEpochs;

  py::enum_<sorvex::Scaling>(mod, "Scaling")
      .value("none", sorvex::Scaling::none)
      .value("measured", sorvex::Scaling::measured)
      .value("from_file", sorvex::Scaling::from_file)
      .value("already", sorvex::Scaling::already)
      .value("automatic", sorvex::Scaling::automatic);

  // The fields are read and written in place, but pybind11 converts standard containers by
  // copying. Appending to such a list in Python changes only the copy; a new list has to be
  // assigned. The name lambda_ has its underscore because lambda is a Python keyword.
  py::class_<sorvex::Parameters>(mod, "Parameters")
      .def(py::init<>())
      .def_readwrite("loss", &sorvex::Parameters::loss)
      .def_readwrite("solver", &sorvex::Parameters::solver)
      .def_readwrite("lambda_", &sorvex::Parameters::lambda)
      .def_readwrite("lambdas", &sorvex::Parameters::lambdas)
      .def_readwrite("auto_lambdas", &sorvex::Parameters::auto_lambdas)
      .def_readwrite("epochs", &sorvex::Parameters::epochs)
      .def_readwrite("max_examples", &sorvex::Parameters::max_examples)
      .def_readwrite("tol", &sorvex::Parameters::tol)
      .def_readwrite("class_weights", &sorvex::Parameters::class_weights)
      .def_readwrite("balanced", &sorvex::Parameters::balanced)
      .def_readwrite("scaling", &sorvex::Parameters::scaling)
      .def_readwrite("scale_file", &sorvex::Parameters::scale_file)
      .def_readwrite("shuffle", &sorvex::Parameters::shuffle)
      .def_readwrite("seed", &sorvex::Parameters::seed)
      .def_readwrite("folds", &sorvex::Parameters::folds)
      .def_readwrite("refit", &sorvex::Parameters::refit)
      .def_readwrite("probability", &sorvex::Parameters::probability)
      .def_readwrite("threads", &sorvex::Parameters::threads)
      .def_readwrite("quiet", &sorvex::Parameters::quiet)
      .def_readwrite("report", &sorvex::Parameters::report)
      .def("check", [](const sorvex::Parameters &p) {
        if (sorvex::Failure f = p.check()) raise(f);
      });

  py::class_<sorvex::Model>(mod, "Model")
      .def(py::init<>())
      .def_property_readonly("labels", &sorvex::Model::labels)
      .def_property_readonly("learners", &sorvex::Model::learners)
      .def_property_readonly("dimension", &sorvex::Model::dimension)
      .def_property_readonly("lambda_", &sorvex::Model::lambda)
      .def_property_readonly("loss", &sorvex::Model::loss)
      .def_property_readonly("epochs", &sorvex::Model::epochs)
      .def_property_readonly("calibrated", &sorvex::Model::calibrated)
      .def_property_readonly("solver", &sorvex::Model::solver)
      .def_property_readonly("scale_factors",
                             [](const sorvex::Model &m) {
                               // Built as a vector of pairs, which pybind11 hands to Python as a
                               // list of (index, value) tuples.
                               std::vector<std::pair<int, float>> s;
                               for (const sorvex::Feature &f : m.scale_factors())
                                 s.emplace_back(f.index, f.value);
                               return s;
                             })
      .def("weights", &weights, py::arg("learner"))
      .def("bias",
           [](const sorvex::Model &m, size_t k) {
             if (k >= m.file().learners.size()) throw py::index_error("no such learner");
             return m.file().learners[k].bias;
           },
           py::arg("learner"))
      .def("save",
           [](const sorvex::Model &m, const std::string &path) {
             sorvex::Failure f;
             {
               // The GIL is released only for the file access. The failure is kept in f and raised
               // after the block, since raise() needs the GIL.
               py::gil_scoped_release free;
               f = m.save(path);
             }
             if (f) raise(f);
           },
           py::arg("path"))
      .def_static("load",
                  [](const std::string &path) {
                    sorvex::Model m;
                    sorvex::Failure f;
                    {
                      py::gil_scoped_release free;
                      f = sorvex::Model::load(path, m);
                    }
                    if (f) raise(f);
                    return m;
                  },
                  py::arg("path"))
      .def("decision_values", &decisions, py::arg("data"), py::arg("indices"), py::arg("indptr"))
      .def("probabilities", &probabilities, py::arg("data"), py::arg("indices"),
           py::arg("indptr"));

  mod.def("fit", &fit, py::arg("data"), py::arg("indices"), py::arg("indptr"), py::arg("labels"),
          py::arg("parameters"));
  mod.def("load_data", &load_data, py::arg("path"), py::arg("zero_based") = false,
          py::arg("threads") = 1);
}
