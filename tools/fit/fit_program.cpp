#include "fit_program.h"

#include <map>
#include <utility>

#include "exit_status.h"
#include "model_file.h"

namespace sorvex {

sorvex::Parameters parameters_of(const FitOptions &o) {
  sorvex::Parameters p;
  p.loss = o.settings.loss;
  p.solver = o.settings.solver;
  p.lambda = o.settings.lambda;
  p.lambdas = o.lambdas;
  p.epochs = o.settings.epochs;
  p.max_examples = o.settings.maxtrain;
  p.tol = o.settings.tol;
  p.class_weights = o.weights;
  p.balanced = o.balanced;
  if (o.scale) p.scaling = sorvex::Scaling::measured;
  if (!o.load_scale.empty()) p.scaling = sorvex::Scaling::from_file;
  if (!o.scaled_with.empty()) p.scaling = sorvex::Scaling::already;
  p.scale_file = o.load_scale.empty() ? o.scaled_with : o.load_scale;
  p.shuffle = o.shuffle;
  p.seed = o.seed;
  p.folds = o.folds;
  p.refit = o.refit;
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
      {"resume", "-resume"},   {"solver", "-solver"},   {"scale_file", "-load-scale"}, {"cache", "-cache"}};
  if (f.parameter == "file") return "ERROR: " + f.msg;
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

Failure load_prior(const std::string &program, FitOptions &o, sorvex::Model &prior) {
  if (Failure f = sorvex::load_resumable(o.resume, prior))
    return Failure(f.status, worded(program, f));
  if (!o.lambda_given) o.settings.lambda = prior.lambda();
  // Without -solver the model's own goes on; its default epochs stay the
  // ones the command line gave.
  if (!o.solver_given) solver_named(prior.file().solver, o.settings.solver);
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
  return exit_status::failure;
}

int fail(const Failure &f, const ProgramOutput &out) {
  out.message(f.msg);
  return f.status;
}

}  // namespace sorvex
