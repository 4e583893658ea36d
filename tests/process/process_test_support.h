// Shared by the process tests: the helper program's path, a collector that
// reads a child's pipe on a thread of its own, and waits bounded by deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/foundation/process.h"
#include "tests/support/child.h"
#include "tests/support/poll.h"

namespace kivtest {

using namespace std::chrono_literals;

inline std::string helperProgram() { return builtProgram(PROCESS_HELPER_PROGRAM); }

inline kiv::ProcessOptions helperOptions(std::vector<std::string> args,
                                         kiv::OutputMode output = kiv::OutputMode::mergedPipe) {
  kiv::ProcessOptions options;
  options.program = helperProgram();
  options.args = std::move(args);
  options.output = output;
  return options;
}

/// Reads a pipe to its end on a thread of its own. The thread owns the reader
/// and the text it collects, so a pipe that never closes (a failed test) only
/// leaves that thread behind.
class Collector {
 public:
  explicit Collector(kiv::PipeReader reader) : state_(std::make_shared<State>()) {
    std::thread([state = state_, reader = std::move(reader)]() mutable {
      char buffer[4096];
      while (true) {
        kiv::Result<size_t> n = reader.read(buffer, sizeof buffer);
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!n.ok() || n.value() == 0) {
          state->closed = true;
          state->changed.notify_all();
          return;
        }
        state->text.append(buffer, n.value());
        state->changed.notify_all();
      }
    }).detach();
  }

  /// Whether the text contains `needle` within `timeout`.
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
      return state_->text.find(needle) != std::string::npos;
    });
  }
  /// The whole text once every writer has closed the pipe, or nullopt when
  /// that did not happen within `timeout`.
  std::optional<std::string> waitClosed(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->closed; })) {
      return std::nullopt;
    }
    return state_->text;
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->text;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

/// The child's end, or nullopt when it did not end within `timeout`.
inline std::optional<kiv::ExitStatus> waitEnd(kiv::Process& process,
                                              std::chrono::milliseconds timeout = 30s) {
  std::optional<kiv::ExitStatus> status;
  kivtest::pollUntil(timeout, [&] { return (status = process.tryWait()).has_value(); }, 5ms);
  return status;
}

/// A started child that is killed and waited for when the test leaves.
class Started {
 public:
  explicit Started(const kiv::ProcessOptions& options) {
    kiv::Result<kiv::Process> started = kiv::Process::start(options);
    if (!started.ok()) {
      ADD_FAILURE() << "start: " << started.error().message();
      return;
    }
    process_ = std::move(started).value();
    if (std::optional<kiv::PipeReader> out = process_->takeOutput()) {
      output_.emplace(std::move(*out));
    }
  }
  ~Started() {
    if (!process_) return;
    (void)process_->kill();
    (void)waitEnd(*process_, 10s);
  }

  bool ok() const { return process_.has_value(); }
  kiv::Process& process() { return *process_; }
  Collector& output() { return *output_; }

  /// The end and the whole output, once both are there.
  std::optional<std::pair<kiv::ExitStatus, std::string>> finish(
      std::chrono::milliseconds timeout = 30s) {
    std::optional<kiv::ExitStatus> status = waitEnd(*process_, timeout);
    if (!status) return std::nullopt;
    std::optional<std::string> text = output_ ? output_->waitClosed(timeout) : std::string();
    if (!text) return std::nullopt;
    return std::make_pair(*status, *text);
  }

 private:
  std::optional<kiv::Process> process_;
  std::optional<Collector> output_;
};

}  // namespace kivtest
