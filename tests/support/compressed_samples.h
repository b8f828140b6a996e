// bzip2, xz and zstd data for the tests of their readers, made by the
// libraries in the layouts their common writers leave (bzip2 streams, xz of
// sized blocks or of one unsized block, zstd frames).
#ifndef SORVEX_TEST_COMPRESSED_SAMPLES_H
#define SORVEX_TEST_COMPRESSED_SAMPLES_H

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <string>

// One bzip2 stream; level is the block size in 100 kB.
inline std::string bzip2_stream(const std::string &bytes, int level) {
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  unsigned n = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(&out[0], &n, const_cast<char *>(bytes.data()),
                           static_cast<unsigned>(bytes.size()), level, 0, 0);
  out.resize(n);
  return out;
}

// One xz stream: with block_bytes > 0, multi-threaded xz's layout (blocks
// of that size, each header giving its sizes); with 0, one block whose
// header gives none, as single-threaded xz writes it.
inline std::string xz_stream(const std::string &bytes, uint64_t block_bytes) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (block_bytes > 0) {
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block_bytes;
    mt.preset = 1;
    mt.check = LZMA_CHECK_CRC64;
    if (lzma_stream_encoder_mt(&s, &mt) != LZMA_OK) return "";
  } else if (lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC32) != LZMA_OK) {
    return "";
  }
  std::string out(bytes.size() + bytes.size() / 10 + 4096, '\0');
  s.next_in = reinterpret_cast<const uint8_t *>(bytes.data());
  s.avail_in = bytes.size();
  s.next_out = reinterpret_cast<uint8_t *>(&out[0]);
  s.avail_out = out.size();
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

// One zstd frame with its checksum, as the zstd program writes it.
inline std::string zstd_frame(const std::string &bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  out.resize(ZSTD_compress2(c, &out[0], out.size(), bytes.data(), bytes.size()));
  ZSTD_freeCCtx(c);
  return out;
}

// A skippable zstd frame of n bytes.
inline std::string zstd_skippable(size_t n) {
  std::string f("\x50\x2a\x4d\x18", 4);
  for (int k = 0; k < 4; k++) f += static_cast<char>((n >> (8 * k)) & 0xff);
  return f + std::string(n, 'S');
}

#endif
