// Reads a data file in a sorvex form into an example store, the chunks parsed
// on worker threads and stored in file order, with the vectors sorvex's
// loader would hold and the example stream's messages where it stops.
#ifndef SORVEX_SORVEX_FORM_LOADER_H
#define SORVEX_SORVEX_FORM_LOADER_H

#include <cstdint>
#include <string>

#include "chunk_reader.h"
#include "example_store.h"
#include "sorvex_form_parser.h"

namespace sorvex {

enum class LoadOutcome { loaded, cannot_open, bad_data };

// Reads path, binary or text sorvex form, into store (emptied first), with
// up to `threads` parsing threads (1: all on this one, in order). Returns
// loaded; cannot_open with the reader's reason in error; or bad_data with
// "file:line: reason" ("file: record N: reason" for binary, "...: corrupt
// compressed data (zlib's words)" for damaged gzip data or data after it,
// the reader's words for a line too long), the store then
// holding the examples before that place. Throws std::bad_alloc when memory
// runs out, in a worker too. The reader cuts chunks of about piece_bytes.
LoadOutcome load_sorvex_form(const std::string &path, bool binary, unsigned threads,
                             ExampleStore &store, std::string &error,
                             size_t piece_bytes = ChunkReader::chunk_bytes);

// Which examples of a file a load keeps: those whose index i (from 0, in the
// file's order) has i mod every == first, for one of several processes that
// share the file.
struct EveryNth {
  uint64_t first = 0;
  uint64_t every = 1;
};

// The same, the examples that take keeps appended to store (not emptied);
// on bad_data store holds those before the place named.
LoadOutcome append_sorvex_form(const std::string &path, bool binary, unsigned threads,
                               EveryNth take, ExampleStore &store, std::string &error,
                               size_t piece_bytes = ChunkReader::chunk_bytes);

// What stopped the parser, in the model tools' words.
std::string fault_reason(const SorvexFormParser &p);

}  // namespace sorvex

#endif
