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
#include <vector>

#include "atomic_file.h"
#include "evaluation.h"
#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
#include "mpi_learners.h"
#include "mpi_options.h"
#include "rank_examples.h"
#include "rank_order_sum.h"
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
// Returns the status all ranks agree on.
int report_evaluation(const char *prefix, const MpiLearners &l, RankExamples &d, bool print,
                      int rank) {
  std::vector<double> sums;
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

int run(const MpiOptions &o, int rank, int ranks) {
  const bool root = rank == 0;
  std::ostringstream quiet;
  std::ostream &out = root ? std::cout : quiet;
  out << o.announced << std::flush;

  // Every rank sees the same command line, so every rank reaches the same
  // verdict on it; rank 0 alone says it.
  ShardPlan plan;
  Failure f = plan_shards(o.train, rank, ranks, plan);
  if (f) {
    if (root) std::cerr << "sorvex-fit-mpi: " << f.msg << std::endl;
    return f.status;
  }
  remove_temporaries_on_signals();
  AtomicFile model_file(o.model);
  int status = 0;
  if (root && !model_file.create()) {
    std::cerr << "sorvex-fit-mpi: cannot write the model " << o.model << ": "
              << model_file.failure() << std::endl;
    status = exit_status::write_failed;
  }
  if ((status = agreed_status(status))) return status;

  RankExamples train(plan, o.libsvm, o.stream);
  ShardPlan tests;
  tests.files = {o.test};
  tests.split = ranks > 1;
  tests.rank = rank;
  tests.ranks = ranks;
  RankExamples test(tests, o.libsvm, o.stream);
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
  if (labels.size() < 2) {
    if (root)
      std::cerr << "sorvex-fit-mpi: the training examples hold one label only" << std::endl;
    return exit_status::failure;
  }
  if (examples > INT_MAX) {
    if (root) std::cerr << "sorvex-fit-mpi: more than " << INT_MAX << " examples" << std::endl;
    return exit_status::failure;
  }
  out << "Ranks " << ranks << ", training examples " << examples << ", features " << dim << "."
      << std::endl;

  MpiLearners learners(o.lambda, dim, labels);
  // Calibration on rank 0's examples, in its order, as one process would on
  // its own; the result goes to every rank.
  if ((f = learners.calibrate(out, train, root, failed))) {
    say_failure(f, failed);
    status = f.status;
  }
  if ((status = agreed_status(status))) return status;
  Timer timer;
  for (int e = 1; e <= o.epochs; e++) {
    out << "--------- Epoch " << e << "." << std::endl;
    timer.start();
    if ((f = learners.train_pass(train, examples, failed))) {
      say_failure(f, failed);
      status = f.status;
    }
    if ((status = agreed_status(status))) return status;
    learners.mix(ranks);
    timer.stop();
    out << "Total training time " << timer.elapsed() << " secs." << std::endl;
    if ((status = report_evaluation("train: ", learners, train, root, rank))) return status;
    if (!o.test.empty())
      if ((status = report_evaluation("test:  ", learners, test, root, rank))) return status;
  }

  if (!root) return exit_status::ok;
  Model m = learners.model(o.epochs, static_cast<int>(examples));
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
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  fail_writes_to_closed_pipes();
  MpiCommandLine c = read_mpi_command_line(argc, argv);
  int status = exit_status::ok;
  if (c.action != MpiCommandLine::fit) {
    bool help = c.action == MpiCommandLine::help;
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
    status = run(c.options, rank, ranks);
  }
  MPI_Finalize();
  return status;
}
