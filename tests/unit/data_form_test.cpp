// The form a file's name calls for: the sorvex forms by their endings alone,
// as sorvex's loader tells them, and the LIBSVM endings of an output.
#include <gtest/gtest.h>

#include <string>

#include "data_form.h"

using namespace sorvex;

namespace {

TEST(DataForm, NamesTellTheForm) {
  struct Row {
    std::string name;
    DataForm input;   // data_form()
    bool output_ok;   // output_form()'s verdict
    bool output_gz;
  } rows[] = {
      {"a.dat.gz", DataForm::dat, true, true},
      {".dat.gz", DataForm::dat, true, true},
      {"dir.bin.gz/a.bin.gz", DataForm::bin, true, true},
      {"a.dat", DataForm::libsvm, false, false},
      {"a.dat.gz.svm", DataForm::libsvm, true, false},
      {"dat.gz", DataForm::libsvm, false, true},
      {"a.bin.GZ", DataForm::libsvm, false, false},
      {"a.svm", DataForm::libsvm, true, false},
      {"a.libsvm.gz", DataForm::libsvm, true, true},
      {"a.txt.gz", DataForm::libsvm, true, true},
      {".gz", DataForm::libsvm, false, true},
      {"a.svm.gz.gz", DataForm::libsvm, false, true},
      {"svm", DataForm::libsvm, false, false},
      {"", DataForm::libsvm, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("'" + r.name + "'");
    EXPECT_EQ(data_form(r.name), r.input);
    EXPECT_EQ(names_sorvex_form(r.name), r.input != DataForm::libsvm);
    DataForm form = DataForm::bin;
    bool gz = !r.output_gz;
    EXPECT_EQ(output_form(r.name, form, gz), r.output_ok);
    EXPECT_EQ(form, r.input);
    EXPECT_EQ(gz, r.output_gz);
  }
}

}  // namespace
