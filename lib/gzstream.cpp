#include "gzstream.h"

#include <sys/stat.h>

#include <cstring>

gzstreambuf::gzstreambuf() : file(nullptr), opened(0), mode(0) {
  setp(buffer, buffer + (bufferSize - 1));
  setg(buffer + 4, buffer + 4, buffer + 4);
}

gzstreambuf::~gzstreambuf() { close(); }

gzstreambuf *gzstreambuf::open(const char *name, int open_mode) {
  // A second open must not disturb the file already open, mode included.
  if (is_open()) return nullptr;
  mode = open_mode;
  if ((mode & std::ios::ate) || (mode & std::ios::app)) return nullptr;
  if ((mode & std::ios::in) && (mode & std::ios::out)) return nullptr;
  char fmode[10];
  char *p = fmode;
  if (mode & std::ios::in)
    *p++ = 'r';
  else if (mode & std::ios::out)
    *p++ = 'w';
  // With neither direction the string is just "b", which gzopen refuses.
  *p++ = 'b';
  *p = '\0';
  // A directory opens like a file but reads as if empty; it is no data stream.
  struct stat st;
  if ((mode & std::ios::in) && stat(name, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  file = gzopen(name, fmode);
  if (!file) return nullptr;
  opened = 1;
  // close() leaves the areas as they were; bytes of an earlier file must not
  // be read or written as if they belonged to this one.
  setg(buffer + 4, buffer + 4, buffer + 4);
  setp(buffer, buffer + (bufferSize - 1));
  return this;
}

gzstreambuf *gzstreambuf::close() {
  if (!is_open()) return nullptr;
  sync();
  opened = 0;
  return gzclose(file) == Z_OK ? this : nullptr;
}

int gzstreambuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!(mode & std::ios::in) || !opened) return traits_type::eof();
  int n_putback = static_cast<int>(gptr() - eback());
  if (n_putback > 4) n_putback = 4;
  // After a short refill the last characters may already sit in bytes 0-3.
  std::memmove(buffer + (4 - n_putback), gptr() - n_putback, n_putback);
  int num = gzread(file, buffer + 4, bufferSize - 4);
  if (num <= 0) {
    // The put-back characters have moved; unget and peek must find them there.
    setg(buffer + (4 - n_putback), buffer + 4, buffer + 4);
    return traits_type::eof();
  }
  setg(buffer + (4 - n_putback), buffer + 4, buffer + 4 + num);
  return traits_type::to_int_type(*gptr());
}

int gzstreambuf::flush_buffer() {
  int w = static_cast<int>(pptr() - pbase());
  if (gzwrite(file, pbase(), static_cast<unsigned>(w)) != w) return traits_type::eof();
  pbump(-w);
  return w;
}

int gzstreambuf::overflow(int c) {
  if (!(mode & std::ios::out) || !opened) return traits_type::eof();
  bool stored = !traits_type::eq_int_type(c, traits_type::eof());
  if (stored) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  if (traits_type::eq_int_type(flush_buffer(), traits_type::eof())) {
    // Take c back out: the caller sees it as not written, and a write position
    // past the end of the put area would break the next sputc or sputn.
    if (stored) pbump(-1);
    return traits_type::eof();
  }
  return traits_type::not_eof(c);
}

int gzstreambuf::sync() {
  if (pptr() && pptr() > pbase()) {
    if (traits_type::eq_int_type(flush_buffer(), traits_type::eof())) return -1;
  }
  return 0;
}

gzstreambase::gzstreambase() { init(&buf); }

gzstreambase::gzstreambase(const char *name, int open_mode) {
  init(&buf);
  open(name, open_mode);
}

// A failed close can only mark the state of an object that is going away, so
// it is dropped here; callers who care call close() first and look at bad().
gzstreambase::~gzstreambase() { buf.close(); }

void gzstreambase::open(const char *name, int open_mode) {
  if (!buf.open(name, open_mode)) setstate(std::ios::badbit);
}

void gzstreambase::close() {
  if (buf.is_open()) {
    if (!buf.close()) setstate(std::ios::badbit);
  }
}

// The istream and ostream constructors run init(&buf) again, which resets the
// state, so a failed open in gzstreambase's constructor has to be marked anew.
igzstream::igzstream(const char *name, int open_mode)
    : gzstreambase(name, open_mode), std::istream(&buf) {
  if (!buf.is_open()) setstate(std::ios::badbit);
}

ogzstream::ogzstream(const char *name, int open_mode)
    : gzstreambase(name, open_mode), std::ostream(&buf) {
  if (!buf.is_open()) setstate(std::ios::badbit);
}
