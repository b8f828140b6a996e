// The command line of sorvex-convert and sorvex-gendata split into options and
// file names: --name (a flag), --name value or --name=value, -h for --help,
// and "--" before file names that start with a dash.
#ifndef SORVEX_COMMAND_LINE_H
#define SORVEX_COMMAND_LINE_H

#include <functional>
#include <string>
#include <vector>

#include "failure.h"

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

// Reads argv[1..argc) in order by the option names a program takes: flags,
// which take no value, and valued ones. Hands each option to take as it is
// met, and gathers the file names in cl. Returns the first failure: take's,
// or a usage failure for an unknown option or a value missing at the end.
Failure scan_command_line(int argc, char **argv, const std::vector<std::string> &flags,
                          const std::vector<std::string> &valued,
                          const std::function<Failure(const CommandLine::Option &)> &take,
                          CommandLine &cl);

#endif
