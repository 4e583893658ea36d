// Test helper: the directory the launcher finds its service from, as the
// discovery tests and their stand-in launcher report it. Both systems.
#pragma once

#include <string>

#include "internal/foundation/error.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"

namespace kivtest {

/// The directory of the running executable with symbolic links in its path
/// resolved (the unresolved path when resolving fails), as findKiv takes it.
/// The error is that of determining the executable's path.
inline kiv::Result<std::string> executableDir() {
  kiv::Result<std::string> exe = kiv::executablePath();
  if (!exe.ok()) return exe.error();
  return kiv::NativePath::dir(kiv::resolveSymlinksOrAsGiven(exe.value()));
}

}  // namespace kivtest
