// sorvex-convert: converts LIBSVM/svmlight text (plain or gzip) and the sorvex
// .dat.gz/.bin.gz forms into each other, strictly and in parallel, and can
// split, shuffle and scale the examples on the way.
// Usage: sorvex-convert [options] input output [test-output]; see --help.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "chunk_reader.h"
#include "convert_jobs.h"
#include "convert_options.h"
#include "exit_status.h"
#include "feature_scale.h"
#include "file_kind.h"
#include "gzip_member.h"
#include "heap_policy.h"
#include "held_examples.h"
#include "label_tally.h"
#include "ordered_pipeline.h"
#include "out_file.h"
#include "output_rule.h"
#include "printable.h"
#include "progress_line.h"
#include "repack.h"
#include "seeded_draws.h"
#include "split_parts.h"
#include "standard_output.h"
#include "version_line.h"

namespace sorvex {

namespace {

// Refuses an output that is a file read, or another output, under any name.
Failure refuse_same_files(const ConvertOptions &o) {
  std::vector<std::string> read = {o.input}, written = o.outputs;
  if (!o.load_scale.empty()) read.push_back(o.load_scale);
  if (!o.save_scale.empty()) written.push_back(o.save_scale);
  return check_outputs(read, written);
}

unsigned worker_count() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

// What a pass over the input gathered.
struct Gathered {
  Stats stats[2];
  LabelTally labels;
  uint64_t zeros = 0, bytes = 0;
};

class Converter {
  const ConvertOptions &o;
  std::vector<std::unique_ptr<OutFile>> outs;
  std::unique_ptr<OutFile> scale_out;
  FeatureScale loaded, measured;
  ProgressLine progress;
  bool told_single = false;
  Gathered got;
  std::string mapping;  // the labels' mapping, printed with the counts
  bool kept_labels = false;  // more than two labels, written as they were read

  void started(unsigned workers) {
    if (workers > 0 || told_single) return;
    told_single = true;
    progress.interrupt();
    std::fprintf(stderr,
                 "sorvex-convert: no worker thread could be started; converting on this one\n");
  }

  Failure read_input(const ConvertOptions &opt, const LabelRule &rule, HeldExamples *held);
  Failure choose_labels(bool held, LabelRule &rule, bool &read_again);
  Failure write_held(const HeldExamples &held, const LabelRule &rule);
  Failure finish_outputs();
  Failure commit_all();
  // Everything but the report.
  Failure convert();
  void report();

 public:
  explicit Converter(const ConvertOptions &opt) : o(opt) {}
  // Converts, writes the outputs and prints the counts; a failure's message
  // is for main to print, on a line of its own.
  Failure run();
};

// One pass over the input: each chunk's bytes written to the outputs, their
// labels as rule makes them, or its examples added to held in input order.
Failure Converter::read_input(const ConvertOptions &opt, const LabelRule &rule,
                              HeldExamples *held) {
  got = Gathered();
  Framing framing = opt.in_form == Form::bin   ? Framing::sorvex_binary
                    : opt.in_form == Form::dat ? Framing::sorvex_text
                                               : Framing::libsvm_lines;
  if (is_directory(opt.input))
    return {exit_status::no_input, "cannot open " + opt.input + ": it is a directory"};
  ChunkReader reader(opt.input, framing, opt.max);
  if (!reader.open(worker_count())) return {exit_status::no_input, reader.error()};
  bool ended = false;
  const FeatureScale *scale = opt.load_scale.empty() ? nullptr : &loaded;
  OrderedPipeline<ChunkJob, ChunkResult> pipe(
      [&](ChunkJob &job) {
        job.fail = Failure();
        if (ended) return false;
        if (reader.next(job.chunk)) return true;
        ended = true;
        if (reader.error().empty()) return false;
        job.fail = {exit_status::bad_data, reader.error()};
        return true;
      },
      [&] {
        auto w = std::make_shared<ChunkWorker>(opt, scale, held != nullptr, rule);
        return [w](ChunkJob &j, ChunkResult &r) { w->run(j, r); };
      });
  started(pipe.start(worker_count()));
  while (std::unique_ptr<ChunkResult> r = pipe.next()) {
    if (r->fail) return r->fail;
    if (held) held->add(std::move(r->held[0]));
    for (size_t s = 0; s < outs.size() && !held; s++) {
      Failure f = outs[s]->write(r->out[s].data(), r->out[s].size());
      if (f) return f;
      got.stats[s].add(r->stats[s]);
    }
    got.labels.merge(r->labels);
    got.zeros += r->zeros;
    got.bytes += r->bytes_in;
    pipe.recycle(std::move(r));
    uint64_t examples = held ? held->size() : 0;
    for (size_t s = 0; s < outs.size() && !held; s++) examples += got.stats[s].examples;
    progress.update(examples, got.bytes, false);
  }
  return {};
}

// Picks the +1 class of LIBSVM input without --positive from the labels
// found: of two labels the larger. The first pass took labels above 0 as +1,
// so two labels on the same side of 0 need the input read again when it was
// not held. More than two labels are kept as written when every output is
// LIBSVM text; a pass that was not held then reads the input again too.
Failure Converter::choose_labels(bool held, LabelRule &rule, bool &read_again) {
  rule = {o.syntax.has_positive, o.syntax.positive, false};
  read_again = false;
  if (o.in_form != Form::libsvm || o.syntax.has_positive) return {};
  const LabelTally &t = got.labels;
  size_t distinct = t.labels().size() + (t.others() ? 1 : 0);
  if (distinct > 2) {
    bool libsvm_outputs = true;
    for (const OutForm &f : o.out_forms) libsvm_outputs = libsvm_outputs && f.form == Form::libsvm;
    std::string count = t.others() ? "more than " + std::to_string(LabelTally::max_labels)
                                   : std::to_string(distinct);
    if (!libsvm_outputs)
      return {exit_status::bad_data,
              o.input + " has " + count +
                  " labels, and sorvex takes two classes: " + t.describe(5) +
                  ". Name the +1 class with --positive L (every other label becomes -1); "
                  "LIBSVM text outputs keep the labels as written"};
    rule.as_written = true;
    kept_labels = true;
    read_again = !held;
    mapping = "kept " + count + " labels as written: " + t.describe(10);
    if (read_again && !is_regular_file(o.input))
      return {exit_status::usage,
              o.input + " has " + count +
                  " labels, and it cannot be read a second time to write them as written: "
                  "give --positive L, or convert a file"};
    return {};
  }
  if (distinct < 2) return {};
  LabelTally::Label lo = t.labels()[0], hi = t.labels()[1];
  if (hi.value < lo.value) std::swap(lo, hi);
  rule.has_positive = true;
  rule.positive = hi.value;
  read_again = !held && !(lo.value <= 0 && hi.value > 0);
  if (!(lo.value == -1 && hi.value == 1))
    mapping = "label " + number_text(hi.value) + " became +1 (" + examples_text(hi.count) +
              "), label " + number_text(lo.value) + " became -1 (" + examples_text(lo.count) + ")";
  if (read_again && !is_regular_file(o.input))
    return {exit_status::usage,
            o.input + " holds the labels " + number_text(lo.value) + " and " +
                number_text(hi.value) +
                ", and it cannot be read a second time to write them as -1 and +1: give "
                "--positive " +
                number_text(hi.value)};
  return {};
}

// The second pass over held examples: split into their parts (stratified by
// label when the labels are kept as written), scaled and in their order,
// written in batches formatted by the worker threads.
Failure Converter::write_held(const HeldExamples &held, const LabelRule &rule) {
  std::vector<uint64_t> part[2];
  if (o.has_split) split_parts(held, o.seed, o.split, rule.as_written, part);
  if (o.scale) {
    measured = FeatureScale::measure(held, o.has_split ? &part[0] : nullptr);
    std::FILE *f = scale_out ? scale_out->stream() : nullptr;
    if (scale_out && (!f || !measured.write(f)))
      return {exit_status::write_failed, "cannot write " + o.save_scale};
  }
  // Output s holds size[s] examples: position j is held example order[s][j]
  // (j itself when there is no order).
  uint64_t size[2] = {held.size(), 0};
  std::vector<uint64_t> order[2];
  HeldOutput how[2];
  for (size_t s = 0; s < outs.size(); s++) {
    if (o.has_split) size[s] = part[s].size();
    if (o.shuffle) {
      order[s] = shuffled_order(size[s], shuffle_seed(o.seed, static_cast<int>(s)));
      if (o.has_split)
        for (uint64_t &k : order[s]) k = part[s][k];
    } else if (o.has_split) {
      order[s].swap(part[s]);
    }
    how[s] = {&held, o.shuffle || o.has_split ? &order[s] : nullptr};
  }
  size_t slot = 0;
  uint64_t next = 0;
  OrderedPipeline<Batch, BatchResult> pipe(
      [&](Batch &b) {
        while (slot < outs.size() && next >= size[slot]) {
          slot++;
          next = 0;
        }
        if (slot == outs.size()) return false;
        b.slot = static_cast<int>(slot);
        b.first = next;
        // About a megabyte of pairs, as a chunk of the input.
        uint64_t pairs = 0;
        const HeldOutput &h = how[slot];
        while (next < size[slot] && pairs < (1u << 17) && next - b.first < (1u << 16)) {
          pairs += h.examples->at(h.order ? (*h.order)[next] : next).n;
          next++;
        }
        b.count = next - b.first;
        return true;
      },
      [&] {
        auto w = std::make_shared<BatchWorker>(o, how, o.scale ? &measured : nullptr, rule);
        return [w](Batch &b, BatchResult &r) { w->run(b, r); };
      });
  started(pipe.start(worker_count()));
  while (std::unique_ptr<BatchResult> r = pipe.next()) {
    if (r->fail) return r->fail;
    size_t s = static_cast<size_t>(r->slot);
    Failure f = outs[s]->write(r->out.data(), r->out.size());
    if (f) return f;
    got.stats[s].add(r->stats);
    got.zeros += r->zeros;
    pipe.recycle(std::move(r));
  }
  return {};
}

Failure Converter::finish_outputs() {
  for (size_t s = 0; s < outs.size(); s++) {
    // A gzip output ends with BGZF's empty member, which also makes an
    // empty data set a gzip file.
    if (o.out_forms[s].gz) {
      Failure f = outs[s]->write(reinterpret_cast<const char *>(bgzf_eof), bgzf_eof_size);
      if (f) return f;
    }
    Failure f = outs[s]->finish();
    if (f) return f;
  }
  if (scale_out) return scale_out->finish();
  return {};
}

// Renames the files into place as one set, the factors first, with signals
// held back from the first rename to the last; when one fails, the message
// says which files are new and which are not.
Failure Converter::commit_all() {
  std::vector<AtomicFile *> files;
  if (scale_out) files.push_back(&scale_out->atomic());
  for (auto &f : outs) files.push_back(&f->atomic());
  return sorvex::commit_all(files, exit_status::write_failed);
}

void Converter::report() {
  std::FILE *to = o.writes_standard_output() ? stderr : stdout;
  Stats all;
  for (size_t s = 0; s < outs.size(); s++) {
    const Stats &st = got.stats[s];
    all.add(st);
    std::fprintf(to, "%s: %llu examples, %llu features, %llu nonzeros, ", o.outputs[s].c_str(),
                 static_cast<unsigned long long>(st.examples),
                 static_cast<unsigned long long>(st.max_index + 1),
                 static_cast<unsigned long long>(st.nonzeros));
    if (kept_labels)
      std::fprintf(to, "labels as written\n");
    else
      std::fprintf(to, "%llu positive\n", static_cast<unsigned long long>(st.positive));
  }
  if (o.zero_one) {
    // Spark's reader counts indices from 1 and sizes the vectors by
    // numFeatures, which must pass the largest index written.
    long long written = static_cast<long long>(all.max_index) + o.syntax.index_shift;
    std::fprintf(to, "Number of features for Spark: %lld\n", written < 0 ? 0 : written);
    if (o.syntax.index_shift == 0 && o.in_form != Form::libsvm)
      std::fprintf(to,
                   "warning: without --zero-based a sorvex form's index 0 is written as 0, "
                   "which Spark's reader refuses\n");
  }
  if (got.zeros)
    std::fprintf(to, "%llu values that are 0 as 32-bit floats were not stored\n",
                 static_cast<unsigned long long>(got.zeros));
  if (!mapping.empty()) std::fprintf(to, "%s\n", mapping.c_str());
  if (o.scale)
    std::fprintf(to, "scaled %llu features by their largest absolute value%s%s\n",
                 static_cast<unsigned long long>(measured.factors().size()),
                 o.save_scale.empty() ? "" : "; factors saved to ", o.save_scale.c_str());
  if (!o.load_scale.empty())
    std::fprintf(to, "scaled by the factors of %llu features from %s\n",
                 static_cast<unsigned long long>(loaded.factors().size()), o.load_scale.c_str());
  if (kept_labels && o.has_split)
    std::fprintf(to, "split by label: each label with two examples or more is in both parts\n");
  if (!kept_labels && all.examples > 0 && (all.positive == 0 || all.positive == all.examples)) {
    std::string why;
    if (o.syntax.has_positive && all.positive == 0)
      why = ": no example has label " + number_text(o.syntax.positive);
    else if (got.labels.labels().size() == 1 && o.in_form == Form::libsvm)
      why = ": every one has label " + number_text(got.labels.labels()[0].value);
    std::fprintf(stderr, "sorvex-convert: warning: all %llu examples are in one class (%s)%s\n",
                 static_cast<unsigned long long>(all.examples), all.positive ? "+1" : "-1",
                 why.c_str());
  }
}

Failure Converter::run() {
  if (Failure f = convert()) {
    progress.interrupt();
    return f;
  }
  report();
  std::string reason;
  if (!flush_standard_output(reason))
    return {exit_status::write_failed, "cannot write the standard output"};
  return {};
}

Failure Converter::convert() {
  if (!o.load_scale.empty()) {
    if (Failure f = FeatureScale::read(o.load_scale, loaded)) return f;
  }
  for (const std::string &name : o.outputs) {
    outs.push_back(std::make_unique<OutFile>(name));
    if (Failure f = outs.back()->create()) return f;
  }
  if (!o.save_scale.empty()) {
    scale_out = std::make_unique<OutFile>(o.save_scale);
    if (Failure f = scale_out->create()) return f;
  }
  LabelRule rule{o.syntax.has_positive, o.syntax.positive, false};
  bool read_again = false;
  if (o.held()) {
    HeldExamples held;
    Failure f = read_input(o, rule, &held);
    if (!f) f = choose_labels(true, rule, read_again);
    if (!f) f = write_held(held, rule);
    if (f) return f;
  } else {
    Failure f = read_input(o, rule, nullptr);
    if (!f) f = choose_labels(false, rule, read_again);
    if (!f && read_again) {
      // Labels kept as written with --split: held, for a split by label.
      bool hold = rule.as_written && o.has_split;
      for (auto &out : outs)
        if (!f) f = out->restart();
      LabelTally first = got.labels;
      HeldExamples held;
      if (!f) f = read_input(o, rule, hold ? &held : nullptr);
      if (!f && hold) f = write_held(held, rule);
      got.labels = first;
    }
    if (f) return f;
  }
  uint64_t examples = got.stats[0].examples + got.stats[1].examples;
  if (examples == 0 && o.max > 0) return {exit_status::bad_data, o.input + ": no examples"};
  progress.update(examples, got.bytes, true);
  Failure f = finish_outputs();
  if (!f) f = commit_all();
  return f;
}

// Prints a failure's message and returns its status.
int failed(const Failure &f) {
  std::fprintf(stderr, "sorvex-convert: %s\n", f.msg.c_str());
  return f.status;
}

// A malformed command line, with where to read about it.
int usage_failed(const Failure &f) {
  return failed({f.status, f.msg + "\n(see sorvex-convert --help)"});
}

}  // namespace

}  // namespace sorvex

using namespace sorvex;

int main(int argc, char **argv) {
  map_large_blocks_apart();
  fail_writes_to_closed_pipes();
  ConvertOptions o;
  if (Failure f = parse_options(argc, argv, o)) return usage_failed(f);
  if (o.stop != CommandLine::end) {
    std::string reason;
    if (write_standard_output(o.stop == CommandLine::help
                                  ? std::string(convert_help_text)
                                  : version_line("sorvex-convert") + "\n",
                              reason))
      return exit_status::ok;
    return failed({exit_status::write_failed, "cannot write the standard output"});
  }
  if (Failure f = refuse_same_files(o)) return usage_failed(f);
  remove_temporaries_on_signals();
  // Past a file size limit a write then fails with EFBIG, a write error like
  // a full disk, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    if (o.repack) {
      uint64_t bytes = 0;
      if (Failure f = repack(o.input, o.outputs[0], worker_count(), bytes)) return failed(f);
      std::printf("%s: %llu bytes, in BGZF members\n", o.outputs[0].c_str(),
                  static_cast<unsigned long long>(bytes));
      std::string reason;
      if (!flush_standard_output(reason))
        return failed({exit_status::write_failed, "cannot write the standard output"});
      return exit_status::ok;
    }
    if (Failure f = Converter(o).run()) return failed(f);
    return exit_status::ok;
  } catch (const std::bad_alloc &) {
    return failed({exit_status::failure, "out of memory"});
  } catch (const std::exception &e) {
    // What a worker thread threw, passed on by the pipeline.
    return failed({exit_status::failure, e.what()});
  }
}
