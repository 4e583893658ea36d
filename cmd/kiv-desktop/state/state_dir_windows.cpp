// The state directory's places on Windows: LocalAppData, else the temporary
// directory, both already the user's own.
#ifndef _WIN32
#error "state_dir_windows.cpp is for Windows builds"
#endif

#include <filesystem>
#include <system_error>

#include "cmd/kiv-desktop/state/state_dir.h"
#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"

namespace kiv::desktop {

std::string userCacheDir() { return getEnvOrEmpty("LocalAppData"); }

// The temporary directory lies in the user's profile, which other users
// cannot write to.
std::string privateTempDir() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string() : pathToUtf8(dir);
}

Result<void> securePrivateDir(const std::string&) { return {}; }

// LocalAppData lies in the user's profile, closed to other users.
Result<void> checkOwnDirectory(const std::string&) { return {}; }

}  // namespace kiv::desktop
