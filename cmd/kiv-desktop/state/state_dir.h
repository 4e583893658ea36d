// Where the launcher keeps its per-user files (the PID file, the port locks):
// "kiv" in the user's cache directory or, without one, in a private directory
// of the temporary directory that is checked to be this user's alone.
#pragma once

#include <string>

#include "internal/foundation/error.h"

namespace kiv::desktop {

/// The user's cache directory: LocalAppData on Windows; elsewhere
/// XDG_CACHE_HOME when set and absolute, else HOME/.cache. "" when none.
std::string userCacheDir();

/// The directory to use when there is no cache directory: on POSIX
/// "kiv-<uid>" in the temporary directory (TMPDIR, else /tmp), which only its
/// owner may use (see securePrivateDir); on Windows the temporary directory
/// itself, which is already the user's own.
std::string privateTempDir();

/// Makes sure `dir` (from privateTempDir) belongs to this user alone before
/// anything is put in it or read from it. POSIX: created with mode 0700 when
/// missing; refused when it is a symbolic link, not a directory, owned by
/// someone else or open to group or others. Windows: nothing to check.
Result<void> securePrivateDir(const std::string& dir);

/// Whether `dir`, its links followed, is a directory this user may trust:
/// POSIX: owned by this user and not writable by others (group-writable is
/// common under user-private groups, and allowed). A missing directory
/// passes. Windows: nothing to check.
Result<void> checkOwnDirectory(const std::string& dir);

/// The launcher's directory: userCacheDir()/"kiv", or privateTempDir()/"kiv"
/// when there is no cache directory. Computed on every call; nothing is
/// checked or created.
std::string stateDirectoryPath();

/// The launcher's directory once the private temporary directory it may lie
/// in has passed securePrivateDir, and the directory itself, where it
/// exists, checkOwnDirectory; nothing is created.
Result<std::string> checkedStateDirectory();

/// The launcher's directory, checked, created with its missing parents (those
/// made here with mode 0700), and checked again.
Result<std::string> stateDirectory();

}  // namespace kiv::desktop
