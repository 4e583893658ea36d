/*
 * Locates the launcher's state directory: kiv under the user's cache directory or, without one,
 * under a private temporary directory. The location is worked out afresh on each call. Readers
 * stop at checkedStateDirectory, while writers go through stateDirectory, which also creates it.
 */
#include "cmd/kiv-desktop/state/cache_dir.h"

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
  // privateDir stays empty when a cache directory exists, which later skips the check.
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
  return location.dir;
}

Result<std::string> stateDirectory() {
  Result<std::string> dir = checkedStateDirectory();
  if (!dir.ok()) return dir;
  // Runs after the check, so nothing is made inside a refused directory.
  if (Result<void> made = makeDirectories(dir.value()); !made.ok()) return made.error();
  return dir;
}

}  // namespace kiv::desktop
