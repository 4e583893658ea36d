// Where the launcher's per-user files live, and the checks that keep them
// this user's own; what differs by system is in state_dir_posix.cpp and
// state_dir_windows.cpp.
#include "cmd/kiv-desktop/state/state_dir.h"

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"

namespace kiv::desktop {
namespace {

struct StateLocation {
  std::string dir;
  /// The private directory `dir` lies in when there is no cache directory;
  /// it is checked before every use.
  std::string privateDir;
};

StateLocation stateLocation() {
  StateLocation location;
  std::string base = userCacheDir();
  if (base.empty()) base = location.privateDir = privateTempDir();
  location.dir = NativePath::join({base, "kiv"});
  return location;
}

}  // namespace

std::string stateDirectoryPath() { return stateLocation().dir; }

Result<std::string> checkedStateDirectory() {
  const StateLocation location = stateLocation();
  if (!location.privateDir.empty()) {
    if (Result<void> secure = securePrivateDir(location.privateDir); !secure.ok()) {
      return secure.error();
    }
  }
  // A link to, or a directory made by, someone else would hand them the PID
  // file that -stop acts on and the locks that hold every launch.
  if (Result<void> own = checkOwnDirectory(location.dir); !own.ok()) return own.error();
  return location.dir;
}

Result<std::string> stateDirectory() {
  Result<std::string> dir = checkedStateDirectory();
  if (!dir.ok()) return dir;
  if (Result<void> made = makeDirectories(dir.value(), DirectoryAccess::owner); !made.ok()) {
    return made.error();
  }
  if (Result<void> own = checkOwnDirectory(dir.value()); !own.ok()) return own.error();
  return dir;
}

}  // namespace kiv::desktop
