// Finding the service program (kiv) beside the launcher or on the search path.
// Portable.
#include "cmd/kiv-desktop/service/discovery.h"

#include <optional>

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"

namespace kiv::desktop {

std::vector<std::string> kivCandidates(std::string_view dir) {
  return {
      NativePath::join({dir, "kiv.exe"}),
      NativePath::join({dir, "kiv"}),
      NativePath::join({dir, "bin", "kiv.exe"}),
      NativePath::join({dir, "bin", "kiv"}),
      NativePath::join({dir, "..", "Resources", "bin", "kiv.exe"}),
      NativePath::join({dir, "..", "Resources", "bin", "kiv"}),
  };
}

Result<std::string> findKivFrom(const Result<std::string>& executablePath) {
  if (executablePath.ok()) {
    const std::string self = resolveSymlinksOrAsGiven(executablePath.value());
    // Without the launcher's own identity nothing can be recognised as the
    // launcher, and every candidate is taken as it is.
    std::optional<FileStatus> selfStatus;
    if (Result<FileStatus> st = statFile(self); st.ok()) selfStatus = st.value();
    for (const std::string& candidate : kivCandidates(NativePath::dir(self))) {
      Result<FileStatus> st = statFile(candidate);
      if (!st.ok() || st.value().isDirectory) continue;
      // A launcher installed as kiv.exe (or linked to from a candidate's
      // place) must not start itself as its own service.
      if (selfStatus && sameFile(st.value(), *selfStatus)) continue;
      return candidate;
    }
  }
  if (Result<std::string> found = findProgramByName("kiv"); found.ok()) return found;
  return Error(std::string(kKivNotFound));
}

Result<std::string> findKiv() { return findKivFrom(executablePath()); }

}  // namespace kiv::desktop
