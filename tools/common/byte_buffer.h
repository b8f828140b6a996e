// A growable byte buffer written through raw pointers: room(n) hands out space
// at the end, commit(end) takes what was written there. Unlike std::string it
// does not zero the room it hands out.
#ifndef SORVEX_BYTE_BUFFER_H
#define SORVEX_BYTE_BUFFER_H

#include <cstddef>
#include <memory>

namespace sorvex {

class ByteBuffer {
  std::unique_ptr<char[]> mem;
  size_t len = 0, cap = 0;

  void grow(size_t n);

 public:
  char *data() { return mem.get(); }
  const char *data() const { return mem.get(); }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  void clear() { len = 0; }
  // Returns room for n more bytes at the end; commit() then sets the size.
  char *room(size_t n) {
    if (cap - len < n) grow(n);
    return mem.get() + len;
  }
  // Sets the size to end the bytes written from data() on.
  void commit(char *end) { len = static_cast<size_t>(end - mem.get()); }
  void append(const char *p, size_t n);
};

}  // namespace sorvex

#endif
