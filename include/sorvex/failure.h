// How the library reports a failure: a value holding the exit status it calls
// for, the message, and the parameter it concerns (empty: none).
#ifndef SORVEX_PUBLIC_FAILURE_H
#define SORVEX_PUBLIC_FAILURE_H

#include <failure.h>  // Failure, which every library function returns

namespace sorvex {

// A failure's whole text in the library's words: "PARAMETER VALUE: reason"
// when it concerns a parameter, else the reason.
std::string described(const Failure &f);

}  // namespace sorvex

#endif
