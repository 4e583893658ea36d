// Test helper: the launcher's PID file as the tests look at it, its path and
// its removal, which the launcher itself never needs. For tests linked with
// the launcher's state library; both systems.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "cmd/kiv-desktop/state/pid_file.h"
#include "cmd/kiv-desktop/state/state_dir.h"
#include "internal/foundation/error.h"
#include "internal/foundation/fs.h"

namespace kivtest {

/// The PID file in the launcher's directory (stateDirectoryPath), computed on
/// every call.
inline std::string pidFilePath() {
  return kiv::desktop::pidFileIn(kiv::desktop::stateDirectoryPath());
}

/// Deletes the PID file in the checked state directory (the directory's
/// check failing, that error); a missing file is no error.
inline kiv::Result<void> removePIDFile() {
  kiv::Result<std::string> dir = kiv::desktop::checkedStateDirectory();
  if (!dir.ok()) return dir.error();
  const std::string path = kiv::desktop::pidFileIn(dir.value());
  std::error_code ec;
  std::filesystem::remove(kiv::pathFromUtf8(path), ec);
  if (ec) return kiv::Error("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace kivtest
