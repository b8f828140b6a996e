/*
 * Compares files by identity rather than by spelling, and returns at the first clash. Each output
 * is checked in order, first against the inputs and then against the outputs before it, so one
 * that clashes with both is reported as an input. Standard streams and character devices leave the
 * loop early.
 */
#include "output_rule.h"

#include "exit_status.h"
#include "file_identity.h"
#include "file_kind.h"
#include "printable.h"

namespace sorvex {

Failure check_outputs(const std::vector<std::string> &inputs,
                      const std::vector<std::string> &outputs) {
  std::vector<FileIdentity> in, out;
  for (const std::string &f : inputs) in.push_back(identify(f));
  for (const std::string &f : outputs) out.push_back(identify(f));
  for (size_t j = 0; j < out.size(); j++) {
    // "-" is standard output, which no file name read stands for (an input
    // "-" is standard input); it may take one output.
    if (names_standard_stream(outputs[j])) {
      for (size_t k = 0; k < j; k++)
        if (names_standard_stream(outputs[k]))
          return {exit_status::usage, "'-' is named twice: standard output takes one output"};
      continue;
    }
    // Skipped as an output here, so the same device given twice passes both loops below.
    if (out[j].char_device) continue;
    for (size_t i = 0; i < in.size(); i++)
      if (!names_standard_stream(inputs[i]) && same_file(out[j], in[i]))
        return {exit_status::usage, "'" + printable(outputs[j]) + "' is the file '" +
                                        printable(inputs[i]) +
                                        "' that is read: an output must be another file"};
    // Looking only at earlier outputs tests each pair once and keeps an output from matching
    // itself.
    for (size_t k = 0; k < j; k++)
      if (!names_standard_stream(outputs[k]) && same_file(out[j], out[k]))
        return {exit_status::usage, "'" + printable(outputs[k]) + "' and '" +
                                        printable(outputs[j]) + "' are the same file"};
  }
  return {};
}

}  // namespace sorvex
