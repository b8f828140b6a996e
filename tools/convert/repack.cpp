/*
 * Recompresses in a pipeline: the reader cuts the input into chunks, workers turn each into gzip
 * members, and the calling thread writes the results and adds up their input sizes. The output is
 * created before the input is opened, so an unwritable place fails first. Every early return comes
 * before commit_all(), so a failed run does not commit its output.
 */
#include "repack.h"

#include <memory>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "byte_buffer.h"
#include "chunk_reader.h"
#include "exit_status.h"
#include "gzip_member.h"
#include "ordered_pipeline.h"
#include "out_file.h"

namespace sorvex {

namespace {

// Sixteen full members a job: only the input's last member is short.
constexpr size_t job_bytes = 16 * bgzf_member_input;

struct Packed {
  ByteBuffer members;
  size_t input = 0;  // the bytes they hold
  bool ok = false;
};

}  // namespace

Failure repack(const std::string &input, const std::string &output, unsigned threads,
               uint64_t &bytes) {
  bytes = 0;
  OutFile out(output);
  if (Failure f = out.create()) return f;
  ChunkReader reader(input, Framing::bytes, UINT64_MAX, job_bytes);
  if (!reader.open(threads)) return {exit_status::no_input, reader.error()};
  // The second function is a factory: each call of it returns a function that packs one chunk.
  OrderedPipeline<Chunk, Packed> pipe(
      [&reader](Chunk &c) { return reader.next(c); },
      [] {
        return [](Chunk &c, Packed &p) {
          p.input = c.data.size();
          p.ok = gzip_members(c.data.data(), c.data.size(), p.members);
        };
      });
  pipe.start(threads);
  while (std::unique_ptr<Packed> p = pipe.next()) {
    if (!p->ok) return {exit_status::failure, "compression failed (out of memory?)"};
    if (Failure f = out.write(p->members.data(), p->members.size())) return f;
    bytes += p->input;
    pipe.recycle(std::move(p));
  }
  // The pipeline has ended: the reader's words are its own to read now.
  if (!reader.error().empty()) return {exit_status::bad_data, reader.error()};
  // The empty BGZF member that marks the end must follow all the data; readers take its absence as
  // a sign of a truncated file.
  if (Failure f = out.write(reinterpret_cast<const char *>(bgzf_eof), bgzf_eof_size)) return f;
  if (Failure f = out.finish()) return f;
  return commit_all({&out.atomic()}, exit_status::write_failed);
}

}  // namespace sorvex
