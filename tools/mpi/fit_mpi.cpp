// sorvex-fit-mpi: sorvex-fit's learner over P processes. Each rank trains one
// pass on its own examples, the ranks average weights and bias (iterative
// parameter mixing) and start the next pass from the average.
#include <mpi.h>

#include <climits>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "data_set.h"
#include "evaluation.h"
#include "exit_status.h"
#include "fit_program.h"
#include "heap_policy.h"
#include "loss_kinds.h"
#include "mpi_learners.h"
#include "mpi_options.h"
#include "rank_examples.h"
#include "rank_order_sum.h"
#include "rank_reductions.h"
#include "run_steps.h"
#include "shard_plan.h"
#include "standard_output.h"
#include "standard_streams.h"
#include "timer.h"
#include "version_line.h"

namespace sorvex {

namespace {

namespace steps = sorvex::steps;

const char kProgram[] = "sorvex-fit-mpi";

// The rank readers' form of the command line's LIBSVM options.
LibsvmSyntax syntax_of(const LibsvmOptions &text) {
  LibsvmSyntax s;
  s.index_shift = text.zero_based ? 1 : 0;
  s.has_positive = text.has_positive;
  s.positive = text.positive;
  return s;
}

const ProgramOutput kStandardStreams = standard_streams();

int fail(const Failure &f) { return sorvex::fail(f, kStandardStreams); }

// One rank's run: its command line, its examples and what the ranks agreed.
struct RankRun {
  RankRun(const FitOptions &options, const ShardPlan &plan, const ShardPlan &tests, int rank,
          int ranks)
      : o(options), p(parameters_of(options)), rank(rank), ranks(ranks), root(rank == 0),
        out(root ? std::cout : quiet), train(plan, syntax_of(o.libsvm), o.stream, rank_threads()),
        test(tests, syntax_of(o.libsvm), o.stream, rank_threads()) {}

  FitOptions o;
  sorvex::Parameters p;
  int rank, ranks;
  bool root;
  std::ostringstream quiet;
  std::ostream &out;  // rank 0's report; the others' goes nowhere
  RankExamples train, test;
  sorvex::Model prior;
  long long examples = 0;
  int dim = 0;
  std::vector<double> labels, weights;
  FeatureScale scale;

  // A failure every rank reaches alike, from the same command line or the
  // same reduced values: rank 0 alone says it.
  int fail_alike(const Failure &f) const {
    if (root) std::cerr << f.msg << std::endl;
    return f.status;
  }
  // A failure of this rank's reading of file; the ranks then agree to stop.
  int failed(const Failure &f, const std::string &file) const {
    std::cerr << kProgram << ": rank " << rank << ": shard " << file << ": " << f.msg << std::endl;
    return f.status;
  }
};

// Loads a rank's shards of examples (train or test); out of memory is said as what.
int load(RankRun &r, RankExamples &d, const char *what) {
  int status = 0;
  std::string file;
  try {
    if (Failure f = d.load(file)) status = r.failed(f, file);
  } catch (const std::bad_alloc &) {
    std::cerr << kProgram << ": rank " << r.rank << ": out of memory reading " << what << std::endl;
    status = exit_status::failure;
  }
  return status;
}

// The training and test examples loaded, every rank holding some.
int load_examples(RankRun &r, const ShardPlan &plan) {
  int status = load(r, r.train, "its shards");
  if (!status && r.train.size() == 0) {
    std::cerr << kProgram << ": rank " << r.rank << ": no training example in its shards (";
    for (size_t k = 0; k < plan.files.size(); k++) std::cerr << (k ? ", " : "") << plan.files[k];
    std::cerr << (plan.files.empty() ? "none: fewer shards than ranks" : "") << ")" << std::endl;
    status = exit_status::failure;
  }
  if ((status = agreed_status(status)) || r.o.test.empty()) return status;
  return agreed_status(load(r, r.test, "the test set"));
}

// The labels of all ranks, and the class weights' labels among them.
int check_labels(RankRun &r) {
  r.examples = sum_counts(MPI_COMM_WORLD, r.train.size());
  r.dim = all_dim(r.train);
  r.labels = all_labels(r.train.labels());
  const std::vector<double> &labels = r.labels;
  if (labels.size() < 2)
    return r.fail_alike({exit_status::failure, "sorvex-fit-mpi: the training examples hold one label only"});
  if (labels.size() > static_cast<size_t>(kMaxLabels))
    return r.fail_alike({exit_status::failure, "sorvex-fit-mpi: the training examples hold " +
                                                   std::to_string(labels.size()) +
                                                   " labels, more than the " +
                                                   std::to_string(kMaxLabels) + " a model may hold"});
  // The passes count the examples in an int, as sorvex-fit's in memory do.
  if (r.examples > INT_MAX)
    return r.fail_alike({exit_status::failure, "sorvex-fit-mpi: the training shards hold " +
                                                   std::to_string(r.examples) +
                                                   " examples, more than the " +
                                                   std::to_string(INT_MAX) + " a job takes"});
  Failure f = steps::check_weighed_labels(r.p, labels, "no training example has", "their");
  if (!f) f = steps::check_solver(r.p, false, nullptr);
  return f ? r.fail_alike({f.status, worded(kProgram, f)}) : 0;
}

// The scale, measured or read, divides the training and test examples
// before anything is trained, as in sorvex-fit.
int scale(RankRun &r) {
  int status = 0;
  if (r.p.scaling == sorvex::Scaling::automatic && r.o.stream) {
    // A rank's streamed reads are not divided.
    r.out << "Leaving the features as they are: a streamed run over MPI scales none."
          << std::endl;
    r.p.scaling = sorvex::Scaling::none;
  } else if (r.p.scaling == sorvex::Scaling::automatic) {
    FeatureScale measured = measured_scale(r.train, r.dim);
    RowNorms norms;
    r.train.add_norms(norms);
    int mine[2] = {norms.unit_so_far() ? 1 : 0, norms.any_so_far() ? 1 : 0}, all[2];
    MPI_Allreduce(&mine[0], &all[0], 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&mine[1], &all[1], 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    RowNorms everyone;
    everyone.merge(all[0] != 0, all[1] != 0);
    ScalingChoice c = choose_scaling(measured, everyone);
    r.out << scaling_choice_line(c, measured) << std::flush;
    r.p.scaling = c == ScalingChoice::scaled ? sorvex::Scaling::measured : sorvex::Scaling::none;
    if (c == ScalingChoice::scaled) r.scale = std::move(measured);
  } else if (r.p.scaling == sorvex::Scaling::measured) {
    r.scale = measured_scale(r.train, r.dim);
    steps::announce_measured(r.out, r.scale);
  } else if (steps::keeps_factors(r.p)) {
    std::ostringstream said;  // once every rank has read the file
    if (Failure f = steps::read_factors(said, r.p, r.dim, r.scale)) {
      if (r.root) std::cerr << kProgram << ": " << f.msg << std::endl;
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    r.out << said.str() << std::flush;
  }
  if (!steps::divides(r.p)) return 0;
  std::string file;
  if (Failure f = r.train.divide(r.scale, file))
    status = r.failed(f, file);
  else if (!r.o.test.empty() && (f = r.test.divide(r.scale, file)))
    status = r.failed(f, file);
  if ((status = agreed_status(status))) return status;
  r.dim = all_dim(r.train);
  return 0;
}

// The labels and class weights said; -maxtrain's examples kept; the run
// checked against the model it resumes.
int shape(RankRun &r) {
  steps::announce_labels(r.out, r.labels);
  // Class weights from the counts of all examples (before -maxtrain), as
  // sorvex-fit weighs them.
  std::vector<long long> counts = all_label_counts(r.labels, r.train);
  const bool resumed = !r.o.resume.empty();
  steps::weigh_classes(r.out, r.p, r.labels, counts, r.examples,
                       resumed ? &r.prior.file() : nullptr, r.weights);
  const int most = r.p.max_examples;
  int status = 0;
  if (most > 0 && most < r.examples) {
    r.train.keep_first(first_examples(most, r.o.shards.size(), r.train, r.rank, r.ranks));
    if (r.train.size() == 0) {
      std::cerr << kProgram << ": rank " << r.rank << ": none of the first " << most
                << " training examples (-maxtrain) is in its shards" << std::endl;
      status = exit_status::failure;
    }
    if ((status = agreed_status(status))) return status;
    r.examples = sum_counts(MPI_COMM_WORLD, r.train.size());
  }
  r.out << "Ranks " << r.ranks << ", training examples " << r.examples << ", features " << r.dim
        << "." << std::endl;
  if (!resumed) return 0;
  std::string warning;
  Failure f = steps::check_resume(
      r.prior, steps::run_shape(r.p, r.dim, r.labels, r.examples, r.weights, r.scale), r.o.force,
      warning);
  if (r.root && !warning.empty())
    std::cerr << kProgram << ": " << with_option_names(warning) << std::endl;
  // The same reduced values give every rank the same verdict; the ranks
  // agree on it all the same, so that none goes on alone.
  if (r.root && f) std::cerr << kProgram << ": " << with_option_names(f.msg) << std::endl;
  return agreed_status(f.status);
}

// The report's evaluation of the mixed learners on every rank's examples:
// counts and loss sums of the ranks added in rank order, then divided.
// Returns the status all ranks agree on; sums: the sums over all ranks.
int report_evaluation(const char *prefix, const MpiLearners &l, RankExamples &d, RankRun &r,
                      std::vector<double> &sums) {
  std::string file;
  int status = 0;
  if (Failure f = l.evaluation_sums(d, sums, file)) status = r.failed(f, file);
  if ((status = agreed_status(status))) return status;
  sum_in_rank_order(MPI_COMM_WORLD, sums);
  if (r.root) print_evaluation(std::cout, prefix, l.misclassification(sums), l.cost(sums));
  return 0;
}

// The calibration (or the resumed learners) and the epochs, each pass mixed
// over the ranks and evaluated.
int train(RankRun &r, MpiLearners &learners) {
  const bool resumed = !r.o.resume.empty();
  std::string file;
  if (resumed) {
    learners.resume(r.prior.file());
  } else {
    // Calibration on rank 0's examples, in its order, as one process would
    // on its own; the result goes to every rank.
    int status = 0;
    if (Failure f = learners.calibrate(r.out, r.train, r.root, file)) status = r.failed(f, file);
    if ((status = agreed_status(status))) return status;
  }
  const int done = resumed ? r.prior.epochs() : 0;
  Timer timer;
  for (int e = 1; e <= r.p.epochs; e++) {
    r.out << "--------- Epoch " << done + e << "." << std::endl;
    timer.start();
    int status = 0;
    if (Failure f = learners.train_pass(r.train, r.examples, file)) status = r.failed(f, file);
    if ((status = agreed_status(status))) return status;
    learners.mix(r.ranks);
    timer.stop();
    r.out << "Total training time " << timer.elapsed() << " secs." << std::endl;
    std::vector<double> on_train, on_test;
    if ((status = report_evaluation("train: ", learners, r.train, r, on_train))) return status;
    if (!r.o.test.empty())
      if ((status = report_evaluation("test:  ", learners, r.test, r, on_test))) return status;
    if (r.p.tol > 0) {
      // Every rank holds the same sums, so all stop the same learners.
      std::vector<double> stopped = learners.settle(on_train, r.p.tol);
      if (r.labels.size() > 2)
        for (double label : stopped)
          r.out << "Class " << label_text(label)
                << " stops: its training cost fell by less than -tol." << std::endl;
      if (learners.all_stopped()) break;
    }
  }
  return 0;
}

int run(const FitOptions &options, const std::string &announced, int rank, int ranks) {
  const bool root = rank == 0;
  if (root) std::cout << announced << std::flush;
  ShardPlan plan, tests;
  if (Failure f = plan_shards(options.shards, rank, ranks, plan)) {
    if (root) std::cerr << kProgram << ": " << f.msg << std::endl;
    return f.status;
  }
  tests.files = {options.test};
  tests.split = ranks > 1;
  tests.rank = rank;
  tests.ranks = ranks;
  RankRun r(options, plan, tests, rank, ranks);
  remove_temporaries_on_signals();
  AtomicFile model_file(r.o.model);
  int status = 0;
  if (root && !model_file.create()) {
    std::cerr << "sorvex-fit-mpi: cannot write the model " << r.o.model << ": "
              << model_file.failure() << std::endl;
    status = exit_status::write_failed;
  }
  if ((status = agreed_status(status))) return status;
  if (!r.o.resume.empty()) {
    // Every rank reads the same file; a rank that cannot says so itself.
    if (Failure f = load_prior(kProgram, r.o, r.prior)) {
      if (root) std::cerr << f.msg << std::endl;
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    r.p.lambda = r.o.settings.lambda;
    r.p.scaling = parameters_of(r.o).scaling;
  }
  if ((status = load_examples(r, plan)) || (status = check_labels(r)) || (status = scale(r)) ||
      (status = shape(r)))
    return status;
  MpiLearners learners(loss_kind(r.o.settings.loss), r.p.lambda, r.dim, r.labels, r.weights);
  if ((status = train(r, learners))) return status;
  if (!root) return exit_status::ok;
  sorvex::Model m;
  const int done = r.o.resume.empty() ? 0 : r.prior.epochs();
  m.file() = learners.model(done + learners.passes(), static_cast<int>(r.examples));
  if (steps::keeps_factors(r.p)) m.file().scale = r.scale.factors();
  if (Failure f = write_model(kProgram, model_file, m, "")) return fail(f);
  return say_saved(r.o.model, kStandardStreams);
}

}  // namespace

}  // namespace sorvex

using namespace sorvex;

int main(int argc, char **argv) {
  map_large_blocks_apart();
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  fail_writes_to_closed_pipes();
  FitCommandLine c = read_mpi_command_line(argc, argv);
  int status = exit_status::ok;
  if (c.action != FitCommandLine::fit) {
    bool help = c.action == FitCommandLine::help;
    std::string reason;
    if (rank == 0 &&
        !write_standard_output(help ? std::string(kMpiHelp) : version_line(kProgram) + "\n",
                               reason)) {
      std::cerr << "sorvex-fit-mpi: cannot write the " << (help ? "help text: " : "version: ")
                << reason << std::endl;
      status = exit_status::write_failed;
    }
  } else if (c.failure) {
    if (rank == 0) std::cout << c.announced << std::flush;
    if (rank == 0) std::cerr << c.failure.msg << std::endl;
    status = c.failure.status;
  } else {
    status = run(c.options, c.announced, rank, ranks);
  }
  MPI_Finalize();
  return status;
}
