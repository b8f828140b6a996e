// A number as the shortest text that reads back as exactly it, as the model
// file writes its numbers.
#ifndef SORVEX_SHORTEST_NUMBER_H
#define SORVEX_SHORTEST_NUMBER_H

#include <charconv>
#include <string>

namespace sorvex {

// Appends the shortest text that reads back as exactly v.
template <class T>
void put_number(std::string &out, T v) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace sorvex

#endif
