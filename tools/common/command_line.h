// The companions' command-line rule and the scanner of sorvex-convert and
// sorvex-gendata: --name (a flag), --name value or --name=value, any number of
// leading dashes alike, -h/-help/--help, and "--" before dashed file names.
#ifndef SORVEX_COMMAND_LINE_H
#define SORVEX_COMMAND_LINE_H

#include <functional>
#include <string>
#include <vector>

#include "failure.h"

namespace sorvex {

struct CommandLine {
  struct Option {
    std::string name;   // as "--max"
    std::string value;  // empty for a flag
  };
  // Where the reading stopped: at the end, or at --help or --version, after
  // which nothing is read.
  enum Stop { end, help, version };

  std::vector<std::string> files;
  Stop stop = end;
};

// The rule of the four companions' options: an argument that starts with a
// dash and holds more is an option, and any number of leading dashes names the
// same one (-shuffle is --shuffle, ---lambda is --lambda). Returns its name
// spelled with two dashes, value and all ("--max=5" for "-max=5"); "" for a
// file name. Dashes alone ("--", "---") come back as they are.
std::string option_name(const std::string &arg);

// What an option named as option_name() gives it asks for ahead of all the
// rest: help for --h and --help, version for --version, end for any other.
CommandLine::Stop stop_option(const std::string &name);

// Reads argv[1..argc) in order by the option names a program takes: flags,
// which take no value, and valued ones. Hands each option to take as it is
// met under its two-dash name, and gathers the file names in cl. Returns the first failure: take's,
// or a usage failure for an unknown option or a value missing at the end.
Failure scan_command_line(int argc, char **argv, const std::vector<std::string> &flags,
                          const std::vector<std::string> &valued,
                          const std::function<Failure(const CommandLine::Option &)> &take,
                          CommandLine &cl);

}  // namespace sorvex

#endif
