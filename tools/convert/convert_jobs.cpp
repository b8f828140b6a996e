/*
 * Turns examples into output bytes, either straight from an input chunk or later from examples
 * held in memory. A ChunkWorker parses a chunk and sends each example to a text buffer or a block
 * builder; a BatchWorker formats held examples by their position in an output's order. Both use
 * emit for records and counts, then finish_bytes for compression. A worker reuses its own buffers
 * from run to run, so it can serve only one job at a time.
 */
#include "convert_jobs.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "exit_status.h"
#include "gzip_member.h"
#include "seeded_draws.h"

namespace sorvex {

namespace {

// Writes one example of the label written in the form f, its label as rule
// makes it, and counts it.
void emit(ByteBuffer &b, Form f, int shift, bool zero_one, const LabelRule &rule, double written,
          const Pair *p, size_t n, Stats &st) {
  int label = rule(written);
  st.examples++;
  if (label > 0) st.positive++;
  st.nonzeros += n;
  // Indices increase within an example, so the last pair has the largest. An example without pairs
  // leaves max_index alone.
  if (n) st.max_index = std::max<int64_t>(st.max_index, p[n - 1].i);
  char *o = b.room(record_bound(n) + kLabelTextBound);
  // This test comes first so that labels kept as written, such as 3 and 5, stay so even under
  // zero_one; label then serves only the positive count.
  if (rule.as_written)
    o = put_libsvm_record(o, written, p, n, shift);
  else if (f == Form::bin)
    o = put_binary_record(o, label, p, n);
  else if (zero_one && f == Form::libsvm)
    o = put_libsvm_record(o, label > 0 ? 1 : 0, p, n, shift);
  else
    o = put_text_record(o, label, p, n, f == Form::dat ? sorvex_text : libsvm_text(shift));
  b.commit(o);
}

// Moves the formatted bytes to out, compressed when the output is gzip.
bool finish_bytes(ByteBuffer &text, const OutForm &form, ByteBuffer &out) {
  if (!form.gz) {
    std::swap(out, text);
    return true;
  }
  // Empty text succeeds without writing a member, as when a chunk sends no example to test-output.
  return text.empty() || gzip_members(text.data(), text.size(), out);
}

const char *const compression_failed = "compression failed (out of memory?)";

}  // namespace

void Stats::add(const Stats &s) {
  examples += s.examples;
  positive += s.positive;
  nonzeros += s.nonzeros;
  max_index = std::max(max_index, s.max_index);
}

ChunkWorker::ChunkWorker(const ConvertOptions &opt, const FeatureScale *loaded_scale,
                         bool hold_examples, const LabelRule &labels)
    : o(opt),
      loaded(loaded_scale),
      hold(hold_examples),
      rule(labels),
      libsvm(opt.syntax),
      sorvex(opt.in_form == Form::bin),
      test_slot(opt.outputs.size() > 1 ? 1 : 0) {}

template <class Parser>
void ChunkWorker::parse(Parser &p, Chunk &c, ChunkResult &r) {
  constexpr bool is_libsvm = std::is_same<Parser, LibsvmParser>::value;
  bool binary = o.in_form == Form::bin;
  p.start(c.data.data(), c.data.data() + c.data.size(),
          binary ? c.first_example + 1 : c.first_line);
  // Called only on failure, so the position is the parser's at that moment and no string is built
  // for good examples.
  auto place = [&] {
    if constexpr (is_libsvm)
      return o.input + ":" + std::to_string(p.line());
    else
      return o.input + (binary ? ": record " : ":") + std::to_string(p.place());
  };
  uint64_t example = c.first_example;
  int label;
  while (p.next(label, pairs)) {
    double written;
    if constexpr (is_libsvm)
      written = p.label_value();
    else
      written = label;
    // The draw depends on the seed and the example's number in the whole input, not in the chunk,
    // so cutting the input differently does not change the split.
    int slot = !hold && o.has_split && drawn_for_split(o.seed, example, o.split) ? test_slot : 0;
    example++;
    if (loaded) {
      // apply compacts pairs in place and returns how many it kept; the resize below drops the
      // leftovers behind them.
      size_t n = loaded->apply(pairs.data(), pairs.size(), r.zeros);
      if (n == SIZE_MAX) {
        r.fail = {exit_status::bad_data, place() + ": a value divided by its factor from " +
                                             o.load_scale +
                                             " lies beyond the range of a 32-bit float"};
        return;
      }
      pairs.resize(n);
    }
    r.labels.add(written);
    if (hold)
      builders[slot].add(written, pairs.data(), pairs.size());
    else
      emit(text[slot], o.out_forms[slot].form, o.syntax.index_shift, o.zero_one, rule, written,
           pairs.data(), pairs.size(), r.stats[slot]);
  }
  r.zeros += p.zeros();
  // next returns false both at the end of the chunk and on an error; only error() tells them
  // apart.
  if (!p.error().empty()) r.fail = {exit_status::bad_data, place() + ": " + p.error()};
}

void ChunkWorker::run(ChunkJob &job, ChunkResult &r) {
  Chunk &c = job.chunk;
  for (int s = 0; s < 2; s++) {
    r.out[s].clear();
    r.held[s] = ExampleBlock();
    r.stats[s] = Stats();
  }
  r.labels.clear();
  r.zeros = 0;
  r.fail = Failure();
  r.bytes_in = c.data.size();
  if (job.fail) {
    r.fail = job.fail;
    return;
  }
  text[0].clear();
  text[1].clear();
  if (o.in_form == Form::libsvm)
    parse(libsvm, c, r);
  else
    parse(sorvex, c, r);
  if (r.fail) return;
  if (hold) {
    r.held[0] = builders[0].take();
    return;
  }
  for (size_t s = 0; s < o.outputs.size(); s++)
    if (!finish_bytes(text[s], o.out_forms[s], r.out[s]))
      r.fail = {exit_status::failure, compression_failed};
}

void BatchWorker::run(Batch &b, BatchResult &r) {
  const HeldOutput &h = outputs[b.slot];
  const OutForm &form = o.out_forms[static_cast<size_t>(b.slot)];
  r.slot = b.slot;
  r.out.clear();
  r.stats = Stats();
  r.zeros = 0;
  r.fail = Failure();
  text.clear();
  for (uint64_t j = b.first; j < b.first + b.count; j++) {
    HeldExamples::Example e = h.examples->at(h.order ? (*h.order)[j] : j);
    // The pairs are copied because apply changes them in place, while the held examples are
    // read-only here.
    pairs.assign(e.pairs, e.pairs + e.n);
    if (scale) {
      size_t n = scale->apply(pairs.data(), pairs.size(), r.zeros);
      if (n == SIZE_MAX) {
        r.fail = {exit_status::bad_data,
                  o.outputs[static_cast<size_t>(b.slot)] +
                      ": a value divided by its factor lies beyond the range of a "
                      "32-bit float"};
        return;
      }
      pairs.resize(n);
    }
    emit(text, form.form, o.syntax.index_shift, o.zero_one, rule, e.label, pairs.data(),
         pairs.size(), r.stats);
  }
  if (!finish_bytes(text, form, r.out)) r.fail = {exit_status::failure, compression_failed};
}

}  // namespace sorvex
