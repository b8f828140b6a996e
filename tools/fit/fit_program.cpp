#include "fit_program.h"

#include <map>
#include <sstream>
#include <utility>

#include "exit_status.h"

namespace sorvex {

sorvex::Parameters parameters_of(const FitOptions &o) {
  sorvex::Parameters p;
  p.loss = o.settings.loss;
  p.solver = o.settings.solver;
  p.lambda = o.settings.lambda;
  p.lambdas = o.lambdas;
  p.auto_lambdas = o.auto_lambdas;
  // -v K without a grid: the folds of lambda alone.
  if (o.folds && p.lambdas.empty() && !p.auto_lambdas) p.lambdas = {p.lambda};
  p.epochs = o.settings.epochs;
  p.max_examples = o.settings.maxtrain;
  p.tol = o.settings.tol;
  p.class_weights = o.weights;
  p.balanced = o.balanced;
  if (!o.no_scale) p.scaling = sorvex::Scaling::automatic;
  if (o.scale) p.scaling = sorvex::Scaling::measured;
  if (!o.load_scale.empty()) p.scaling = sorvex::Scaling::from_file;
  if (!o.scaled_with.empty()) p.scaling = sorvex::Scaling::already;
  p.scale_file = o.load_scale.empty() ? o.scaled_with : o.load_scale;
  p.shuffle = o.shuffle;
  p.seed = o.seed;
  p.folds = o.folds;
  p.refit = o.refit;
  p.probability = o.probability;
  p.threads = o.threads;
  p.cache = o.cache;
  p.quiet = o.quiet;
  return p;
}

namespace {

// The failure in the program's words, its parameters' names as the library
// has them.
std::string worded_failure(const std::string &program, const Failure &f) {
  static const std::map<std::string, std::string> flags = {
      {"lambda", "-lambda"},   {"lambdas", "-lambdas"}, {"epochs", "-epochs"},
      {"tol", "-tol"},         {"class_weights", "-w"}, {"balanced", "-balanced"},
      {"folds", "-v"},         {"refit", "-refit"},     {"threads", "-threads"},
      {"resume", "-resume"},   {"solver", "-solver"},   {"scale_file", "-load-scale"},
      {"cache", "-cache"},     {"probability", "-probability"}};
  if (f.parameter == "file") return program + ": " + f.msg;
  auto flag = flags.find(f.parameter);
  if (flag == flags.end()) return program + ": " + sorvex::described(f);
  std::string text = program + ": " + flag->second + (f.value.empty() ? "" : " " + f.value) +
                     ": " + f.msg;
  if (f.status == exit_status::usage && (f.parameter == "folds" || f.parameter == "lambdas"))
    text += "\n(see " + program + " -help)";
  return text;
}

}  // namespace

std::string with_option_names(std::string text) {
  // The library's phrases that name a parameter, each as the programs say it.
  static const std::pair<const char *, const char *> phrases[] = {
      {"raise epochs (", "raise -epochs ("},
      {" or set tol to stop on convergence", " or give -tol T to stop on convergence"},
      {" even when forced)", " even with -force)"},
      {" (force goes on all the same)", " (-force goes on all the same)"},
      {"for no lambda of lambdas are", "for no lambda of -lambdas are"},
      {"train with train_streamed", "train with -stream"}};
  for (const auto &[library, program] : phrases) {
    const std::string from = library, to = program;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string worded(const std::string &program, const Failure &f) {
  return with_option_names(worded_failure(program, f));
}

sorvex::PrintFunction program_print_function(const std::string &program, bool quiet,
                                             const ProgramOutput &out) {
  return [program, quiet, out](sorvex::Channel c, const std::string &text) {
    if (c == sorvex::Channel::warning) {
      out.message(program + ": " + with_option_names(text));
      return true;
    }
    if (c == sorvex::Channel::note && quiet) return true;
    return out.report(text);
  };
}

Failure lambda_of_cost(const std::string &program, FitOptions &o, sorvex::Problem &train,
                       std::string &said) {
  if (Failure f = train.load(o.threads)) return Failure(f.status, worded(program, f));
  size_t n = train.size();
  if (o.settings.maxtrain > 0 && n > static_cast<size_t>(o.settings.maxtrain))
    n = static_cast<size_t>(o.settings.maxtrain);
  // No example: the run fails on the empty set in its own words.
  if (n == 0) return Failure();
  double lambda = 1 / (o.cost * static_cast<double>(n));
  std::ostringstream cost, line;
  cost << o.cost;
  line << "C=" << cost.str() << " gives lambda=1/(C n)=" << lambda << " for the n=" << n
       << " training examples.\n";
  said = line.str();
  if (!(lambda > 0 && lambda < 1e4))
    return Failure(exit_status::failure, program + ": -c " + cost.str() +
                                             ": lambda=1/(C n) is not in 0 < lambda < 10000");
  o.settings.lambda = lambda;
  return Failure();
}

Failure load_prior(const std::string &program, FitOptions &o, sorvex::Model &prior) {
  if (Failure f = sorvex::load_resumable(o.resume, prior))
    return Failure(f.status, worded(program, f));
  if (!o.lambda_given) o.settings.lambda = prior.lambda();
  // Without -solver the model's own goes on; its default epochs stay the
  // ones the command line gave.
  if (!o.solver_given) solver_named(prior.solver(), o.settings.solver);
  if (!o.loss_given) o.settings.loss = prior.loss();
  // Without a scaling option a resumed run scales as its model was scaled:
  // not at all, or by factors measured again (a streamed run decides on its
  // first pass, as the model's did).
  if (!o.scale && !o.no_scale && o.load_scale.empty() && o.scaled_with.empty()) {
    if (prior.scale_factors().empty())
      o.no_scale = true;
    else if (!o.stream)
      o.scale = true;
  }
  return Failure();
}

Failure write_model(const std::string &program, AtomicFile &out, const sorvex::Model &m,
                    const std::string &diverged) {
  Failure f = m.write(out);
  if (f) f.msg = program + ": " + f.msg + (m.finite() ? "" : diverged);
  return f;
}

int say_saved(const std::string &path, const ProgramOutput &out) {
  // The writer tells whether the report went out whole, this line and those
  // before it (a full disk or a closed pipe).
  if (out.report("Model saved to " + path + ".\n")) return exit_status::ok;
  out.message("ERROR: cannot write the report.");
  return exit_status::write_failed;
}

int fail(const Failure &f, const ProgramOutput &out) {
  out.message(f.msg);
  return f.status;
}

}  // namespace sorvex
