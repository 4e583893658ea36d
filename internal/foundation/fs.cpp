// File helpers that need no OS call of their own. Portable.
#include "internal/foundation/fs.h"

#include <system_error>
#include <vector>

#include "internal/foundation/scope_guard.h"

namespace kiv {

// A failed resolution is no error here: its cause is dropped and the caller gets its own text back
// unchanged, not cleaned or made absolute.
std::string resolveSymlinksOrAsGiven(std::string_view path) {
  Result<std::string> resolved = resolveSymlinks(path);
  return resolved.ok() ? resolved.value() : std::string(path);
}

Error tooLargeError(std::string_view path, size_t limit) {
  return Error("read " + std::string(path) + ": more than " + std::to_string(limit) + " bytes",
               ErrorCode::tooLarge);
}

bool isExistingNonDirectory(std::string_view path) {
  std::error_code ec;
  // status follows links, so a dangling link counts as missing and gives false.
  const std::filesystem::file_status st = std::filesystem::status(pathFromUtf8(path), ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

Result<void> replaceFile(std::string_view path, std::string_view temporary,
                         std::string_view content) {
  namespace fs = std::filesystem;
  const fs::path from = pathFromUtf8(temporary);
  // Armed before the write, so a failed write and a failed rename both remove the temporary; only
  // a completed rename dismisses it.
  ScopeGuard removeTemporary([&] {
    std::error_code ec;
    fs::remove(from, ec);
  });
  if (Result<void> written = writeFile(temporary, content); !written.ok()) return written;
  std::error_code ec;
  fs::permissions(from, fs::perms(0644), ec);
  // rename sets ec afresh, so the check below judges the rename alone, not the permissions call
  // before it.
  fs::rename(from, pathFromUtf8(path), ec);
  if (ec) return Error("rename " + std::string(temporary) + ": " + ec.message());
  removeTemporary.dismiss();
  return {};
}

}  // namespace kiv
