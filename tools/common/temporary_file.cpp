#include "temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sorvex {

// "<target>.tmp.<pid>[.<attempt>]", the target's last component cut short
// so that the temporary's stays within NAME_MAX.
std::string temp_for(const std::string &target, int attempt) {
  std::string suffix = ".tmp." + std::to_string(getpid());
  if (attempt) suffix += "." + std::to_string(attempt);
  size_t base = target.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t keep = target.size();
  if (keep - base + suffix.size() > NAME_MAX) keep = base + (NAME_MAX - suffix.size());
  return target.substr(0, keep) + suffix;
}

std::string folder_of(const std::string &file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// Removes the temporaries of target that processes now gone left behind (a
// process killed by SIGKILL cleans up nothing): regular files of this user
// named as temp_for names them, whose process id names no process.
void remove_stale_temporaries(const std::string &target) {
  const std::string folder = folder_of(target);
  size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  while (struct dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    size_t tmp = name.rfind(".tmp.");
    // The target's name, or as much of it as NAME_MAX left room for.
    if (tmp == std::string::npos || base.compare(0, tmp, name, 0, tmp) != 0 ||
        (tmp != base.size() && name.size() != NAME_MAX))
      continue;
    const char *p = name.c_str() + tmp + 5;
    char *end = nullptr;
    errno = 0;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *p < '0' || *p > '9' || errno || pid <= 0 || pid > INT_MAX) continue;
    if (*end == '.') {
      const char *attempt = end + 1;
      std::strtol(attempt, &end, 10);
      if (end == attempt || *attempt < '0' || *attempt > '9') continue;
    }
    if (*end != '\0' || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlink(path.c_str());
  }
  closedir(dir);
}

// A file with no name in folder, which vanishes should the process die, or
// -1 where the file system cannot make one or it could not be given a name
// later (no /proc to link it from).
int open_anonymous(const std::string &folder, mode_t mode) {
#ifdef O_TMPFILE
  int fd;
  do fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) return fd;
  ::close(fd);
#else
  (void)folder;
  (void)mode;
#endif
  return -1;
}

}  // namespace sorvex
