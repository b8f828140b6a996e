// sorvex-fit-mpi: sorvex-fit's learner over P processes. Each rank trains one
// pass on its own examples, the ranks average weights and bias (iterative
// parameter mixing) and start the next pass from the average.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "class_weights.h"
#include "data_set.h"
#include "evaluation.h"
#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
#include "feature_scale.h"
#include "heap_policy.h"
#include "mpi_learners.h"
#include "mpi_options.h"
#include "rank_examples.h"
#include "rank_order_sum.h"
#include "resume_check.h"
#include "shard_plan.h"
#include "standard_output.h"
#include "timer.h"
#include "version_line.h"

namespace {

// Ends the job when any rank failed: each failing rank has said why on
// stderr; all return the largest status, so that every rank stops together.
int agreed_status(int status) {
  int worst = 0;
  MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

// The distinct labels of all ranks, ascending, on every rank.
std::vector<double> all_labels(const std::vector<double> &mine) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<size_t>(ranks)), offsets(static_cast<size_t>(ranks));
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int r = 0; r < ranks; r++) {
    offsets[static_cast<size_t>(r)] = total;
    total += counts[static_cast<size_t>(r)];
  }
  std::vector<double> all(static_cast<size_t>(total));
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// The report's evaluation of the mixed learners on every rank's examples:
// counts and loss sums of the ranks added in rank order, then divided.
// Returns the status all ranks agree on; sums: the sums over all ranks.
int report_evaluation(const char *prefix, const MpiLearners &l, RankExamples &d, bool print,
                      int rank, std::vector<double> &sums) {
  std::string failed;
  int status = 0;
  if (Failure f = l.evaluation_sums(d, sums, failed)) {
    std::cerr << "sorvex-fit-mpi: rank " << rank << ": shard " << failed << ": " << f.msg
              << std::endl;
    status = f.status;
  }
  if ((status = agreed_status(status))) return status;
  sum_in_rank_order(MPI_COMM_WORLD, sums);
  if (print) print_evaluation(std::cout, prefix, l.misclassification(sums), l.cost(sums));
  return 0;
}

// The threads a rank reads its files and scores its examples on: the
// machine's cores shared among the ranks on it (Open MPI tells their number),
// at least 1; 1 when the number of ranks is unknown. A rank bound to fewer
// cores still reads faster on them so: the reading and parsing take turns.
unsigned rank_threads() {
  const char *local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  long ranks = local ? std::strtol(local, nullptr, 10) : 0;
  unsigned cores = std::thread::hardware_concurrency();
  if (ranks <= 0 || cores == 0) return 1;
  return std::max(1u, cores / static_cast<unsigned>(ranks));
}

// The labels as a line lists them: up to the first 12, then "...".
std::string listed(const std::vector<double> &labels) {
  std::string s;
  for (size_t k = 0; k < labels.size() && k < 12; k++) s += (k ? ", " : "") + label_text(labels[k]);
  if (labels.size() > 12) s += ", ...";
  return s;
}

// The count of each of labels (all ranks' distinct labels) over all ranks'
// examples: each rank's counts by place, added exactly as integers.
std::vector<long long> all_label_counts(const std::vector<double> &labels,
                                        const RankExamples &d) {
  std::vector<long long> counts(labels.size(), 0);
  for (size_t k = 0; k < d.labels().size(); k++)
    counts[static_cast<size_t>(std::lower_bound(labels.begin(), labels.end(), d.labels()[k]) -
                               labels.begin())] = d.label_counts()[k];
  MPI_Allreduce(MPI_IN_PLACE, counts.data(), static_cast<int>(counts.size()), MPI_LONG_LONG,
                MPI_SUM, MPI_COMM_WORLD);
  return counts;
}

// -maxtrain n: the limit of each of this rank's files such that the training
// set is the first n examples of the shards' concatenation in the order
// given (of one file: its first n examples), before they are dealt to the
// ranks. Every rank learns every shard's count for the offsets.
std::vector<long long> first_examples(long long n, const FitOptions &o, const RankExamples &d,
                                      int rank, int ranks) {
  const ShardPlan &plan = d.shards();
  if (o.shards.size() == 1) return std::vector<long long>(plan.files.size(), n);
  std::vector<long long> all(o.shards.size(), 0);
  for (size_t k = 0; k < plan.files.size(); k++)
    all[static_cast<size_t>(rank) + k * static_cast<size_t>(ranks)] = d.file_counts()[k];
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_LONG_LONG, MPI_SUM,
                MPI_COMM_WORLD);
  std::vector<long long> limit(plan.files.size());
  long long offset = 0;
  for (size_t s = 0; s < all.size(); s++) {
    long long here = std::max(0LL, std::min(all[s], n - offset));
    if (s % static_cast<size_t>(ranks) == static_cast<size_t>(rank))
      limit[s / static_cast<size_t>(ranks)] = here;
    offset += all[s];
  }
  return limit;
}

// The factors -scale measures over all ranks' examples: each feature's
// largest absolute value, the ranks' maxima reduced with MPI_MAX (exact).
FeatureScale measured_scale(const RankExamples &d, int dim) {
  std::vector<float> maxima(static_cast<size_t>(dim), 0.0f);
  d.add_maxima(maxima);
  MPI_Allreduce(MPI_IN_PLACE, maxima.data(), dim, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<Pair> factors;
  for (int i = 0; i < dim; i++)
    if (maxima[static_cast<size_t>(i)] > 0) factors.push_back(Pair{i, maxima[static_cast<size_t>(i)]});
  return FeatureScale::from_factors(std::move(factors));
}

// The factors file of -load-scale or -scaled-with, read by every rank, as
// sorvex-fit reads it.
Failure read_scale(const std::string &path, int dim, FeatureScale &scale) {
  if (Failure f = FeatureScale::read(path, scale)) {
    f.status = f.msg.rfind("cannot open ", 0) == 0 ? exit_status::usage : exit_status::bad_data;
    f.msg = "sorvex-fit-mpi: " + f.msg;
    return f;
  }
  if (scale.max_index() >= dim)
    return Failure(exit_status::bad_data,
                   "sorvex-fit-mpi: " + path + ": the factors file is of another dimension: index " +
                       std::to_string(scale.max_index()) + " lies past the training set's " +
                       std::to_string(dim) + " features");
  return Failure();
}

// The model -resume goes on from, read by every rank; lambda is its unless
// -lambda is given.
Failure load_prior(FitOptions &o, Model &prior) {
  if (Failure f = load_model(o.resume, prior)) {
    f.msg = "sorvex-fit-mpi: -resume: " + f.msg;
    f.status = exit_status::usage;
    return f;
  }
  if (!prior.resumable)
    return Failure(exit_status::usage, "sorvex-fit-mpi: -resume: " + o.resume +
                                           " holds no learner state (a version 1 model): it "
                                           "cannot be resumed");
  if (!o.lambda_given) o.settings.lambda = prior.lambda;
  return Failure();
}

int run(FitOptions o, const std::string &announced, int rank, int ranks) {
  const bool root = rank == 0;
  std::ostringstream quiet;
  std::ostream &out = root ? std::cout : quiet;
  out << announced << std::flush;
  // A failure every rank reaches alike, from the same command line or the
  // same reduced values: rank 0 alone says it.
  auto fail_alike = [root](const Failure &g) {
    if (root) std::cerr << g.msg << std::endl;
    return g.status;
  };

  ShardPlan plan;
  Failure f = plan_shards(o.shards, rank, ranks, plan);
  if (f) return fail_alike(Failure(f.status, "sorvex-fit-mpi: " + f.msg));
  remove_temporaries_on_signals();
  AtomicFile model_file(o.model);
  int status = 0;
  if (root && !model_file.create()) {
    std::cerr << "sorvex-fit-mpi: cannot write the model " << o.model << ": "
              << model_file.failure() << std::endl;
    status = exit_status::write_failed;
  }
  if ((status = agreed_status(status))) return status;
  Model prior;
  const bool resumed = !o.resume.empty();
  if (resumed) {
    // Every rank reads the same file; a rank that cannot says so itself.
    if ((f = load_prior(o, prior))) {
      if (root) std::cerr << f.msg << std::endl;
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
  }

  const unsigned threads = rank_threads();
  RankExamples train(plan, o.libsvm, o.stream, threads);
  ShardPlan tests;
  tests.files = {o.test};
  tests.split = ranks > 1;
  tests.rank = rank;
  tests.ranks = ranks;
  RankExamples test(tests, o.libsvm, o.stream, threads);
  std::string failed;
  auto say_failure = [&](const Failure &g, const std::string &file) {
    std::cerr << "sorvex-fit-mpi: rank " << rank << ": shard " << file << ": " << g.msg
              << std::endl;
  };
  try {
    if ((f = train.load(failed))) {
      say_failure(f, failed);
      status = f.status;
    }
  } catch (const std::bad_alloc &) {
    std::cerr << "sorvex-fit-mpi: rank " << rank << ": out of memory reading its shards"
              << std::endl;
    status = exit_status::failure;
  }
  if (!status && train.size() == 0) {
    std::cerr << "sorvex-fit-mpi: rank " << rank << ": no training example in its shards (";
    for (size_t k = 0; k < plan.files.size(); k++) std::cerr << (k ? ", " : "") << plan.files[k];
    std::cerr << (plan.files.empty() ? "none: fewer shards than ranks" : "") << ")" << std::endl;
    status = exit_status::failure;
  }
  if ((status = agreed_status(status))) return status;

  if (!o.test.empty()) {
    try {
      if ((f = test.load(failed))) {
        say_failure(f, failed);
        status = f.status;
      }
    } catch (const std::bad_alloc &) {
      std::cerr << "sorvex-fit-mpi: rank " << rank << ": out of memory reading the test set"
                << std::endl;
      status = exit_status::failure;
    }
    if ((status = agreed_status(status))) return status;
  }

  long long examples = sum_counts(MPI_COMM_WORLD, train.size());
  int dim = 0, mine = train.dim();
  MPI_Allreduce(&mine, &dim, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<double> labels = all_labels(train.labels());
  if (labels.size() < 2)
    return fail_alike(Failure(exit_status::failure,
                              "sorvex-fit-mpi: the training examples hold one label only"));
  if (labels.size() > static_cast<size_t>(kMaxLabels))
    return fail_alike(Failure(exit_status::failure,
                              "sorvex-fit-mpi: the training examples hold " +
                                  std::to_string(labels.size()) + " labels, more than the " +
                                  std::to_string(kMaxLabels) + " a model may hold"));
  // The passes count the examples in an int, as sorvex-fit's in memory do.
  if (examples > INT_MAX)
    return fail_alike(Failure(exit_status::failure,
                              "sorvex-fit-mpi: the training shards hold " +
                                  std::to_string(examples) + " examples, more than the " +
                                  std::to_string(INT_MAX) + " a job takes"));
  for (const auto &[label, weight] : o.weights)
    if (!std::binary_search(labels.begin(), labels.end(), label))
      return fail_alike(Failure(exit_status::usage,
                                "sorvex-fit-mpi: -w " + label_text(label) + ":" +
                                    label_text(weight) +
                                    ": no training example has the label " + label_text(label) +
                                    " (their labels: " + listed(labels) + ")"));

  // The scale, measured or read, divides the training and test examples
  // before anything is trained, as in sorvex-fit.
  FeatureScale scale;
  const bool dividing = o.scale || !o.load_scale.empty();
  const bool scaled = dividing || !o.scaled_with.empty();
  if (o.scale) {
    scale = measured_scale(train, dim);
    out << "Scaling " << scale.factors().size()
        << " features by their largest absolute value in the training set." << std::endl;
  } else if (scaled) {
    const std::string &path = o.load_scale.empty() ? o.scaled_with : o.load_scale;
    if ((f = read_scale(path, dim, scale))) {
      if (root) std::cerr << f.msg << std::endl;
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    out << (dividing ? "Scaling " : "The data was scaled by ") << scale.factors().size()
        << (dividing ? " features by the factors of " : " factors of ") << path << "." << std::endl;
  }
  if (dividing) {
    if ((f = train.divide(scale, failed))) {
      say_failure(f, failed);
      status = f.status;
    } else if (!o.test.empty() && (f = test.divide(scale, failed))) {
      say_failure(f, failed);
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    mine = train.dim();
    MPI_Allreduce(&mine, &dim, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  }

  if (labels.size() == 2 && !(labels[0] == -1 && labels[1] == 1))
    out << "Labels " << label_text(labels[0]) << " and " << label_text(labels[1]) << ": "
        << label_text(labels[1]) << " is +1." << std::endl;
  if (labels.size() > 2)
    out << "Labels " << listed(labels) << ": " << labels.size()
        << " classes, one learner each against the rest." << std::endl;
  // Class weights from the counts of all examples (before -maxtrain), as
  // sorvex-fit weighs them.
  std::vector<double> weights;
  if (o.balanced || !o.weights.empty()) {
    weights = class_weights(o, labels, all_label_counts(labels, train), examples);
    out << "Class weights:";
    for (size_t c = 0; c < weights.size() && c < 12; c++)
      out << (c ? ", " : " ") << label_text(labels[c]) << ":" << label_text(weights[c]);
    out << (weights.size() > 12 ? ", ..." : "") << "." << std::endl;
  } else if (resumed && prior.class_weights.size() == labels.size() &&
             std::any_of(prior.class_weights.begin(), prior.class_weights.end(),
                         [](double x) { return x != 1; })) {
    // A resumed run weighs the classes as its model did unless told otherwise.
    weights = prior.class_weights;
  }

  if (o.settings.maxtrain > 0 && o.settings.maxtrain < examples) {
    train.keep_first(first_examples(o.settings.maxtrain, o, train, rank, ranks));
    if (train.size() == 0) {
      std::cerr << "sorvex-fit-mpi: rank " << rank << ": none of the first "
                << o.settings.maxtrain << " training examples (-maxtrain) is in its shards"
                << std::endl;
      status = exit_status::failure;
    }
    if ((status = agreed_status(status))) return status;
    examples = sum_counts(MPI_COMM_WORLD, train.size());
  }
  out << "Ranks " << ranks << ", training examples " << examples << ", features " << dim << "."
      << std::endl;

  if (resumed) {
    TrainingShape run = training_shape(dim, labels, examples, o.settings.maxtrain, o.settings.lambda,
                                       weights, scaled ? scale.factors() : std::vector<Pair>());
    std::string warning;
    f = resume_refusal("sorvex-fit-mpi", o.resume, o.force, model_shape(prior), run, warning);
    if (root && !warning.empty()) std::cerr << warning << std::endl;
    // The same reduced values give every rank the same verdict; the ranks
    // agree on it all the same, so that none goes on alone.
    if (root && f) std::cerr << f.msg << std::endl;
    if ((status = agreed_status(f.status))) return status;
  }

  MpiLearners learners(o.settings.loss, o.settings.lambda, dim, labels, weights);
  if (resumed) {
    learners.resume(prior);
  } else {
    // Calibration on rank 0's examples, in its order, as one process would
    // on its own; the result goes to every rank.
    if ((f = learners.calibrate(out, train, root, failed))) {
      say_failure(f, failed);
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
  }
  const int done = resumed ? prior.epochs : 0;
  Timer timer;
  for (int e = 1; e <= o.settings.epochs; e++) {
    out << "--------- Epoch " << done + e << "." << std::endl;
    timer.start();
    if ((f = learners.train_pass(train, examples, failed))) {
      say_failure(f, failed);
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    learners.mix(ranks);
    timer.stop();
    out << "Total training time " << timer.elapsed() << " secs." << std::endl;
    std::vector<double> on_train, on_test;
    if ((status = report_evaluation("train: ", learners, train, root, rank, on_train)))
      return status;
    if (!o.test.empty())
      if ((status = report_evaluation("test:  ", learners, test, root, rank, on_test)))
        return status;
    if (o.settings.tol > 0) {
      // Every rank holds the same sums, so all stop the same learners.
      std::vector<double> stopped = learners.settle(on_train, o.settings.tol);
      if (labels.size() > 2)
        for (double label : stopped)
          out << "Class " << label_text(label)
              << " stops: its training cost fell by less than -tol." << std::endl;
      if (learners.all_stopped()) break;
    }
  }

  if (!root) return exit_status::ok;
  Model m = learners.model(done + learners.passes(), static_cast<int>(examples));
  if (scaled) m.scale = scale.factors();
  if (!is_finite(m)) {
    std::cerr << "sorvex-fit-mpi: cannot write the model " << o.model
              << ": the trained weights or bias are not finite" << std::endl;
    return exit_status::write_failed;
  }
  std::FILE *mf = model_file.stream();
  if (!mf || !write_model(mf, m) || !model_file.commit()) {
    std::cerr << "sorvex-fit-mpi: cannot write the model " << o.model << ": "
              << model_file.failure() << std::endl;
    return exit_status::write_failed;
  }
  std::cout << "Model saved to " << o.model << "." << std::endl;
  // Each line was flushed; a full disk or a closed pipe shows in the state.
  if (std::cout) return exit_status::ok;
  std::cerr << "ERROR: cannot write the report." << std::endl;
  return exit_status::failure;
}

}  // namespace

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
        !write_standard_output(help ? std::string(kMpiHelp) : version_line("sorvex-fit-mpi") + "\n",
                               reason)) {
      std::cerr << "sorvex-fit-mpi: cannot write the " << (help ? "help text: " : "version: ")
                << reason << std::endl;
      status = exit_status::failure;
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
