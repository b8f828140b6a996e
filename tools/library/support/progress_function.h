// The progress function the caller set, for the library's runs to tell.
#ifndef SORVEX_LIBRARY_PROGRESS_FUNCTION_H
#define SORVEX_LIBRARY_PROGRESS_FUNCTION_H

#include "sorvex/progress.h"

namespace sorvex {

// Whether one is set.
bool progress_wanted();
// Tells it p, when one is set; the caller holds it to one thread at a time.
void tell_progress(const Progress &p);

}  // namespace sorvex

#endif
