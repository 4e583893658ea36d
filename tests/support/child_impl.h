// Shared between the platform halves of the test child runner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace kivtest {

/// What the reader threads collect, guarded by one lock.
class CapturedOutput {
 public:
  void append(bool isErr, const char* data, size_t n) {
    std::lock_guard lock(mu_);
    (isErr ? err_ : out_).append(data, n);
    cv_.notify_all();
  }
  void closeOne() {
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }
  void expectStreams(int n) { streams_ = n; }
  bool waitClosed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return closed_ >= streams_; });
  }
  bool waitFor(std::string_view needle, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline,
                          [&] { return out_.find(needle) != std::string::npos; });
  }
  std::string out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int closed_ = 0;
  int streams_ = 2;
};

struct Child::Impl {
  static kiv::Result<std::unique_ptr<Impl>> spawn(const std::string& program,
                                                  const ChildOptions& options);
  ~Impl();
  int pid() const;
  bool exited();
  std::optional<ExitCode> waitExit(std::chrono::milliseconds timeout);
  void interrupt();
  void terminate();
  void kill();
  /// Stops the readers (after a grace period for output still in flight, since
  /// a grandchild may hold the pipes open) and joins them.
  void joinReaders() {
    output.waitClosed(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    stopReading = true;
    for (std::thread& t : readers) {
      if (t.joinable()) t.join();
    }
  }

  CapturedOutput output;
  std::atomic<bool> stopReading{false};
  std::vector<std::thread> readers;
  struct Os;
  std::unique_ptr<Os> os;
};

}  // namespace kivtest
