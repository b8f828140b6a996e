/*
 * Splits argv into file names, kept in order, and options, each passed to the caller's callback as
 * it is met. Options are first respelled with two dashes, so the lookups compare one spelling.
 * Help, version or the first failure ends the scan early.
 */
#include "command_line.h"

#include <algorithm>

#include "exit_status.h"
#include "printable.h"

namespace sorvex {

namespace {

bool listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string option_name(const std::string &arg) {
  if (arg.size() < 2 || arg[0] != '-') return "";
  size_t dashes = arg.find_first_not_of('-');
  if (dashes == std::string::npos) return arg;
  return "--" + arg.substr(dashes);
}

CommandLine::Stop stop_option(const std::string &name) {
  if (name == "--h" || name == "--help") return CommandLine::help;
  if (name == "--version") return CommandLine::version;
  return CommandLine::end;
}

Failure scan_command_line(int argc, char **argv, const std::vector<std::string> &flags,
                          const std::vector<std::string> &valued,
                          const std::function<Failure(const CommandLine::Option &)> &take,
                          CommandLine &cl) {
  cl = CommandLine();
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      cl.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string spelled = option_name(arg);
    // CommandLine::end is 0, so this holds for help and version alone.
    if (CommandLine::Stop stop = stop_option(spelled)) {
      cl.stop = stop;
      return {};
    }
    // The whole spelling is compared, so a flag written with =value falls through to the valued
    // names.
    if (listed(flags, spelled)) {
      if (Failure f = take({spelled, ""})) return f;
      continue;
    }
    std::string name = spelled, value;
    size_t eq = spelled.find('=');
    if (eq != std::string::npos) {
      name = spelled.substr(0, eq);
      value = spelled.substr(eq + 1);
    }
    if (!listed(valued, name))
      return {exit_status::usage, "unknown option '" + printable(arg) + "'"};
    // Testing eq rather than an empty value lets --max= pass an empty value instead of taking the
    // next argument.
    if (eq == std::string::npos) {
      if (i + 1 >= argc) return {exit_status::usage, "option " + name + " needs a value"};
      // Taken whatever it starts with: --max -5 gives -5.
      value = argv[++i];
    }
    if (Failure f = take({name, value})) return f;
  }
  return {};
}

}  // namespace sorvex
