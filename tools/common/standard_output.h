// Standard output with its failures told: a full disk, a closed pipe or a
// closed descriptor makes the companion that wrote to it say so and fail,
// instead of the text being lost without a word or SIGPIPE ending the process.
#ifndef SORVEX_STANDARD_OUTPUT_H
#define SORVEX_STANDARD_OUTPUT_H

#include <string>

namespace sorvex {

// Makes the process ignore SIGPIPE, so that a write to a pipe or FIFO whose
// reader has gone fails with EPIPE, which the program reports. Called first
// in main: remove_temporaries_on_signals() then leaves SIGPIPE ignored.
void fail_writes_to_closed_pipes();

// Flushes what the program wrote to std::cout and stdout; returns false with
// the system's reason when any of it did not go out.
bool flush_standard_output(std::string &reason);

// Writes text to std::cout and flushes it, as flush_standard_output() does;
// the reason is that of the first write that failed, also when text is
// larger than the stream's buffer and so went out in a write of its own.
bool write_standard_output(const std::string &text, std::string &reason);

}  // namespace sorvex

#endif
