#include "streamed_learner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "data_set.h"
#include "evaluation.h"
#include "example_batches.h"
#include "exit_status.h"
#include "job_pool.h"
#include "pass_report.h"
#include "progress_function.h"
#include "sgd.h"
#include "timer.h"

namespace sorvex {

int ClassMap::operator()(double y) const {
  const std::vector<double> &l = *labels;
  if (sorvex_form && l.size() == 2) return y > 0 ? 1 : 0;
  auto at = std::lower_bound(l.begin(), l.end(), y);
  return at != l.end() && *at == y ? static_cast<int>(at - l.begin()) : -1;
}

namespace {

// A pass that ends before the examples its first pass counted: the file
// changed under the run (which a read error or a bad line then comes from).
Failure cut_short(const ExampleSource &s, const ExampleStream &in) {
  if (Failure f = s.changed()) return f;
  if (!in.error().empty()) return ExampleSource::pass_failed(in);
  return Failure(exit_status::bad_data, s.path() + ": the file changed since its first pass: it " +
                                            "holds fewer examples than that pass counted");
}

}  // namespace

Failure PartsReader::ready() {
  for (;;) {
    if (at >= parts.size())
      return Failure(exit_status::bad_data, "no example is left to read");
    if (left < 0) {
      if (Failure f = parts[at].source->open(in)) return f;
      left = parts[at].examples;
    }
    if (left > 0) return Failure();
    at++;
    left = -1;
    in.reset();
  }
}

Failure PartsReader::next(double &y, SVector &x, int &c) {
  if (Failure f = ready()) return f;
  const StreamedPart &p = parts[at];
  if (!in->next(y, x)) return cut_short(*p.source, *in);
  left--;
  c = p.classes(y);
  return Failure();
}

Failure PartsReader::next(ExampleStore &into, int &c) {
  if (Failure f = ready()) return f;
  const StreamedPart &p = parts[at];
  double y;
  const SVector::Pair *q;
  size_t n;
  if (!in->next_pairs(y, q, n)) return cut_short(*p.source, *in);
  left--;
  c = p.classes(y);
  into.add(y, q, n);
  return Failure();
}

namespace {

struct State : sgd::Learner {
  int positive;  // the class scored +1
  size_t group;  // of the (lambda, fold) it belongs to
  Evaluation train_eval, test_eval;
  // The training cost after the last epoch evaluated, and its fall over it.
  double cost = 0, last_fall = std::numeric_limits<double>::quiet_NaN();
  bool costed = false;
  bool active = true;  // false once -tol stopped it
  int epochs = 0;      // done in this run

  template <class Loss>
  State(const Loss &loss, int k, size_t g, int dim, double l)
      : Learner(loss, dim, l), positive(k), group(g) {}
};

// The learners of one (lambda, fold): states [first, end), trained on the
// examples outside fold (every example for -1), the first imax + 1 of them.
// A streamed file may hold more than 2^31 examples: the counts are 64-bit.
struct Group {
  int fold;
  long long imax;
  size_t first, end;
  long long seen = 0;    // of its examples, in the pass under way
  long long reach = -1;  // the examples a pass reads for it; -1 until known
};

// The training examples and which group takes each.
struct Training {
  const StreamedJob &job;
  long long total = 0;  // the examples of all parts
  std::vector<Group> groups;
  std::unique_ptr<JobPool> pool;  // the evaluations' threads; null for one

  explicit Training(const StreamedJob &j) : job(j) {
    for (const StreamedPart &p : j.train) total += p.examples;
    if (j.threads > 1) pool = std::make_unique<JobPool>(j.threads);
  }
  int fold(long long i) const { return job.folds ? (*job.folds)[static_cast<size_t>(i)] : -1; }
  // Whether example i, of fold f, is one that g takes: outside its fold and
  // within its first imax + 1, counting g.seen on.
  static bool takes(Group &g, int f) {
    if (g.fold >= 0 && g.fold == f) return false;
    if (g.seen > g.imax) return false;
    g.seen++;
    return true;
  }
};

// The examples of a group's stretch, read one after the other as the
// calibration asks for them (example(), in order), none held: the
// calibration may look at all of them. Each is lent as a run of pairs in a
// buffer reused from one to the next; after a failed read every example is
// empty, and failure says why.
struct StretchReader {
  StretchReader(const Training &tr, const Group &g) : tr(tr), fold(g.fold), in(tr.job.train) {}
  const Training &tr;
  int fold;
  mutable PartsReader in;
  mutable long long i = 0;  // the next example's place among all of them
  mutable ExampleStore x;   // the example lent, alone
  mutable Failure failure;
};

// The calibration's next example of r (its place j is the next one's).
PairRun example(const StretchReader &r, long long) {
  int c;
  while (!r.failure) {
    if (r.i >= r.tr.total) {
      r.failure = Failure(exit_status::bad_data, "the training examples are fewer than counted");
      break;
    }
    r.x.clear();
    if (Failure f = r.in.next(r.x, c)) {
      r.failure = f;
      break;
    }
    if (r.fold < 0 || r.tr.fold(r.i++) != r.fold) return r.x.run(0);
  }
  static const SVector::Pair none[1] = {{-1, 0}};
  return PairRun{none, 0, 0};
}

// Calibrates s on the stretch of g, read as far as the calibration looks;
// xx is the largest x.x it saw. The calibration reads no label.
template <class Report>
Failure calibrate(Report &report, State &s, const Training &tr, const Group &g, double &xx) {
  StretchReader stretch(tr, g);
  xx = sgd::calibrate(report, s.variables(), 0LL, g.imax, stretch);
  return stretch.failure;
}

// The decision values of the learners k with wanted[k] on the examples of a
// batch, margins[k][e], worked out in blocks on up to `threads` threads: each
// is the one thread's double.
void batch_margins(const std::vector<State> &states, const std::vector<char> &wanted,
                   const ExampleBatch &b, JobPool *pool,
                   std::vector<std::vector<double>> &margins) {
  const size_t n = b.x.size();
  margins.resize(states.size());
  std::vector<size_t> scored;
  for (size_t k = 0; k < states.size(); k++)
    if (wanted[k]) {
      scored.push_back(k);
      margins[k].resize(n);
    }
  // A block per thread and learner, of a thousand examples or more: a batch
  // is a few thousand, and smaller blocks cost more in waking than in work.
  const unsigned threads = pool ? pool->threads() : 1;
  const size_t blocks = std::max<size_t>(1, std::min<size_t>(threads, n / 1024));
  const size_t block = (n + blocks - 1) / blocks;
  auto score = [&](size_t j) {
    const size_t k = scored[j / blocks];
    const State &s = states[k];
    double *m = margins[k].data();
    size_t from = j % blocks * block, to = std::min(n, from + block);
    for (size_t e = from; e < to; e++) m[e] = dot_pairs(s.weights, b.x.pairs(e)) + s.bias;
  };
  if (pool && scored.size() * blocks > 1) {
    pool->run(scored.size() * blocks, score);
  } else {
    for (size_t j = 0; j < scored.size() * blocks; j++) score(j);
  }
}

// Scores the test examples with every learner into test_eval.
template <class Loss>
Failure evaluate_test(const Loss &loss, std::vector<State> &states, const StreamedJob &job,
                      JobPool *pool) {
  for (State &s : states) s.test_eval = Evaluation();
  std::vector<StreamedPart> parts = {job.test};
  ExampleBatches batches(parts, job.test.examples, job.threads > 1, job.batch_examples);
  const std::vector<char> all(states.size(), 1);
  std::vector<std::vector<double>> margins;
  while (const ExampleBatch *b = batches.next()) {
    batch_margins(states, all, *b, pool, margins);
    for (size_t e = 0; e < b->x.size(); e++)
      for (size_t k = 0; k < states.size(); k++)
        states[k].test_eval.add(loss, b->c[e] == states[k].positive ? 1.0 : -1.0, margins[k][e]);
    if (b->failure) return b->failure;
  }
  return Failure();
}

// One read of the training examples: each group that is open (not all its
// learners stopped) takes its own, and each of its learners that is active
// (all of them with every_learner) gets visit(its place, x, class, weight).
// The groups that take examples in a read of the training examples: shut[g]
// when group g takes none (all its learners stopped, or no example). Returns
// how many examples the read takes, up to the one after which no group is
// open.
long long open_groups(Training &tr, const std::vector<State> &states, bool every_learner,
                      std::vector<char> &shut) {
  shut.assign(tr.groups.size(), 0);
  size_t open = 0;
  for (size_t g = 0; g < tr.groups.size(); g++) {
    Group &group = tr.groups[g];
    group.seen = 0;
    bool any = every_learner;
    for (size_t k = group.first; k < group.end; k++) any = any || states[k].active;
    shut[g] = !any || group.imax < 0;
    open += !shut[g];
  }
  if (open == 0) return 0;
  long long needed = 0;
  for (size_t g = 0; g < tr.groups.size(); g++) {
    Group &group = tr.groups[g];
    if (shut[g]) continue;
    if (group.reach < 0) {
      // Up to its last example: outside its fold, the first imax + 1.
      long long i = 0;
      if (group.fold < 0) {
        i = std::min<long long>(group.imax + 1LL, tr.total);
      } else {
        for (long long seen = 0; i < tr.total && seen <= group.imax; i++)
          seen += tr.fold(i) != group.fold;
      }
      group.reach = i;
    }
    needed = std::max(needed, group.reach);
  }
  return needed;
}

// One read of the training examples: each group that is open (not all its
// learners stopped) takes its own, and each of its learners that is active
// (all of them with every_learner) gets visit(its place, x, class, weight),
// in the examples' order. Before each batch of examples, start_batch(batch,
// the learners visited in it).
template <class Visit, class StartBatch>
Failure over_training(Training &tr, std::vector<State> &states, bool every_learner, Visit visit,
                      StartBatch start_batch) {
  std::vector<char> shut;
  long long needed = open_groups(tr, states, every_learner, shut);
  ExampleBatches batches(tr.job.train, needed, tr.job.threads > 1, tr.job.batch_examples);
  const std::vector<double> *weights = tr.job.class_weights;
  std::vector<char> visited(states.size());
  long long i = 0;
  while (const ExampleBatch *b = batches.next()) {
    for (size_t g = 0; g < tr.groups.size(); g++)
      for (size_t k = tr.groups[g].first; k < tr.groups[g].end; k++)
        visited[k] = !shut[g] && (every_learner || states[k].active);
    start_batch(*b, visited);
    for (size_t e = 0; e < b->x.size(); e++, i++) {
      const int c = b->c[e];
      const PairRun x = b->x.run(e);
      const int f = tr.fold(i);
      const double weight = weights && c >= 0 ? (*weights)[static_cast<size_t>(c)] : 1;
      for (size_t g = 0; g < tr.groups.size(); g++) {
        Group &group = tr.groups[g];
        if (shut[g] || !Training::takes(group, f)) continue;
        if (group.seen > group.imax) shut[g] = 1;
        for (size_t k = group.first; k < group.end; k++)
          if (every_learner || states[k].active) visit(k, x, e, c, weight);
      }
    }
    if (b->failure) return b->failure;
  }
  return Failure();
}

// One training pass of every active learner. With before, it also scores,
// on the same examples, the learners as they stood before it (before[k],
// whose train_eval it fills): one read of the examples where two would be.
template <class Loss>
Failure train_once(const Loss &loss, Training &tr, std::vector<State> &states,
                   std::vector<State> *before = nullptr) {
  std::vector<sgd::Variables> v;
  for (State &s : states) {
    s.count = s.skip;
    v.push_back(s.variables());
  }
  if (before)
    for (State &s : *before)
      if (s.active) s.train_eval = Evaluation();
  std::vector<std::vector<double>> margins;
  return over_training(
      tr, states, false,
      [&](size_t k, const PairRun &x, size_t e, int c, double weight) {
        const double y = c == states[k].positive ? 1.0 : -1.0;
        if (before) (*before)[k].train_eval.add(loss, y, margins[k][e]);
        sgd::step(loss, v[k], states[k].skip, x, y, weight);
      },
      [&](const ExampleBatch &b, const std::vector<char> &visited) {
        if (before) batch_margins(*before, visited, b, tr.pool.get(), margins);
      });
}

// Scores each learner (each active one unless every_learner) on its own
// training examples into train_eval.
template <class Loss>
Failure evaluate_training(const Loss &loss, Training &tr, std::vector<State> &states,
                          bool every_learner) {
  for (State &s : states)
    if (every_learner || s.active) s.train_eval = Evaluation();
  // The batch's margins first, on threads, then added up in order.
  std::vector<std::vector<double>> margins;
  return over_training(
      tr, states, every_learner,
      [&](size_t k, const PairRun &, size_t e, int c, double) {
        State &s = states[k];
        s.train_eval.add(loss, c == s.positive ? 1.0 : -1.0, margins[k][e]);
      },
      [&](const ExampleBatch &b, const std::vector<char> &visited) {
        batch_margins(states, visited, b, tr.pool.get(), margins);
      });
}

// The examples of each fold's training part, by the fold: all examples
// outside it.
std::vector<long long> outside_folds(const StreamedJob &job, long long total) {
  std::vector<long long> n(static_cast<size_t>(std::max(job.fold_count, 1)), total);
  if (job.folds)
    for (int f : *job.folds) n[static_cast<size_t>(f)]--;
  return n;
}

template <class Loss>
Failure run(const Loss &loss, const StreamedJob &job, Training &tr, std::vector<State> &states,
            std::ostream &out, double &seconds) {
  const bool lines_form = job.report == LearnerJob::Report::lines;
  sgd::ReportLines lines(out);
  sgd::NoReport none;
  const LearnerSettings &settings = job.settings;
  int first = 1;
  if (job.start) {
    for (size_t k = 0; k < states.size(); k++) states[k].resume(job.start->learners[k].dense_state());
    first = job.start->epochs + 1;
  } else {
    // The calibration depends on the examples alone: once per fold, lent
    // to every lambda's learners of it, each bounding its own start.
    std::vector<double> xx(tr.groups.size(), 0);
    for (size_t g = 0; g < tr.groups.size(); g++) {
      const Group &group = tr.groups[g];
      size_t same = g;
      for (size_t h = 0; h < g; h++)
        if (tr.groups[h].fold == group.fold) same = std::min(same, h);
      State &from = states[tr.groups[same].first];
      if (same == g) {
        Failure f = lines_form && g == 0 ? calibrate(lines, from, tr, group, xx[g])
                                         : calibrate(none, from, tr, group, xx[g]);
        if (f) return f;
      }
      for (size_t k = group.first; k < group.end; k++) {
        states[k].skip = from.skip;
        states[k].bscale = from.bscale;
        sgd::start_bound(loss, states[k].variables(), xx[same]);
      }
    }
  }
  const bool costs = lines_form || settings.tol > 0;
  // Without -tol no learner stops early, so each epoch's scores on the
  // training examples are taken in the next epoch's training pass, from the
  // learners as they stood (a copy; the weights are shared until written),
  // and told once that pass is over: the same lines in the same order.
  const bool deferred = costs && !(settings.tol > 0);
  std::vector<State> before;  // the learners of the epoch whose scores wait
  bool waiting = false;
  const long long imax = tr.groups[0].imax;
  // sorvex's range lines, of counts past the range of int.
  auto range = [&out](const char *prefix, const char *what, long long last) {
    out << prefix << what << " on [0, " << last << "]." << std::endl;
  };
  // The scores of the epoch the learners `scored` stood at: its cost, its
  // fall as the learner in memory records it for its warnings and -tol, and
  // (in the report) the test set's.
  auto tell_scores = [&](std::vector<State> &scored, std::vector<char> &stopping) -> Failure {
    if (lines_form) {
      range("train: ", "Testing", imax);
      lines.tested("train: ", scored[0].train_eval, scored[0].lambda, scored[0].weights);
    }
    stopping.assign(states.size(), 0);
    for (size_t k = 0; k < states.size(); k++) {
      State &s = states[k];
      if (!s.active) continue;
      const State &at = scored[k];
      double now = at.train_eval.cost(at.lambda, dot(at.weights, at.weights));
      if (s.costed) {
        s.last_fall = (s.cost - now) / s.cost;
        stopping[k] = settings.tol > 0 && !(std::fabs(s.last_fall) >= settings.tol);
      }
      s.cost = now;
      s.costed = true;
      s.train_eval = at.train_eval;
    }
    if (lines_form && job.test.source && job.test.examples > 0) {
      if (Failure f = evaluate_test(loss, scored, job, tr.pool.get())) return f;
      range("test:  ", "Testing", job.test.examples - 1);
      lines.tested("test:  ", scored[0].test_eval, scored[0].lambda, scored[0].weights);
    }
    return Failure();
  };
  Timer timer;
  std::vector<char> stopping;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < settings.epochs; i++) {
    if (std::none_of(states.begin(), states.end(), [](const State &s) { return s.active; }))
      break;
    if (lines_form && !waiting) {
      lines.epoch(first + i);
      range("", "Training", imax);
    }
    for (const Group &g : tr.groups)
      if (g.imax < 0)
        return Failure(exit_status::bad_data,
                       "the training file " + tr.job.train[0].source->path() + " holds no example");
    timer.start();
    if (Failure f = train_once(loss, tr, states, waiting ? &before : nullptr)) return f;
    timer.stop();
    if (waiting) {
      if (Failure f = tell_scores(before, stopping)) return f;
      waiting = false;
      if (lines_form) {
        lines.epoch(first + i);
        range("", "Training", imax);
      }
    }
    for (State &s : states) s.epochs += s.active;
    if (progress_wanted()) {
      // Every learner trains in each pass: a pass is a part of the run.
      Progress p;
      p.stage = "streamed training";
      p.done = static_cast<size_t>(i) + 1;
      p.parts = static_cast<size_t>(settings.epochs);
      p.part = "pass " + std::to_string(first + i);
      p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      tell_progress(p);
    }
    if (lines_form) {
      lines.trained("", states[0].weights, states[0].bias);
      lines.training_time(timer.elapsed());
    }
    if (!costs) continue;
    if (deferred && i + 1 < settings.epochs) {
      before = states;
      waiting = true;
      continue;
    }
    if (Failure f = evaluate_training(loss, tr, states, false)) return f;
    if (Failure f = tell_scores(states, stopping)) return f;
    for (size_t k = 0; k < states.size(); k++)
      if (stopping[k]) states[k].active = false;
  }
  seconds = timer.elapsed();
  if (job.report != LearnerJob::Report::summary) return Failure();
  if (Failure f = evaluate_training(loss, tr, states, true)) return f;
  if (job.test.source)
    if (Failure f = evaluate_test(loss, states, job, tr.pool.get())) return f;
  return Failure();
}

// train_streamed() on the loss's policy.
template <class Loss>
std::vector<LearnerResult> train_on(const Loss &loss, const StreamedJob &job) {
  const std::vector<double> &labels = *job.labels;
  int k = static_cast<int>(labels.size());
  int first = k <= 2 ? k - 1 : 0;
  std::vector<double> lambdas = job.lambdas;
  if (lambdas.empty()) lambdas.push_back(job.settings.lambda);
  Training tr(job);
  std::vector<long long> outside = outside_folds(job, tr.total);
  std::vector<State> states;
  for (double l : lambdas)
    for (size_t f = 0; f < outside.size(); f++) {
      Group g;
      g.fold = job.folds ? static_cast<int>(f) : -1;
      long long n = outside[f];
      if (job.settings.maxtrain > 0 && n > job.settings.maxtrain) n = job.settings.maxtrain;
      g.imax = n - 1;
      g.first = states.size();
      for (int c = first; c < std::max(k, first + 1); c++)
        states.emplace_back(loss, c, tr.groups.size(), job.dim, l);
      g.end = states.size();
      tr.groups.push_back(g);
    }
  std::ostringstream out;
  double seconds = 0;
  Failure f = run(loss, job, tr, states, out, seconds);
  std::vector<LearnerResult> results(states.size());
  size_t per_group = states.size() / tr.groups.size();
  for (size_t j = 0; j < states.size(); j++) {
    LearnerResult &r = results[j];
    const State &s = states[j];
    r.failure = f;
    r.seconds = seconds / static_cast<double>(per_group);
    r.model.state() = s.state();
    r.model.examples = tr.groups[s.group].imax + 1;
    r.model.epochs = s.epochs;
    r.model.last_fall = s.last_fall;
    if (job.report == LearnerJob::Report::lines) {
      if (j == 0) r.report = out.str();
      continue;
    }
    if (f || job.report != LearnerJob::Report::summary) continue;
    std::ostringstream o;
    sgd::ReportLines lines(o);
    std::string prefix =
        job.prefixed && s.positive >= 0
            ? "Class " + label_text(labels[static_cast<size_t>(s.positive)]) + ": "
            : "";
    lines.trained(prefix.c_str(), s.weights, s.bias);
    std::string p = prefix + "train: ";
    lines.tested(p.c_str(), s.train_eval, s.lambda, s.weights);
    if (job.test.source && job.test.examples > 0) {
      p = prefix + "test:  ";
      lines.tested(p.c_str(), s.test_eval, s.lambda, s.weights);
    }
    r.report = o.str();
  }
  return results;
}

}  // namespace

std::vector<LearnerResult> train_streamed(const StreamedJob &job) {
  return sgd::with_loss(job.settings.loss,
                        [&](const auto &loss) { return train_on(loss, job); });
}

}  // namespace sorvex
