// guardianCommandLine on Linux: a process's guardian found through /proc.
#ifdef _WIN32
#error "service_origin_linux.cpp is for Linux builds"
#endif

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/kiv-desktop/service/service_origin.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/other_process.h"
#include "internal/foundation/process.h"

namespace kiv::desktop {
namespace {

// The kernel's own texts are small; the limits only keep a read bounded.
constexpr size_t kStatusLimit = 64 * 1024;
constexpr size_t kCommLimit = 64;

struct ProcessFacts {
  int64_t parent = 0;
  int64_t effectiveUser = -1;
};

// The number that starts `text` after its leading tabs and spaces.
std::optional<int64_t> leadingNumber(std::string_view text) {
  const size_t at = text.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// PPid and the effective user (the second of the Uid line's four ids) from
// /proc/<pid>/status.
std::optional<ProcessFacts> factsOf(int64_t pid) {
  Result<std::string> status = readFile("/proc/" + std::to_string(pid) + "/status", kStatusLimit);
  if (!status.ok()) return std::nullopt;
  std::optional<int64_t> parent, user;
  std::string_view rest = status.value();
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("PPid:")) {
      parent = leadingNumber(line.substr(5));
    } else if (line.starts_with("Uid:")) {
      line.remove_prefix(4);
      const size_t first = line.find_first_not_of(" \t");
      const size_t gap = first == std::string_view::npos ? first : line.find_first_of(" \t", first);
      if (gap != std::string_view::npos) user = leadingNumber(line.substr(gap));
    }
  }
  if (!parent || !user) return std::nullopt;
  return ProcessFacts{*parent, *user};
}

// The executable's file through the kernel's link, which names it even once
// it was deleted or replaced on disk.
std::optional<std::pair<dev_t, ino_t>> executableOf(const std::string& procEntry) {
  struct stat st;
  if (::stat((procEntry + "/exe").c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<std::vector<std::string>> guardianCommandLine(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  const auto user = static_cast<int64_t>(::geteuid());
  const std::optional<ProcessFacts> service = factsOf(pid);
  if (!service || service->effectiveUser != user || service->parent <= 1) return std::nullopt;
  const std::string parent = "/proc/" + std::to_string(service->parent);
  const std::optional<ProcessFacts> guardian = factsOf(service->parent);
  if (!guardian || guardian->effectiveUser != user) return std::nullopt;
  Result<std::string> name = readFile(parent + "/comm", kCommLimit);
  if (!name.ok() || name.value() != std::string(kGuardianProcessName) + "\n") return std::nullopt;
  const auto ours = executableOf("/proc/self");
  if (!ours || executableOf(parent) != ours) return std::nullopt;
  Result<std::vector<std::string>> line = processCommandLine(service->parent);
  if (!line.ok()) return std::nullopt;
  return std::move(line).value();
}

}  // namespace kiv::desktop
