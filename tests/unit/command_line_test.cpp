// The companions' command-line scanner and message quoting: options taken in
// order as they are met under one spelling whatever their dashes, the first
// failure winning, help and version stopping the reading; quoted text escaped
// and cut.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "printable.h"

using namespace sorvex;

namespace {

struct Scan {
  Failure failure;
  std::vector<std::string> taken;  // "name=value" in the order handed over
  CommandLine cl;
};

// Scans args with the flag -f and the valued option --v; take refuses the
// value "bad".
Scan scan(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  Scan s;
  s.failure = scan_command_line(
      static_cast<int>(argv.size()), argv.data(), {"--f"}, {"--v"},
      [&s](const CommandLine::Option &o) {
        s.taken.push_back(o.name + "=" + o.value);
        return o.value == "bad" ? Failure(exit_status::usage, "refused") : Failure();
      },
      s.cl);
  return s;
}

TEST(CommandLine, ScansInOrderAndStopsAtTheFirstFailure) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> taken;
    std::vector<std::string> files;
    CommandLine::Stop stop;
    std::string failure;  // empty: none
  } rows[] = {
      {{"a", "--f", "--v", "1", "b", "--v=x=y"},
       {"--f=", "--v=1", "--v=x=y"},
       {"a", "b"},
       CommandLine::end,
       ""},
      {{"--v="}, {"--v="}, {}, CommandLine::end, ""},
      {{"-", "--", "--f", "-x"}, {}, {"-", "--f", "-x"}, CommandLine::end, ""},
      {{"--f=1"}, {}, {}, CommandLine::end, "unknown option '--f=1'"},
      {{"--w", "--v", "bad"}, {}, {}, CommandLine::end, "unknown option '--w'"},
      {{"--v", "bad", "--w"}, {"--v=bad"}, {}, CommandLine::end, "refused"},
      {{"a", "--v"}, {}, {"a"}, CommandLine::end, "option --v needs a value"},
      {{"--v", "1", "-h", "--w"}, {"--v=1"}, {}, CommandLine::help, ""},
      {{"--version", "--v"}, {}, {}, CommandLine::version, ""},
      {{"--help=1"}, {}, {}, CommandLine::end, "unknown option '--help=1'"},
      {{"--\x01"}, {}, {}, CommandLine::end, "unknown option '--\\x01'"},
      // Any number of leading dashes names the same option.
      {{"-f", "-v", "1", "---v=2", "-"}, {"--f=", "--v=1", "--v=2"}, {"-"}, CommandLine::end, ""},
      {{"-help", "--w"}, {}, {}, CommandLine::help, ""},
      {{"---h"}, {}, {}, CommandLine::help, ""},
      {{"-version"}, {}, {}, CommandLine::version, ""},
      {{"-x"}, {}, {}, CommandLine::end, "unknown option '-x'"},
      {{"---"}, {}, {}, CommandLine::end, "unknown option '---'"},
      {{"-v"}, {}, {}, CommandLine::end, "option --v needs a value"},
  };
  for (const Row &r : rows) {
    std::string shown;
    for (const std::string &a : r.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Scan s = scan(r.args);
    EXPECT_EQ(s.taken, r.taken);
    EXPECT_EQ(s.cl.files, r.files);
    EXPECT_EQ(s.cl.stop, r.stop);
    EXPECT_EQ(s.failure.msg, r.failure);
    EXPECT_EQ(s.failure.status, r.failure.empty() ? 0 : exit_status::usage);
  }
}

TEST(Printable, EscapesAndCuts) {
  struct Row {
    std::string text;
    size_t most;
    std::string shown;
  } rows[] = {
      {"plain text", 40, "plain text"},
      {std::string("a\0b\\\x7f\xff", 6), 40, "a\\x00b\\\\\\x7f\\xff"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef..."},
      {"\x1b\x1b\x1b", 2, "\\x1b\\x1b..."},
      {"", 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shown);
    EXPECT_EQ(printable_cut(r.text.data(), r.text.size(), r.most), r.shown);
  }
  EXPECT_EQ(printable(std::string("\t\\")), "\\x09\\\\");
}

}  // namespace
