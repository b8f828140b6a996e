// Standard streams over gzip files: igzstream reads a gzip (or plain) file with
// the usual istream operations, ogzstream writes a new gzip file. Failures show
// only in the stream state; a failed open or close adds badbit.
#ifndef SORVEX_GZSTREAM_H
#define SORVEX_GZSTREAM_H

#include <zlib.h>

#include <iostream>

class gzstreambuf : public std::streambuf {
  static const int bufferSize = 303;
  gzFile file;
  // Get area when reading: bytes 0-3 keep put-back characters, bytes 4-302
  // receive each refill. Put area when writing: bytes 0-301, with byte 302
  // left free for the character that overflows.
  char buffer[bufferSize];
  char opened;
  int mode;

  int flush_buffer();

 public:
  gzstreambuf();
  ~gzstreambuf() override;
  // Returns 1 while a file is open, else 0.
  int is_open() { return opened; }
  // Opens name for reading (in) or writing (out), never both; returns this,
  // or null if already open, app or ate is given, or gzopen fails.
  gzstreambuf *open(const char *name, int open_mode);
  // Hands pending output to the compressor and finishes the file; returns
  // this, or null if nothing was open or finishing the file failed.
  gzstreambuf *close();

  // Hands pending output to the compressor; returns -1 if it refuses it.
  int sync() override;
  // Refills the get area from the file, keeping up to 4 put-back characters.
  int underflow() override;
  // Stores c after the full put area and hands all of it to the compressor.
  int overflow(int c = EOF) override;
};

class gzstreambase : virtual public std::ios {
 protected:
  gzstreambuf buf;

 public:
  gzstreambase();
  // Opens name as open does.
  gzstreambase(const char *name, int open_mode);
  // Closes the file; a failure here goes unreported.
  virtual ~gzstreambase();
  // Opens name in open_mode; adds badbit on failure.
  void open(const char *name, int open_mode);
  // Closes an open file; adds badbit if finishing it failed.
  void close();
  gzstreambuf *rdbuf() { return &buf; }
};

class igzstream : public gzstreambase, public std::istream {
 public:
  igzstream() : std::istream(&buf) {}
  // Opens name for reading.
  igzstream(const char *name, int open_mode = std::ios::in);
  gzstreambuf *rdbuf() { return gzstreambase::rdbuf(); }
  // Opens name for reading; adds badbit on failure.
  void open(const char *name, int open_mode = std::ios::in) {
    gzstreambase::open(name, open_mode);
  }
};

class ogzstream : public gzstreambase, public std::ostream {
 public:
  ogzstream() : std::ostream(&buf) {}
  // Creates name, or empties it, for writing.
  ogzstream(const char *name, int open_mode = std::ios::out);
  gzstreambuf *rdbuf() { return gzstreambase::rdbuf(); }
  // Creates name, or empties it, for writing; adds badbit on failure.
  void open(const char *name, int open_mode = std::ios::out) {
    gzstreambase::open(name, open_mode);
  }
};

#endif
