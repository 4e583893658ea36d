// Other processes, known by their id alone: killing one, and reading its
// command line from /proc. For the stop command and the tests. Linux only.
#ifndef __linux__
#error "other_process_linux.cpp is for Linux builds"
#endif

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/other_process.h"
#include "internal/foundation/posix.h"

namespace kiv {
namespace {

// Far more than any program this is asked about is started with; a longer
// one is not read to its end.
constexpr size_t kCommandLineLimit = 1 << 20;

}  // namespace

Result<void> killProcessById(int64_t pid) {
  // 0 and negative ids would name process groups, this one's among them.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return errnoError("kill", ESRCH);
  // A descriptor taken before the kill names this process even if its id is
  // reused at once; it becomes readable once the process has closed its files
  // (its listening socket among them). Waiting for that, briefly, lets a
  // caller that probes next see the port closed instead of polling for it.
  // Without pidfd support the kill alone is done.
  UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return errnoError("kill");
  if (watch.valid()) {
    pollfd ended{watch.get(), POLLIN, 0};
    retryOnEintr([&] { return ::poll(&ended, 1, static_cast<int>(kKillWaitLimit.count())); });
  }
  return {};
}

Result<std::vector<std::string>> processCommandLine(int64_t pid) {
  Result<std::string> read = readFile("/proc/" + std::to_string(pid) + "/cmdline", kCommandLineLimit);
  if (!read.ok()) return read.error();
  const std::string& content = read.value();
  std::vector<std::string> args;
  size_t begin = 0;
  while (begin < content.size()) {
    size_t end = content.find('\0', begin);
    if (end == std::string::npos) end = content.size();
    args.push_back(content.substr(begin, end - begin));
    begin = end + 1;
  }
  return args;
}

}  // namespace kiv
