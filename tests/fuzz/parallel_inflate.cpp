// Fuzz target: the inflate that takes sized gzip members on threads against
// the inflate in turn, with both engines: the same bytes, end, fault and
// words on every file (with ISA-L, before damage, as much as the sizes
// read let it hand out). Byte 0 picks the file: even, the rest as it stands;
// odd, the rest after three bytes written as sized members, then the byte at
// the offset bytes 1-2 give xored with byte 3 (or, for 0, the file cut
// there), so that most files are members whose damage lies deep inside.
// Its high bits pick the size of the reads.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gzip_member.h"
#include "harness.h"
#include "parallel_inflate.h"

using namespace sorvex;

namespace {

std::string scratch;

struct Read {
  std::string bytes;
  long end = 0;
  InflateFault fault = InflateFault::none;
  std::string error;
};

Read read_all(Inflate &in, size_t step) {
  Read r;
  std::string buf(step, '\0');
  long n;
  while ((n = in.read(&buf[0], step)) > 0) r.bytes.append(buf.data(), static_cast<size_t>(n));
  r.end = n;
  r.fault = in.fault();
  r.error = in.error();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch = fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t{1} << (2 + (data[0] >> 1) % 16);
  std::string file;
  if (data[0] % 2 == 0) {
    file.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  } else {
    if (size < 4) return 0;
    ByteBuffer members;
    FUZZ_CHECK(gzip_members(reinterpret_cast<const char *>(data) + 4, size - 4, members), "");
    file.assign(members.data(), members.size());
    // As the tools end a file: with the empty member, the whole file when
    // there is no data.
    file.append(reinterpret_cast<const char *>(bgzf_eof), bgzf_eof_size);
    size_t at = (size_t{data[1]} | size_t{data[2]} << 8) % file.size();
    if (data[3] == 0)
      file.resize(at);
    else
      file[at] = static_cast<char>(file[at] ^ data[3]);
  }
  std::string path = scratch + "/input.gz";
  fuzz::write_file(path, file);
  for (InflateEngine engine : {InflateEngine::zlib, fastest_inflate()}) {
    int fd = ::open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0, path);
    std::unique_ptr<Inflate> plain = open_inflate(fd, engine);
    Read want = read_all(*plain, step);
    plain.reset();
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0, path);
    Read got;
    {
      ParallelInflate threaded(fd, engine, 3);
      got = read_all(threaded, step);
    }
    ::close(fd);
    const std::string with = engine == InflateEngine::zlib ? "zlib" : "the fastest engine";
    // Before damage ISA-L hands out as much as the sizes it is asked for let
    // it (the reading in turn past the first member it cannot take runs a
    // few blocks ahead): the bytes of one reading then start the other's.
    bool same = got.bytes == want.bytes;
    if (!same && want.end < 0 && engine != InflateEngine::zlib) {
      size_t n = std::min(got.bytes.size(), want.bytes.size());
      same = got.bytes.compare(0, n, want.bytes, 0, n) == 0;
    }
    FUZZ_CHECK(same, with + ", reads of " + std::to_string(step) + ": " +
                         std::to_string(got.bytes.size()) + " bytes against " +
                         std::to_string(want.bytes.size()));
    FUZZ_CHECK(got.end == want.end && got.fault == want.fault && got.error == want.error,
               with + ": ended " + std::to_string(got.end) + " (" + got.error + ") against " +
                   std::to_string(want.end) + " (" + want.error + ")");
  }
  return 0;
}
