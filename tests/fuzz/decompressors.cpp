// Fuzz target: the bzip2, xz and zstd readers on 1 and 3 threads: the same
// bytes, end, fault and words on every file. Byte 0 picks the file: 0 mod 5,
// the rest as it stands; else the rest after four bytes compressed in three
// parts (bzip2 streams, xz streams of small sized blocks or one unsized
// block, zstd frames), then the byte at the offset bytes 1-2 give xored with
// byte 3 (or, for 0, the file cut there). Of such a bzip2 or xz file only the
// data's own first bytes may come out (their blocks go out once checked), and
// one with a flipped byte must not read whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compressed_samples.h"
#include "compression.h"
#include "harness.h"

using namespace sorvex;

namespace {

std::string scratch;

struct Read {
  std::string bytes;
  long end = 0;
  InflateFault fault = InflateFault::none;
  std::string error;
};

Read read_file(const std::string &path, unsigned threads, size_t step) {
  Read r;
  int fd = ::open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, path);
  Compression c = sniff_compression(fd);
  std::unique_ptr<Inflate> in = open_decompressor(fd, c, threads);
  if (in) {
    std::string buf(step, '\0');
    long n;
    while ((n = in->read(&buf[0], step)) > 0) r.bytes.append(buf.data(), static_cast<size_t>(n));
    r.end = n;
    r.fault = in->fault();
    r.error = in->error();
    in.reset();
  } else {
    r.end = -2;  // gzip or plain: not these readers'
  }
  ::close(fd);
  return r;
}

std::string compressed(int kind, const std::string &p) {
  const std::string a = p.substr(0, p.size() / 3), b = p.substr(p.size() / 3, p.size() / 3),
                    c = p.substr(2 * (p.size() / 3));
  switch (kind) {
    case 1:
      return bzip2_stream(a, 1) + bzip2_stream(b, 9) + bzip2_stream(c, 2);
    case 2:
      return xz_stream(a, 64) + std::string(4, '\0') + xz_stream(b + c, 100);
    case 3:
      return xz_stream(a + b, 0) + xz_stream(c, 0);
    default:
      return zstd_frame(a) + zstd_skippable(3) + zstd_frame(b) + zstd_frame(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch = fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t{1} << (2 + (data[0] / 5) % 16);
  const int kind = data[0] % 5;
  std::string file, plain;
  if (kind == 0) {
    file.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  } else {
    if (size < 4) return 0;
    plain.assign(reinterpret_cast<const char *>(data) + 4, size - 4);
    file = compressed(kind, plain);
    FUZZ_CHECK(!file.empty(), "the encoder failed");
    size_t at = (size_t{data[1]} | size_t{data[2]} << 8) % file.size();
    if (data[3] == 0)
      file.resize(at);
    else
      file[at] = static_cast<char>(file[at] ^ data[3]);
  }
  std::string path = scratch + "/input";
  fuzz::write_file(path, file);
  Read one = read_file(path, 1, step), three = read_file(path, 3, step);
  FUZZ_CHECK(one.bytes == three.bytes, std::to_string(one.bytes.size()) + " bytes on one thread, " +
                                           std::to_string(three.bytes.size()) + " on three");
  FUZZ_CHECK(one.end == three.end && one.fault == three.fault && one.error == three.error,
             "one thread ended " + std::to_string(one.end) + " (" + one.error + "), three " +
                 std::to_string(three.end) + " (" + three.error + ")");
  FUZZ_CHECK((one.end == 0 || one.end == -2) == (one.fault == InflateFault::none), one.error);
  if (kind == 1 || kind == 2 || kind == 3) {
    // A file cut where a stream or frame ends reads whole, as the streams
    // before the cut; one with a flipped byte never does.
    if (one.end == 0 && data[3] != 0) FUZZ_CHECK(one.bytes == plain, "a damaged file read whole");
    FUZZ_CHECK(plain.compare(0, one.bytes.size(), one.bytes) == 0,
               "bytes that are not the data's: " + std::to_string(one.bytes.size()));
  }
  return 0;
}
