/*
 * Turns a trained model into the text of a model file, gathered in one string that goes to the
 * stream in chunks. The format version is derived from the model's own settings and decides which
 * header lines appear. Counting, checking and writing weights share one walk, so the count in the
 * file matches the lines after it. write_model does not call is_finite: a caller that must not
 * store infinities or NaNs has to ask first.
 */
#include "model_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "shortest_number.h"

namespace sorvex {

namespace {

// Testing the bits rather than v != 0 keeps -0, whose sign bit is set; only +0 is dropped.
bool nonzero_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b != 0;
}

// Calls f(index, value) for each weight of l a file holds, in index order:
// those whose bits are not all zero.
template <class F>
bool each_weight(const ClassLearner &l, F f) {
  // f returning false ends the walk and makes the result false; with no weights the result is
  // true.
  if (l.is_sparse) {
    const SVector::Pair *p = l.sparse;
    for (int k = 0; k < l.sparse.npairs(); k++)
      if (nonzero_bits(p[k].v) && !f(p[k].i, p[k].v)) return false;
    return true;
  }
  const VFloat *w = l.weights;
  for (int i = 0; i < l.weights.size(); i++)
    if (nonzero_bits(w[i]) && !f(i, w[i])) return false;
  return true;
}

// Appends the nonzeros line of l: the count of the weights written.
void put_nonzeros(std::string &out, const ClassLearner &l) {
  long long nonzeros = 0;
  // The count is above 0 after each step, so the walk does not stop early.
  each_weight(l, [&](int, VFloat) { return ++nonzeros > 0; });
  out += "nonzeros " + std::to_string(nonzeros) + "\n";
}

}  // namespace

int model_version(const ModelFile &m) {
  // The || terms group before the ?:, so a single departure from hinge, "sorvex" and uncalibrated
  // is enough for 3.
  return m.loss != sgd::LossKind::hinge || m.solver != "sorvex" || m.calibrated ? 3 : 2;
}

bool is_finite(const ModelFile &m) {
  if (!std::isfinite(m.lambda)) return false;
  for (double w : m.class_weights)
    if (!std::isfinite(w)) return false;
  for (const Pair &p : m.scale)
    if (!std::isfinite(p.v)) return false;
  for (const ClassLearner &l : m.learners) {
    if (!std::isfinite(l.bias) || !std::isfinite(l.t) || !std::isfinite(l.bscale)) return false;
    // Platt values matter only when calibrated, since write_model leaves them out otherwise; the
    // averaging fields below are checked whatever the solver.
    if (m.calibrated && !(std::isfinite(l.platt_a) && std::isfinite(l.platt_b))) return false;
    for (double x : {l.eta0, l.averaged, l.iterate_bias, l.average_bias})
      if (!std::isfinite(x)) return false;
    for (const ClassLearner::AveragedWeight &x : l.averaged_weights)
      if (!std::isfinite(x.w) || !std::isfinite(x.a)) return false;
    if (!each_weight(l, [](int, VFloat v) { return std::isfinite(v); })) return false;
  }
  return true;
}

bool write_model(std::FILE *f, const ModelFile &m) {
  std::string out;
  // Writes out once it holds at least above bytes: 65536 inside the loops, 0 to force the rest.
  // Text not yet due counts as success.
  auto flush = [&](size_t above) {
    if (out.size() < above) return true;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    out.clear();
    return ok;
  };
  const int version = model_version(m);
  out += kModelMagic;
  out += ' ' + std::to_string(version) + "\nlambda ";
  put_number(out, m.lambda);
  out += "\nepochs " + std::to_string(m.epochs) + "\nexamples " + std::to_string(m.examples) +
         "\ndimension " + std::to_string(m.dimension) + "\nlabels " +
         std::to_string(m.labels.size());
  for (double l : m.labels) {
    out += ' ';
    put_number(out, l);
  }
  out += "\nclass-weights";
  for (double w : m.class_weights) {
    out += ' ';
    put_number(out, w);
  }
  if (version >= 3) {
    out += "\nloss ";
    out += sgd::loss_name(m.loss);
    out += "\nsolver " + m.solver + "\ncalibration " + (m.calibrated ? "platt" : "none");
  }
  // Header pieces start with a newline, so this one closes whichever line came last, class-weights
  // or calibration.
  out += "\nscale " + std::to_string(m.scale.size()) + "\n";
  for (const Pair &p : m.scale) {
    put_number(out, p.i);
    out += ' ';
    put_number(out, p.v);
    out += '\n';
    if (!flush(1 << 16)) return false;
  }
  out += "learners " + std::to_string(m.learners.size()) + "\n";
  for (const ClassLearner &l : m.learners) {
    out += "class ";
    put_number(out, l.label);
    out += "\nstate ";
    put_number(out, l.t);
    out += ' ' + std::to_string(l.skip) + ' ';
    put_number(out, l.bscale);
    if (m.solver == "asgd") {
      out += "\naveraged ";
      put_number(out, l.eta0);
      for (double x : {l.averaged, l.iterate_bias, l.average_bias}) {
        out += ' ';
        put_number(out, x);
      }
      out += "\niterate " + std::to_string(l.averaged_weights.size());
      for (const ClassLearner::AveragedWeight &x : l.averaged_weights) {
        out += '\n';
        put_number(out, x.i);
        out += ' ';
        put_number(out, x.w);
        out += ' ';
        put_number(out, x.a);
        if (!flush(1 << 16)) return false;
      }
    }
    out += "\nbias ";
    put_number(out, l.bias);
    out += '\n';
    if (m.calibrated) {
      out += "platt ";
      put_number(out, l.platt_a);
      out += ' ';
      put_number(out, l.platt_b);
      out += '\n';
    }
    put_nonzeros(out, l);
    // A weight of -0 is written too: it reads back with its sign.
    if (!each_weight(l, [&](int i, VFloat v) {
          put_number(out, i);
          out += ':';
          put_number(out, v);
          out += '\n';
          return flush(1 << 16);
        }))
      return false;
  }
  // A true result means stdio took the text; an error that shows only when the caller flushes or
  // closes f is not covered.
  return flush(0) && !std::ferror(f);
}

}  // namespace sorvex
