// The portable installation's home beside the executable. Portable.
#include "internal/foundation/kivpath/portable.h"

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"

namespace kiv::kivpath {

std::optional<std::string> portableKivHome() {
  Result<std::string> exe = executablePath();
  if (!exe.ok()) return std::nullopt;
  return portableKivHomeFor(exe.value());
}

std::optional<std::string> portableKivHomeFor(std::string_view executablePath) {
  const std::string exe = resolveSymlinksOrAsGiven(executablePath);
  // Only a plain file counts as the marker: a directory that happens to be
  // called "portable" (a user's folder) must not move the data.
  return findPortableDataDir<NativePath>(
      exe, [](const std::string& marker) { return isExistingNonDirectory(marker); });
}

}  // namespace kiv::kivpath
