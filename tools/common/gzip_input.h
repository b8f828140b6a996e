// An input file read as it stands or, when it starts with the gzip magic,
// decompressed one member after another; data after a member that starts no
// other member is an error, where zlib's gzread would stop there quietly.
#ifndef SORVEX_GZIP_INPUT_H
#define SORVEX_GZIP_INPUT_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class GzipInput {
 public:
  enum class Status {
    more,           // nothing has stopped the reading yet
    end,            // a clean end: the file, or its last gzip member, is read whole
    read_error,     // the system failed a read
    bad_data,       // the gzip data is damaged (zlib's reason)
    cut_short,      // the file ends inside a gzip member
    trailing_data,  // a gzip member is followed by bytes that start no other member
  };

  // Reads the file in blocks of buffer_bytes.
  explicit GzipInput(size_t buffer_bytes = size_t{1} << 17);
  ~GzipInput();
  GzipInput(const GzipInput &) = delete;
  GzipInput &operator=(const GzipInput &) = delete;

  // Opens path; returns false with errno set.
  bool open(const std::string &path);
  // Reads up to n (> 0) bytes into p and returns how many. It returns 0 only
  // once the status is no longer `more`; the bytes decompressed before a
  // failure are all returned first. Throws std::bad_alloc when zlib runs out
  // of memory.
  size_t read(char *p, size_t n);

  Status status() const { return status_; }
  // Why the reading failed, without the file's name: the system's reason,
  // zlib's, "unexpected end of file", or where the trailing data starts;
  // empty otherwise.
  const std::string &reason() const { return reason_; }

 private:
  bool fill();  // more bytes into the buffer; false at the end or on a read error
  size_t held() const { return len_ - pos_; }
  size_t fail(Status s, std::string reason);

  size_t size_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t pos_ = 0, len_ = 0;  // the bytes of buf_ not yet used
  uint64_t consumed_ = 0;     // bytes of the file before buf_ + pos_
  int fd_ = -1;
  bool eof_ = false;
  enum class Form { unknown, plain, gzip } form_ = Form::unknown;
  bool member_ended_ = false;  // a gzip member ended: what follows must be another
  bool zlib_ready_ = false;
  z_stream z_{};
  Status status_ = Status::more;
  std::string reason_;
};

#endif
