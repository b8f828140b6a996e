// Bytes of an input made safe to quote in a message: a NUL would cut the
// message short and an escape sequence would reach the terminal. Every message
// of the companions that quotes a user's text quotes it through these.
#ifndef SORVEX_PRINTABLE_H
#define SORVEX_PRINTABLE_H

#include <cstddef>
#include <string>

namespace sorvex {

// Returns the n bytes at p with each byte outside printable ASCII written as
// \xHH and each backslash doubled.
std::string printable(const char *p, size_t n);
inline std::string printable(const std::string &s) { return printable(s.data(), s.size()); }

// Returns printable() of at most the first `most` of the n bytes at p,
// followed by "..." when it leaves some out: a token or a line quoted from a
// file, whose length the file decides.
std::string printable_cut(const char *p, size_t n, size_t most = 40);

}  // namespace sorvex

#endif
