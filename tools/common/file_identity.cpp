/*
 * Tells whether two paths lead to one file, even before it exists. An existing file is known by
 * its device and inode; one yet to be made, by its folder's device and inode plus its last name
 * component, after final_name() has followed the links.
 */
#include "file_identity.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvex {

std::string final_name(const std::string &path, int &err) {
  std::string name = path;
  err = 0;
  for (int links = 0;; links++) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    if (links == 40) {
      err = ELOOP;
      return name;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(name.c_str(), buf, sizeof buf);
    // readlink cuts a long target silently, so a full buffer counts as too long.
    if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) {
      err = n < 0 ? errno : ENAMETOOLONG;
      return name;
    }
    std::string to(buf, static_cast<size_t>(n));
    size_t slash = name.rfind('/');
    // From 'a/b', a link to 'c' leads to 'a/c', and one to '/c' leads to '/c'.
    name = to[0] == '/' || slash == std::string::npos ? to : name.substr(0, slash + 1) + to;
  }
}

FileIdentity identify(const std::string &path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.known = id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.char_device = S_ISCHR(st.st_mode);
    return id;
  }
  int err = 0;
  std::string file = final_name(path, err);
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  id.name = slash == std::string::npos ? file : file.substr(slash + 1);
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

}  // namespace sorvex
