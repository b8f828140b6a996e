// Which file a name stands for, so that a companion can refuse an output that
// is an input under another name, through a link, or given twice.
#ifndef SORVEX_FILE_IDENTITY_H
#define SORVEX_FILE_IDENTITY_H

#include <sys/types.h>

#include <string>

namespace sorvex {

struct FileIdentity {
  bool known = false;   // false when neither the file nor its folder exists
  bool exists = false;  // the file itself, else the folder it would be made in
  bool char_device = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // the last component, for a file that does not exist
};

// Returns the file at path (a link followed), or where it would be made: for
// a dangling link, where the file it names would be.
FileIdentity identify(const std::string &path);
// Whether two identities are known to be the same file.
bool same_file(const FileIdentity &a, const FileIdentity &b);

// Returns the name that the symbolic links at path end at (path itself when it
// is no link), which need not exist; a link's relative contents are taken
// from its own folder. err is 0, or ELOOP past 40 links, or readlink's errno.
std::string final_name(const std::string &path, int &err);

}  // namespace sorvex

#endif
