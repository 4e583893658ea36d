// The PID file: where a launch records the service's process id so that a
// later stop command can find it. One per user, whatever host and port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv::desktop {

/// The PID file's path in the launcher's state directory `dir`:
/// "desktop.pid" there.
std::string pidFileIn(const std::string& dir);

/// Writes `id` and a line feed, replacing the old file in one step (a
/// temporary file beside it is renamed over it), or, where no file can be
/// made beside it, by rewriting it in place. Best effort: failures are
/// silent, and a write that fails leaves the old file as it was (or, where
/// even that cannot be, no file part-written by it).
void writePIDFile(int64_t id);

/// The process id in the file: the read error, or "pid 文件内容无效" when the
/// content is not a positive decimal number (white space around it allowed).
Result<int64_t> readPIDFile();

/// Deletes the file only while it still holds `id`, or what a write of `id`
/// that failed may have left (nothing, or the start of the record), so that
/// a launcher that ends does not remove the record of another one that wrote
/// after it.
Result<void> removePIDFileIfHolds(int64_t id);

/// The parse rule of readPIDFile, for a file's whole content.
Result<int64_t> parsePIDFileContent(std::string_view content);

}  // namespace kiv::desktop
