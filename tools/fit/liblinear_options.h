// LIBLINEAR's train options that sorvex-fit does not take, each named with
// what sorvex-fit does instead, and its -wi, the weight of label i.
#ifndef SORVEX_LIBLINEAR_OPTIONS_H
#define SORVEX_LIBLINEAR_OPTIONS_H

#include <string>

namespace sorvex {

// For an option name without dashes ("s", "B"): what sorvex-fit offers in
// its place or why it has none; null for a name LIBLINEAR's train does not
// know or sorvex-fit takes as it is.
const char *liblinear_equivalent(const std::string &name);

// For LIBLINEAR's "wi" ("w1", "w-1"): true, with label the text after the w;
// false for any other name.
bool liblinear_weight(const std::string &name, std::string &label);

}  // namespace sorvex

#endif
