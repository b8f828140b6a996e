#include "command_line.h"

#include <algorithm>

#include "exit_status.h"
#include "printable.h"

namespace {

bool listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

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
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      cl.stop = arg == "--version" ? CommandLine::version : CommandLine::help;
      return {};
    }
    if (listed(flags, arg)) {
      if (Failure f = take({arg, ""})) return f;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (!listed(valued, name))
      return {exit_status::usage, "unknown option '" + printable(arg) + "'"};
    if (eq == std::string::npos) {
      if (i + 1 >= argc) return {exit_status::usage, "option " + name + " needs a value"};
      value = argv[++i];
    }
    if (Failure f = take({name, value})) return f;
  }
  return {};
}
