/*
 * Runs a child program for the tests and captures its output on detached reader threads.
 * Child::start hands each open pipe to a thread that appends to a CapturedOutput shared with the
 * Child, and the waiting methods sleep on that object's condition variable. The end of the process
 * and the end of its output are separate events: waitExit looks at the first alone, wait needs
 * both. runProgram does the whole round of starting, waiting and collecting, and leaves it to the
 * Child's destructor to end a program that ran too long.
 */
#include "tests/support/child.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/foundation/env.h"
#include "internal/foundation/process.h"
#include "tests/support/child_os.h"
#include "tests/support/poll.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

/// What the reader threads collect, guarded by one lock.
class CapturedOutput {
 public:
  // `streams` is how many closeOne calls complete the output: 1 when stderr is merged, otherwise
  // 2.
  explicit CapturedOutput(int streams) : streams_(streams) {}

  // Each piece wakes the waiters, and waitFor searches the whole text again, so a needle split
  // between two reads is still found.
  void append(bool isErr, const char* data, size_t n) {
    std::lock_guard lock(mu_);
    (isErr ? err_ : out_).append(data, n);
    cv_.notify_all();
  }
  // Must be called once per stream, by its reader at the end or by Child::start for a stream it
  // drops. A missing call would keep waitClosed waiting until its deadline.
  void closeOne() {
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }
  // Takes a point in time and not a duration, so a caller can spend one limit on several waits.
  // Returns false if the deadline passes first.
  bool waitClosed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return closed_ >= streams_; });
  }
  // Searches standard output only, which also holds stderr when the two are merged.
  bool waitFor(std::string_view needle, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return out_.find(needle) != std::string::npos; });
  }
  // Returns a copy made under the lock, since a reader may still be appending.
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
  const int streams_;
};

// Detached, owning the pipe and the collected text: the reads block, and a
// process the child started may hold the pipe open long after the Child is
// gone; the thread then ends with that process.
void startReader(kiv::PipeReader pipe, std::shared_ptr<CapturedOutput> output,
                 bool isErr) {
  std::thread([pipe = std::move(pipe), output = std::move(output), isErr]() mutable {
    char buffer[8192];
    while (true) {
      kiv::Result<size_t> n = pipe.read(buffer, sizeof buffer);
      // An error counts as the end, just like a read of 0 bytes, so closeOne is reached either
      // way.
      if (!n.ok() || n.value() == 0) break;
      output->append(isErr, buffer, n.value());
    }
    output->closeOne();
  }).detach();
}

// Starts from the caller's variables and applies the changes in order. A change of A to 1 removes
// any A entry and appends A=1; a change without a value only removes it.
std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::vector<std::string> entries = kiv::environmentEntries();
  for (const auto& [name, value] : changes) {
    // Removing before adding keeps the name from appearing twice. sameVariableName decides what
    // counts as the same name, so a plain string comparison should not replace it.
    std::erase_if(entries, [&](const std::string& e) {
      return kiv::sameVariableName(kiv::variableName(e), name);
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Folds both kinds of end into one number: an exit with code 3 gives 3, an end by signal 9 gives
// -9.
ExitCode exitCodeOf(const kiv::ExitStatus& status) {
  return status.signal != 0 ? -status.signal : static_cast<ExitCode>(status.code);
}

}  // namespace

// The process belongs to the Child alone, while the output is shared with the reader threads and
// may outlive it.
struct Child::Impl {
  std::unique_ptr<kiv::Process> process;
  std::shared_ptr<CapturedOutput> output;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() {
  // Ended, so that the process owner can reap it as it goes.
  if (!impl_->process->tryWait()) {
    (void)impl_->process->kill();
    // Bounded, so that a child which does not end cannot hang the whole test run.
    pollUntil(10s, [&] { return impl_->process->tryWait().has_value(); }, 5ms);
  }
}

kiv::Result<std::unique_ptr<Child>> Child::start(const std::string& program,
                                                 const ChildOptions& options) {
  kiv::ProcessOptions start;
  start.program = program;
  start.args = options.args;
  start.workDir = options.workDir;
  start.environment = childEnvironment(options.env);
  start.stdinMode = kiv::StdinMode::null;
  start.output = options.mergeStderr ? kiv::OutputMode::mergedPipe : kiv::OutputMode::separatePipes;
  // The group is forced where interrupt() depends on it, even if the caller did not ask for one.
  start.treeBinding.ownGroup = options.ownGroup || interruptNeedsOwnGroup();
  kiv::Result<kiv::Process> process = kiv::Process::start(start);
  if (!process.ok()) return process.error();

  auto impl = std::make_unique<Impl>();
  impl->process = std::make_unique<kiv::Process>(std::move(process).value());
  // The count must match the calls of `read` below, one for each stream.
  impl->output = std::make_shared<CapturedOutput>(options.mergeStderr ? 1 : 2);
  // A closed stream's reader is dropped here, and counts as closed.
  const auto read = [&](std::optional<kiv::PipeReader> pipe, bool closed, bool isErr) {
    if (closed) {
      pipe.reset();
      impl->output->closeOne();
    } else {
      startReader(std::move(*pipe), impl->output, isErr);
    }
  };
  read(impl->process->takeOutput(), options.closedStdout, false);
  // A merged child has no error pipe to take, so closedStderr has no effect then.
  if (!options.mergeStderr) read(impl->process->takeError(), options.closedStderr, true);
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

int Child::pid() const { return impl_->process->pid(); }
void Child::interrupt() { sendInterrupt(*impl_->process); }
void Child::terminate() { sendTermination(*impl_->process); }
void Child::kill() { (void)impl_->process->kill(); }

// Does not wait for the output, so out() and err() may still grow afterwards. On a timeout the
// child is left running.
std::optional<ExitCode> Child::waitExit(std::chrono::milliseconds timeout) {
  std::optional<kiv::ExitStatus> status;
  if (!pollUntil(timeout, [&] { return (status = impl_->process->tryWait()).has_value(); }, 5ms)) {
    return std::nullopt;
  }
  return exitCodeOf(*status);
}

// Both waits share one limit: with 1000 ms and an exit after 300, about 700 remain for the output.
// If a process the child started keeps the pipe open past that, the result is nullopt although the
// child has ended.
std::optional<ExitCode> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<ExitCode> code = waitExit(timeout);
  if (!code || !impl_->output->waitClosed(deadline)) return std::nullopt;
  return code;
}

bool Child::waitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  return impl_->output->waitFor(needle, std::chrono::steady_clock::now() + timeout);
}

std::string Child::out() const { return impl_->output->out(); }
std::string Child::err() const { return impl_->output->err(); }

// Only a failed start or a timeout is an error; a program that ends with a nonzero code still
// gives a Finished.
kiv::Result<Finished> runProgram(const std::string& program, const ChildOptions& options,
                                 std::chrono::milliseconds timeout) {
  kiv::Result<std::unique_ptr<Child>> child = Child::start(program, options);
  if (!child.ok()) return child.error();
  Child& c = *child.value();
  std::optional<ExitCode> code = c.wait(timeout);
  if (!code) {
    return kiv::Error(program + " did not end within " + std::to_string(timeout.count()) +
                      " ms; output so far: " + c.out() + c.err());
  }
  return Finished{*code, c.out(), c.err()};
}

}  // namespace kivtest
