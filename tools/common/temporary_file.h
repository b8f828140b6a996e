// The temporary beside an output's target: its name, the file made without a
// name where the file system allows, and the sweep of those that processes
// now gone left behind.
#ifndef SORVEX_TEMPORARY_FILE_H
#define SORVEX_TEMPORARY_FILE_H

#include <sys/types.h>

#include <string>

namespace sorvex {

// "<target>.tmp.<pid>[.<attempt>]", the target's last component cut short
// so that the temporary's stays within NAME_MAX.
std::string temp_for(const std::string &target, int attempt);

// The folder a file's name is in: "." for a bare name, "/" at the root.
std::string folder_of(const std::string &file);

// Removes the temporaries of target that processes now gone left behind (a
// process killed by SIGKILL cleans up nothing): regular files of this user
// named as temp_for names them, whose process id names no process.
void remove_stale_temporaries(const std::string &target);

// A file with no name in folder, which vanishes should the process die, or
// -1 where the file system cannot make one or it could not be given a name
// later (no /proc to link it from).
int open_anonymous(const std::string &folder, mode_t mode);

}  // namespace sorvex

#endif
