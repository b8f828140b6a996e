// Bytes of an input made safe to quote in a message: a NUL would cut the
// message short and an escape sequence would reach the terminal.
#ifndef SORVEX_PRINTABLE_H
#define SORVEX_PRINTABLE_H

#include <cstddef>
#include <string>

// Returns the n bytes at p with each byte outside printable ASCII written as
// \xHH and each backslash doubled.
std::string printable(const char *p, size_t n);

#endif
