// Test support: runs programs built by this project as real child processes,
// with their standard output and standard error captured.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/foundation/error.h"

namespace kivtest {

/// Environment changes for a child: a value sets the variable, nullopt removes
/// it. Everything else is inherited.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ChildOptions {
  std::vector<std::string> args;  ///< without the program itself
  EnvChanges env;
  std::string workDir;            ///< empty: the test's own
  bool mergeStderr = false;       ///< standard error into the standard output pipe
  /// The pipe's read end closed at once, as for `program | true`: writes to
  /// the stream fail (POSIX: with SIGPIPE, unless the child ignores it).
  bool closedStdout = false;
  bool closedStderr = false;
  bool ownGroup = false;          ///< POSIX: a process group of its own (always on Windows)
};

/// How a child ended: its exit code, or on POSIX minus the signal that killed it.
using ExitCode = int;

struct Finished {
  ExitCode exitCode;
  std::string out;
  std::string err;
};

/// The path of a program this project built, as CMake passed it, in the form
/// this platform can start (under Wine a /unix/path becomes Z:\unix\path).
std::string builtProgram(std::string_view cmakePath);

/// A child running in the background, with standard input from the null
/// device; killed and reaped when destroyed. Its output is read on threads
/// that own what they collect, so a process it started that still holds the
/// pipes only keeps those threads, not the destructor, waiting.
class Child {
 public:
  static kiv::Result<std::unique_ptr<Child>> start(const std::string& program,
                                                   const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const;
  /// SIGINT; on Windows CTRL_BREAK_EVENT to the child's process group.
  void interrupt();
  /// SIGTERM; on Windows TerminateProcess with exit code 1.
  void terminate();
  /// SIGKILL; on Windows TerminateProcess with exit code 1.
  void kill();
  /// The exit code once the child has ended and its output pipes are closed,
  /// or nullopt when that did not happen within `timeout`.
  std::optional<ExitCode> wait(std::chrono::milliseconds timeout);
  /// The exit code once the child has ended, whether or not its output pipes
  /// are closed: under Wine a process started on the child's behalf (the
  /// desktop process that its first window brings up) may hold them for long.
  std::optional<ExitCode> waitExit(std::chrono::milliseconds timeout);
  /// Waits until the captured standard output contains `needle`.
  bool waitForOutput(std::string_view needle, std::chrono::milliseconds timeout);

  std::string out() const;
  std::string err() const;

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Runs a program to its end. Fails when it cannot be started or does not end
/// within `timeout` (it is killed then).
kiv::Result<Finished> runProgram(const std::string& program, const ChildOptions& options,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kivtest
