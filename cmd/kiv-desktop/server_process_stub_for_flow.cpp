// TEMPORARY, for flow_test only, until the service process, output tail,
// alert and browser sources exist: just enough of them for records built by
// hand. CMake drops it as soon as server_process.cpp is there.
#include <string>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "cmd/kiv-desktop/server_process.h"
#include "internal/foundation/console.h"

namespace kiv {

tailBuffer::tailBuffer(size_t max) : ring_(max) {}

// Keeps the last ring_.size() bytes. With a ring of 4, "abcdef" fills it with abcd, then e and f
// overwrite slots 0 and 1 and move start_ to 2, so String() reads "cdef".
size_t tailBuffer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  for (char c : bytes) {
    // A ring of size zero keeps nothing; leaving here also avoids the remainder by zero below.
    if (ring_.empty()) break;
    ring_[(start_ + size_) % ring_.size()] = c;
    if (size_ < ring_.size()) {
      ++size_;
    } else {
      start_ = (start_ + 1) % ring_.size();
    }
  }
  // Reports the whole input as taken, even where older or current bytes were not kept, so a caller
  // does not see a short write.
  return bytes.size();
}

std::string tailBuffer::String() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (size_t i = 0; i < size_; ++i) out += ring_[(start_ + i) % ring_.size()];
  return out;
}

std::string exitResultText(const ExitResult& result) { return result ? result->message() : "<nil>"; }

// Trims white space at both ends only: "  a b\n" has first 2 and last 4, which gives the 3
// characters "a b". Empty or blank output becomes kNoOutput.
std::string outputForMessage(std::string_view tail) {
  const size_t first = tail.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::string(kNoOutput);
  const size_t last = tail.find_last_not_of(" \t\r\n\v\f");
  return std::string(tail.substr(first, last - first + 1));
}

int serverProcess::pid() const { return cmd ? cmd->pid() : 0; }

Result<void> serverProcess::stop() {
  {
    // The flag is set before the kill, so whoever sees the process end because of it already finds
    // stopped() true. The lock is given up before kill() is called.
    std::lock_guard lock(mu);
    wasStopped = true;
  }
  // Without a process there is nothing to kill: stop() succeeds, and the mark stays set.
  if (!cmd) return {};
  return cmd->kill();
}

bool serverProcess::stopped() const {
  std::lock_guard lock(mu);
  return wasStopped;
}

std::string serverProcess::output() const { return outputForMessage(tail->String()); }

void alert(std::string_view title, std::string_view message) {
  writeStderr(std::string(title) + "\n" + std::string(message) + "\n");
}

Result<void> openBrowser(const std::string&) { return Error("openBrowser: not built yet"); }

}  // namespace kiv
