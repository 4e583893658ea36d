#include "cmd/kiv-desktop/pid_file.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "cmd/kiv-desktop/os/private_dir.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/scope_guard.h"
#include "internal/foundation/text.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidContent = "pid 文件内容无效";

struct PIDFileLocation {
  std::string path;
  /// The private directory the path lies in when there is no cache
  /// directory; it is checked before every use.
  std::string privateDir;
};

PIDFileLocation pidFileLocation() {
  PIDFileLocation location;
  std::string base = userCacheDir();
  if (base.empty()) base = location.privateDir = privateTempDir();
  location.path = NativePath::join({base, "kiv", "desktop.pid"});
  return location;
}

Result<void> checkLocation(const PIDFileLocation& location) {
  if (location.privateDir.empty()) return {};
  return securePrivateDir(location.privateDir);
}

// Creates `dir` and its missing parents with mode 0755 (what the file system
// allows of it), outermost first.
bool makeDirectories(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it, ec);
    if (ec) return false;
    fs::permissions(*it, fs::perms(0755), ec);
  }
  return fs::is_directory(dir, ec);
}

// The id being written tells writers apart: two launchers that write at once
// write the ids of two different live services.
std::string temporaryName(const std::string& path, int64_t id) {
  return path + ".tmp-" + std::to_string(id);
}

}  // namespace

std::string pidFilePath() { return pidFileLocation().path; }

Result<std::string> stateDirectory() {
  const PIDFileLocation location = pidFileLocation();
  if (Result<void> checked = checkLocation(location); !checked.ok()) return checked.error();
  const std::string dir = NativePath::dir(location.path);
  if (!makeDirectories(pathFromUtf8(dir))) return Error("cannot create " + dir);
  return dir;
}

Result<int64_t> parsePIDFileContent(std::string_view content) {
  std::string_view text = trimSpace(content);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc() ||
      end != text.data() + text.size() || negative || value <= 0) {
    // A negative number is never a process id; "-0" is not one either.
    return Error(std::string(kInvalidContent));
  }
  return value;
}

// The new content goes into a file of its own first and is renamed over the
// old one, so a reader never sees a half-written file and two launchers
// writing at once leave one whole record.
void writePIDFile(int64_t id) {
  const PIDFileLocation location = pidFileLocation();
  if (!checkLocation(location).ok()) return;
  const fs::path file = pathFromUtf8(location.path);
  if (!makeDirectories(file.parent_path())) return;

  const fs::path temporary = pathFromUtf8(temporaryName(location.path, id));
  ScopeGuard removeTemporary([&] {
    std::error_code ec;
    fs::remove(temporary, ec);
  });
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      // A directory closed to this user can still hold a file open to it.
      // Left alone, the old id would stay there for a stop command to act on;
      // rewritten in place, a reader may at worst catch it half-written.
      removeTemporary.dismiss();
      std::ofstream inPlace(file, std::ios::binary | std::ios::trunc);
      inPlace << id << '\n';
      return;
    }
    out << id << '\n';
    out.close();
    if (!out) return;
  }
  std::error_code ec;
  fs::permissions(temporary, fs::perms(0644), ec);
  fs::rename(temporary, file, ec);
  if (!ec) removeTemporary.dismiss();
}

Result<int64_t> readPIDFile() {
  const PIDFileLocation location = pidFileLocation();
  Result<void> checked = checkLocation(location);
  if (!checked.ok()) return checked.error();
  errno = 0;
  std::ifstream in(pathFromUtf8(location.path), std::ios::binary);
  if (!in) return errnoError("open " + location.path, errno != 0 ? errno : ENOENT);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return errnoError("read " + location.path, errno != 0 ? errno : EIO);
  return parsePIDFileContent(content);
}

Result<void> removePIDFile() {
  const PIDFileLocation location = pidFileLocation();
  Result<void> checked = checkLocation(location);
  if (!checked.ok()) return checked;
  std::error_code ec;
  fs::remove(pathFromUtf8(location.path), ec);
  if (ec) return Error("remove " + location.path + ": " + ec.message());
  return {};
}

// Read and remove are two steps: a launcher that writes in between loses its
// record. Nothing locks the file, and the window is that of one read.
Result<void> removePIDFileIfHolds(int64_t id) {
  Result<int64_t> held = readPIDFile();
  if (!held.ok()) return held.error();
  if (held.value() != id) return {};
  return removePIDFile();
}

}  // namespace kiv
