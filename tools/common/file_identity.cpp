#include "file_identity.h"

#include <sys/stat.h>

FileIdentity identify(const std::string &path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.known = id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  id.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stat(folder.c_str(), &st) == 0) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool same_file(const FileIdentity &a, const FileIdentity &b) {
  return a.known && b.known && a.exists == b.exists && a.dev == b.dev && a.ino == b.ino &&
         a.name == b.name;
}
