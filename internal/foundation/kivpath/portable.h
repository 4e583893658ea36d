// The portable installation: a file named "portable" beside the executable, or
// one level up, moves the service's home directory into "data" there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::kivpath {

/// The data directory of a portable installation of the running executable;
/// nothing when its path is unknown or there is no marker.
std::optional<std::string> portableKivHome();

/// The data directory of a portable installation of the executable at
/// `executablePath` (symbolic links resolved first, when they can be).
std::optional<std::string> portableKivHomeFor(std::string_view executablePath);

/// The lookup without the file system: the directory D of `executablePath` and
/// then D's directory are tried, and the first whose "portable" entry
/// `isMarkerFile` accepts gives that directory / "data". Paths use `Rules`.
template <class Rules, class IsMarkerFile>
std::optional<std::string> findPortableDataDir(std::string_view executablePath,
                                               IsMarkerFile isMarkerFile) {
  const std::string exeDir = Rules::dir(executablePath);
  const std::string parentDir = Rules::dir(exeDir);
  for (const std::string& dir : {exeDir, parentDir}) {
    if (isMarkerFile(Rules::join({dir, "portable"}))) return Rules::join({dir, "data"});
  }
  return std::nullopt;
}

}  // namespace kiv::kivpath
