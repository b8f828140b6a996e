// The compression a data file is in, told by its first bytes (never by its
// name), and the readers of bzip2, xz and zstd files that sit beside the gzip
// ones: each hands out the file's decoded bytes as an Inflate does.
#ifndef SORVEX_COMPRESSION_H
#define SORVEX_COMPRESSION_H

#include <memory>
#include <string>

#include "inflate.h"

namespace sorvex {

// gzip_or_plain: what open_inflate() and ParallelInflate read.
enum class Compression { gzip_or_plain, bzip2, xz, zstd };

// Looks at the first bytes of the open descriptor fd without taking them: a
// regular file or device is read at offset 0, a pipe is peeked at. Anything
// that starts no bzip2, xz or zstd data (an unreadable file too) is
// gzip_or_plain, whose reader then tells what it finds.
Compression sniff_compression(int fd);

// "gzip", "bzip2", "xz", "zstd", as messages name the data.
const char *compression_name(Compression c);

// Reads the open descriptor fd (at its start, not closed here) in the
// compression c, which is not gzip_or_plain. With threads > 1 the decoding
// runs ahead on threads of its own, on several where the file is made of
// parts that decode apart (the blocks of a bzip2 or multi-block xz file);
// the bytes, faults and words are the same on any number of threads.
// Damage is named with the offset in the file where it was found:
//   damaged:       "<name> data is damaged at offset N (<reason>)"
//   cut_short:     "the file ends at offset N"
//   trailing_data: "data at offset N, after the end of the <name> data, is
//                   not a <name> stream" ("a zstd frame" for zstd)
std::unique_ptr<Inflate> open_decompressor(int fd, Compression c, unsigned threads);

// Reads fd in the compression c, whichever it is: gzip or plain by the
// fastest inflate, its sized members on up to `threads` threads; the others
// by open_decompressor.
std::unique_ptr<Inflate> open_input(int fd, Compression c, unsigned threads);

std::unique_ptr<Inflate> open_bzip2(int fd, unsigned threads);
std::unique_ptr<Inflate> open_xz(int fd, unsigned threads);
std::unique_ptr<Inflate> open_zstd(int fd, unsigned threads);

// The libraries behind them, as --version names them, e.g. "libbz2 1.0.8,
// liblzma 5.4.1, libzstd 1.5.4".
std::string decompressor_libraries();

}  // namespace sorvex

#endif
