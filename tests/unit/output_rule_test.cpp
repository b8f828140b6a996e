// The output rule: an output that is an input or another output under any
// name is refused, with the message naming both; other files pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "output_rule.h"
#include "run.h"

using namespace sorvex;

namespace {

// The links and folders are laid out once, then each row is only a pair of path lists over them,
// so the rows share one scratch folder and rely on check_outputs leaving it as it was.
TEST(CheckOutputs, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  std::string d = scratch_dir();
  write_file(d + "/in", "data");
  // A hard link shares the file itself and not its name, so comparing path text, even with links
  // resolved, would not match the two.
  ASSERT_EQ(link((d + "/in").c_str(), (d + "/hard").c_str()), 0);
  ASSERT_EQ(symlink("in", (d + "/soft").c_str()), 0);
  // A link's target is resolved from the folder holding the link and need not exist. Nothing
  // creates sub/new, so this one dangles throughout.
  ASSERT_EQ(symlink("sub/new", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (d + "/folder").c_str()), 0);
  const std::string in = d + "/in";
  auto is_read = [](const std::string &out, const std::string &read) {
    return "'" + out + "' is the file '" + read + "' that is read: an output must be another file";
  };
  // The earlier of the two outputs is named first.
  auto same = [](const std::string &a, const std::string &b) {
    return "'" + a + "' and '" + b + "' are the same file";
  };
  // Messages must repeat each path as the row spells it: output d/./in against input d/in is
  // reported as d/./in, not in a resolved form.
  struct Row {
    const char *name;
    std::vector<std::string> inputs, outputs;
    std::string message;  // "" when the files pass
  } rows[] = {
      {"the same name", {in}, {in}, is_read(in, in)},
      {"./ in the path", {in}, {d + "/./in"}, is_read(d + "/./in", in)},
      {"a hard link", {in}, {d + "/hard"}, is_read(d + "/hard", in)},
      {"a symbolic link to the input", {in}, {d + "/soft"}, is_read(d + "/soft", in)},
      {"an input read through a link", {d + "/soft"}, {in}, is_read(in, d + "/soft")},
      {"the second input",
       {d + "/other", in},
       {d + "/out", d + "/sub/../in"},
       is_read(d + "/sub/../in", in)},
      {"an input that does not exist yet",
       {d + "/none"},
       {d + "/none"},
       is_read(d + "/none", d + "/none")},
      {"two new outputs, one name",
       {in},
       {d + "/a", d + "/b", d + "/sub/../a"},
       same(d + "/a", d + "/sub/../a")},
      {"a new output and a dangling link to it",
       {in},
       {d + "/sub/new", d + "/dangling"},
       same(d + "/sub/new", d + "/dangling")},
      {"a new output through a linked folder",
       {in},
       {d + "/folder/x", d + "/sub/x"},
       same(d + "/folder/x", d + "/sub/x")},
      {"other files", {in, d + "/none"}, {d + "/a", d + "/sub/a", d + "/dangling"}, ""},
      {"a character device, read and written twice", {"/dev/null"}, {"/dev/null", "/dev/null"}, ""},
      // "-": standard input among the inputs, standard output among the outputs.
      {"standard input and standard output", {"-", in}, {"-", d + "/a"}, ""},
      {"standard output twice", {in}, {"-", d + "/a", "-"},
       "'-' is named twice: standard output takes one output"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Failure f = check_outputs(r.inputs, r.outputs);
    EXPECT_EQ(f.msg, r.message);
    // A pass needs status 0 along with the empty message; a refusal needs the usage status.
    EXPECT_EQ(f.status, r.message.empty() ? 0 : exit_status::usage);
  }
  // Nothing was made or changed.
  EXPECT_EQ(names_in(d),
            (std::vector<std::string>{"dangling", "folder", "hard", "in", "soft", "sub"}));
  // The listing above shows only the top folder, so a file made through dangling or folder, such
  // as sub/new or sub/x, would show up only here.
  EXPECT_TRUE(names_in(d + "/sub").empty());
}

}  // namespace
