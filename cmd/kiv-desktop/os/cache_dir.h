// Where the launcher keeps its per-user state, and the checks that keep a
// directory in a shared temporary directory to its owner.
#pragma once

#include <string>

#include "internal/foundation/error.h"

namespace kiv {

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

}  // namespace kiv
