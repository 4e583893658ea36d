/*
 * Picks the launcher's state directory, "kiv" under the user's cache directory or else under a
 * private temporary one. stateDirectory() checks that fallback and creates the directory;
 * stateDirectoryPath() gives the path unchecked.
 */
#include "cmd/kiv-desktop/os/cache_dir.h"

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
  // privateDir stays empty when a cache directory exists, which check() takes as nothing to check.
  if (base.empty()) base = location.privateDir = privateTempDir();
  location.dir = NativePath::join({base, "kiv"});
  return location;
}

Result<void> check(const StateLocation& location) {
  if (location.privateDir.empty()) return {};
  return securePrivateDir(location.privateDir);
}

}  // namespace

std::string stateDirectoryPath() { return stateLocation().dir; }

Result<void> checkStateDirectory() { return check(stateLocation()); }

Result<std::string> stateDirectory() {
  const StateLocation location = stateLocation();
  // Checked before creating, so that nothing is made inside a refused directory.
  if (Result<void> checked = check(location); !checked.ok()) return checked.error();
  if (Result<void> made = makeDirectories(location.dir); !made.ok()) return made.error();
  return location.dir;
}

}  // namespace kiv::desktop
