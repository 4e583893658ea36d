// The PID file that a launch writes and -stop reads. Portable.
#include "cmd/kiv-desktop/state/pid_file.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "cmd/kiv-desktop/state/state_dir.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

constexpr std::string_view kInvalidContent = "pid 文件内容无效";

// A record is a decimal id and a line feed; anything longer is no record, and
// a file put there that is huge (a sparse gigabyte) must cost nothing to see
// through.
constexpr size_t kRecordLimit = 64;

// The id being written tells writers apart: two launchers that write at once
// write the ids of two different live services.
std::string temporaryName(const std::string& path, int64_t id) {
  return path + ".tmp-" + std::to_string(id);
}

std::string record(int64_t id) { return std::to_string(id) + "\n"; }

// Whether the file was left by a writer of `ownRecord` that could not finish:
// cut to nothing, or holding the start of the record. Neither is a record of
// anyone's (every whole record ends in a line feed), so removing it loses none.
bool isOwnRecordOrPart(std::string_view content, std::string_view ownRecord) {
  return content.size() < ownRecord.size() && ownRecord.starts_with(content);
}

Result<void> removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(pathFromUtf8(path), ec);
  if (ec) return Error("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace

std::string pidFileIn(const std::string& dir) { return NativePath::join({dir, "desktop.pid"}); }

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
  Result<std::string> dir = stateDirectory();
  if (!dir.ok()) return;
  const std::string path = pidFileIn(dir.value());
  const std::string content = record(id);
  const std::string temporary = temporaryName(path, id);
  const Result<void> replaced = replaceFile(path, temporary, content);
  if (replaced.ok() || replaced.error().code() != ErrorCode::notOpened) return;
  // A directory closed to this user can still hold a file open to it. Left
  // alone, the old id would stay there for a stop command to act on;
  // rewritten in place, a reader may at worst catch it half-written. Where
  // the content itself could not be written (a full file system), the old
  // file is left as it was instead of being cut to nothing.
  Result<std::string> old = readFile(path, kRecordLimit);
  if (!old.ok() || writeFile(path, content).ok()) return;
  // The truncation freed the old content's room, so it fits back.
  if (writeFile(path, old.value()).ok()) return;
  Result<std::string> left = readFile(path, kRecordLimit);
  if (left.ok() && isOwnRecordOrPart(left.value(), content)) (void)removeFile(path);
}

Result<int64_t> readPIDFile() {
  Result<std::string> dir = checkedStateDirectory();
  if (!dir.ok()) return dir.error();
  Result<std::string> content = readFile(pidFileIn(dir.value()), kRecordLimit);
  if (!content.ok()) {
    if (content.error().code() == ErrorCode::tooLarge) return Error(std::string(kInvalidContent));
    return content.error();
  }
  return parsePIDFileContent(content.value());
}

// Read and remove are two steps: a launcher that writes in between loses its
// record. Nothing locks the file, and the window is that of one read.
Result<void> removePIDFileIfHolds(int64_t id) {
  Result<std::string> dir = checkedStateDirectory();
  if (!dir.ok()) return dir.error();
  const std::string path = pidFileIn(dir.value());
  Result<std::string> content = readFile(path, kRecordLimit);
  if (!content.ok()) {
    // Too large to be a record, so no one's: left as it is.
    if (content.error().code() == ErrorCode::tooLarge) return {};
    return content.error();
  }
  const Result<int64_t> held = parsePIDFileContent(content.value());
  const bool ours = held.ok() && held.value() == id;
  if (!ours && !isOwnRecordOrPart(content.value(), record(id))) return {};
  return removeFile(path);
}

}  // namespace kiv::desktop
