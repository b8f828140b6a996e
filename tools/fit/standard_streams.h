// The standard streams as a fit program's output, for the mains of
// sorvex-fit and sorvex-fit-mpi, which own them: the library writes none.
#ifndef SORVEX_STANDARD_STREAMS_H
#define SORVEX_STANDARD_STREAMS_H

#include <iostream>
#include <string>

#include "fit_program.h"

namespace sorvex {

// The report on standard output, each piece flushed so that its state tells
// a full disk or a closed pipe; messages on standard error.
inline ProgramOutput standard_streams() {
  return {[](const std::string &text) {
            std::cout << text << std::flush;
            return static_cast<bool>(std::cout);
          },
          [](const std::string &line) { std::cerr << line << std::endl; }};
}

}  // namespace sorvex

#endif
