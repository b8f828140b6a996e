/*
 * Compresses a stream of bytes into a BGZF file: a producer cuts it into jobs, threads compress
 * them, and the calling thread writes the members in order. write() must succeed before commit()
 * renames the result; after a failure the temporary file goes with discard() or the destructor.
 */
#include "bgzf_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "exit_status.h"
#include "gzip_member.h"
#include "ordered_pipeline.h"

namespace sorvex {

namespace {

// Sixteen members a job.
constexpr size_t job_bytes = 16 * bgzf_member_input;

struct Block {
  ByteBuffer bytes;
};

struct Packed {
  ByteBuffer members;
  bool ok = false;
};

}  // namespace

Failure BgzfFile::failed(const std::string &why) const {
  return {exit_status::write_failed, "cannot write " + file.target() + ": " + why};
}

Failure BgzfFile::write(const std::function<bool(ByteBuffer &)> &fill) {
  if (!file.create()) return failed(std::strerror(file.error()));
  // The producer's: what fill made past the last whole job, for the next.
  ByteBuffer carry;
  // Declared, like carry, before the pipeline that uses both by reference, so they outlive it on
  // an early return.
  bool filled = true;
  auto produce = [&](Block &b) {
    b.bytes.clear();
    b.bytes.append(carry.data(), carry.size());
    carry.clear();
    while (filled && b.bytes.size() < job_bytes) filled = fill(b.bytes);
    // With two and a half jobs gathered, two go out now and the half is carried, so only the last
    // job can end in a short member.
    if (b.bytes.size() > job_bytes) {
      const size_t whole = b.bytes.size() / job_bytes * job_bytes;
      carry.append(b.bytes.data() + whole, b.bytes.size() - whole);
      b.bytes.commit(b.bytes.data() + whole);
    }
    return !b.bytes.empty();
  };
  OrderedPipeline<Block, Packed> pipe(produce, [] {
    return [](Block &b, Packed &p) {
      p.ok = gzip_members(b.bytes.data(), b.bytes.size(), p.members);
    };
  });
  // hardware_concurrency() may return 0 for unknown; the count stays within 1 to 8.
  pipe.start(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  while (std::unique_ptr<Packed> p = pipe.next()) {
    if (!p->ok) return failed("compression failed");
    if (!file.write(p->members.data(), p->members.size()))
      return failed(std::strerror(file.error()));
    pipe.recycle(std::move(p));
  }
  if (!file.write(reinterpret_cast<const char *>(bgzf_eof), bgzf_eof_size) || !file.close())
    return failed(std::strerror(file.error()));
  return {};
}

Failure BgzfFile::commit() {
  if (!file.commit()) return failed(std::strerror(file.error()));
  return {};
}

}  // namespace sorvex
