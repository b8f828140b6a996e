// The form of a data file as its name tells it: .dat.gz is sorvex text,
// .bin.gz sorvex binary, as sorvex's loader decides; any other name is LIBSVM
// text, and an output's name also says whether its LIBSVM text is gzip.
#ifndef SORVEX_DATA_FORM_H
#define SORVEX_DATA_FORM_H

#include <string>

namespace sorvex {

enum class DataForm { libsvm, dat, bin };

// Returns the form of a file to read: dat for a name ending in .dat.gz, bin
// for .bin.gz, libsvm for any other.
DataForm data_form(const std::string &name);

// Returns whether name ends in .dat.gz or .bin.gz, the names of the sorvex
// forms.
bool names_sorvex_form(const std::string &name);

// Sets the form of a file to write from its name: the sorvex forms as
// data_form() tells them, always gzip; LIBSVM text for a name ending in .svm,
// .libsvm or .txt, each optionally followed by .gz, gzip with it. Returns
// false for any other name, with form libsvm and gz as the ending says.
bool output_form(const std::string &name, DataForm &form, bool &gz);

}  // namespace sorvex

#endif
