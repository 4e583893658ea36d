#include "internal/foundation/fs.h"

#include <system_error>

namespace kiv {

std::string resolveSymlinksOrAsGiven(std::string_view path) {
  Result<std::string> resolved = resolveSymlinks(path);
  return resolved.ok() ? resolved.value() : std::string(path);
}

bool isExistingNonDirectory(std::string_view path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(pathFromUtf8(path), ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace kiv
