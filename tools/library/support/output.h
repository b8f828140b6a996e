// The library's output streams: each line written to them goes to the print
// function set by the caller, on its channel.
#ifndef SORVEX_LIBRARY_OUTPUT_H
#define SORVEX_LIBRARY_OUTPUT_H

#include <ostream>
#include <string>

namespace sorvex::output {

// Clears the streams' failed state at the start of a call.
void begin();
// The announcements of a run (Channel::note).
std::ostream &notes();
// The training report (Channel::report).
std::ostream &report();
// A warning: one line without its end (Channel::warning).
void warn(const std::string &line);

}  // namespace sorvex::output

#endif
