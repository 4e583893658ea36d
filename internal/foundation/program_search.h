// Facts about files as programs: identity for the "is this my own file" test,
// and the search for a program on the search path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv {

/// What a status query says about a file, links followed.
struct fileStatus {
  bool isDirectory = false;
  /// Together the file's identity: device and inode on POSIX, volume serial
  /// number and file index on Windows.
  uint64_t volume = 0;
  uint64_t index = 0;
};

/// The status of the file at `path`, following symbolic links.
Result<fileStatus> statFile(std::string_view path);

/// Whether two statuses are of the same file.
inline bool sameFile(const fileStatus& a, const fileStatus& b) {
  return a.volume == b.volume && a.index == b.index;
}

/// The program `name` found on the search path (PATH; on Windows with PATHEXT
/// and the working directory looked at first). A match reached through a
/// relative entry of PATH is refused, as is one in the working directory that
/// stands alone or is a different file from the search path's match: that is
/// an error, like no match.
Result<std::string> findProgramByName(std::string_view name);

}  // namespace kiv
