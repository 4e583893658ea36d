// File-system facts: the running process's own paths and the identity of
// files, with paths as UTF-8 texts on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv {

/// A std::filesystem::path for a UTF-8 path text. (A plain std::string would be
/// read in the ANSI code page on Windows.)
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

/// The UTF-8 text of a std::filesystem::path.
inline std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// The full path of the running executable, as the system reports it.
Result<std::string> executablePath();

/// The path with every symbolic link resolved, absolute, as the file system
/// names the file (which must exist).
Result<std::string> resolveSymlinks(std::string_view path);

/// resolveSymlinks(path), or the path as given when that fails.
std::string resolveSymlinksOrAsGiven(std::string_view path);

/// The current working directory.
Result<std::string> workingDirectory();

/// Whether an entry exists at `path` (links followed) that is not a directory.
bool isExistingNonDirectory(std::string_view path);

/// The cause readFile gives for something at the path that is not a regular
/// file.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

/// No limit for readFile: the whole file, however large.
inline constexpr size_t kWholeFile = static_cast<size_t>(-1);

/// The whole content of the regular file at `path`, opened without waiting (a
/// FIFO there does not block). Errors read "open <path>: <system message>",
/// "read <path>: <system message>", or "open <path>: not a regular file" for
/// a FIFO, a device, a directory or a socket (Windows: anything but a disk
/// file). A file of more than `limit` bytes is not read past the limit and is
/// the error "read <path>: more than <limit> bytes" (ErrorCode::tooLarge).
Result<std::string> readFile(std::string_view path, size_t limit = kWholeFile);

/// readFile's error for the file at `path` holding more than `limit` bytes.
Error tooLargeError(std::string_view path, size_t limit);

/// Writes `content` to the file at `path`, which is created when missing
/// (POSIX: with mode 0644 less the umask) and cut to nothing first. Errors
/// read "open <path>: <system message>" (code ErrorCode::notOpened) or
/// "write <path>: <system message>".
Result<void> writeFile(std::string_view path, std::string_view content);

/// Puts `content` at `path` in one step, so that a reader sees the old
/// content or the new, never a part: it is written to `temporary` (which must
/// lie beside `path`), made readable by all and writable by its owner, and
/// renamed over `path`. On failure `path` is left as it was and `temporary`
/// is gone; where `temporary` could not be created, the error reads
/// "open <temporary>: <system message>" and has the code ErrorCode::notOpened.
Result<void> replaceFile(std::string_view path, std::string_view temporary,
                         std::string_view content);

/// Who may enter a directory that makeDirectories creates.
enum class DirectoryAccess {
  everyone,  ///< POSIX: mode 0755
  owner,     ///< POSIX: mode 0700, for what is the user's alone
};

/// Creates the directory `dir` and its missing parents, outermost first, each
/// with the mode of `access` as far as the file system allows (on Windows,
/// where `access` changes nothing, an absolute path of any length, long paths
/// turned on or not). Succeeds when `dir` then is a directory; the error
/// reads "cannot create <dir>".
Result<void> makeDirectories(std::string_view dir,
                             DirectoryAccess access = DirectoryAccess::everyone);

/// What a status query says about a file, links followed.
struct FileStatus {
  bool isDirectory = false;
  /// Together the file's identity: device and inode on POSIX; on Windows the
  /// volume serial number and the 128-bit file id (its high half in
  /// `indexHigh`), or where the file system gives none the 64-bit file index
  /// (`shortIndex` set), which is not unique on every file system.
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t indexHigh = 0;
  bool shortIndex = false;
};

/// The status of the file at `path`, following symbolic links.
Result<FileStatus> statFile(std::string_view path);

/// Whether two statuses are of the same file.
inline bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.volume == b.volume && a.index == b.index && a.indexHigh == b.indexHigh &&
         a.shortIndex == b.shortIndex;
}

}  // namespace kiv
