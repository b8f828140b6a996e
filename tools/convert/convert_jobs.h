// The work of sorvex-convert's threads: a chunk of the input turned into the
// bytes of each output, or into examples held for a later pass; and a batch
// of held examples, taken in output order, turned into the bytes of an output.
#ifndef SORVEX_CONVERT_JOBS_H
#define SORVEX_CONVERT_JOBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "chunk_reader.h"
#include "convert_options.h"
#include "failure.h"
#include "feature_scale.h"
#include "held_examples.h"
#include "label_tally.h"
#include "libsvm_parser.h"
#include "record_writer.h"
#include "sorvex_form_parser.h"

namespace sorvex {

struct Stats {
  uint64_t examples = 0, positive = 0, nonzeros = 0;
  int64_t max_index = -1;
  void add(const Stats &s);
};

// Which labels as written become +1: those above 0, or those equal to one
// value; or, for LIBSVM text outputs of more than two labels, none: each is
// written as it was read.
struct LabelRule {
  bool has_positive = false;
  double positive = 0;
  bool as_written = false;
  int operator()(double y) const { return (has_positive ? y == positive : y > 0) ? 1 : -1; }
};

struct ChunkJob {
  Chunk chunk;
  Failure fail;  // the reader's, when it could not go on
};

struct ChunkResult {
  ByteBuffer out[2];     // bytes for output and test-output, compressed if they are gzip
  ExampleBlock held[2];  // or the examples, when they are held
  Stats stats[2];
  LabelTally labels;  // the labels as written
  uint64_t zeros = 0;
  uint64_t bytes_in = 0;
  Failure fail;
};

// Reads chunks; one for each parser thread. Held examples all go to the
// first slot, in input order: the split of held examples comes later.
class ChunkWorker {
  const ConvertOptions &o;
  const FeatureScale *loaded;  // --load-scale's factors, or null
  bool hold;
  LabelRule rule;
  LibsvmParser libsvm;
  SorvexFormParser sorvex;  // the sorvex forms, read as sorvex reads them
  std::vector<Pair> pairs;
  ByteBuffer text[2];  // formatted bytes before compression
  BlockBuilder builders[2];
  int test_slot;

  template <class Parser>
  void parse(Parser &p, Chunk &c, ChunkResult &r);

 public:
  ChunkWorker(const ConvertOptions &opt, const FeatureScale *loaded_scale, bool hold_examples,
              const LabelRule &labels);
  void run(ChunkJob &job, ChunkResult &r);
};

// A stretch of one output's examples, by position in its order.
struct Batch {
  int slot = 0;
  uint64_t first = 0, count = 0;
};

struct BatchResult {
  int slot = 0;
  ByteBuffer out;
  Stats stats;
  uint64_t zeros = 0;
  Failure fail;
};

// What the second pass over held examples reads for output `slot`.
struct HeldOutput {
  const HeldExamples *examples = nullptr;
  const std::vector<uint64_t> *order = nullptr;  // null: input order
};

// Formats batches of held examples; one for each formatting thread.
class BatchWorker {
  const ConvertOptions &o;
  const HeldOutput *outputs;
  const FeatureScale *scale;  // the factors measured, or null
  LabelRule rule;
  std::vector<Pair> pairs;
  ByteBuffer text;

 public:
  BatchWorker(const ConvertOptions &opt, const HeldOutput *held, const FeatureScale *measured,
              const LabelRule &labels)
      : o(opt), outputs(held), scale(measured), rule(labels) {}
  void run(Batch &b, BatchResult &r);
};

}  // namespace sorvex

#endif
