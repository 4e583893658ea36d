// Child processes on Linux: start (directly or under the guardian), wait, kill
// and the tree's end through the guardian or the group.
#ifndef __linux__
#error "process_linux.cpp is for Linux builds"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "internal/foundation/posix.h"
#include "internal/foundation/process.h"
#include "internal/foundation/process_child_linux.h"
#include "internal/foundation/process_tree_binding_linux.h"
#include "internal/foundation/process_impl.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/text.h"

extern char** environ;

namespace kiv {
namespace {

Result<void> makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe2");
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return {};
}

// A program that prints a lot fills the default 64 KiB pipe many times a
// second, and each time it waits for the reader. A larger pipe lets both sides
// move bigger steps. The kernel caps what an unprivileged process may ask for
// (/proc/sys/fs/pipe-max-size, 1 MiB by default), so this is best effort: a
// refused size keeps the default.
void enlargeOutputPipe(int fd) {
  constexpr int kOutputPipeBytes = 1 << 20;
  for (int size = kOutputPipeBytes; size > 64 * 1024; size /= 2) {
    if (::fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
  }
}

ExitStatus statusFrom(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = static_cast<uint32_t>(info.si_status);
  } else {
    status.signal = info.si_status;
  }
  return status;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// The program's arguments and environment as execve takes them. The texts
/// own what the pointers point at, so it is neither copied nor moved.
struct CommandLine {
  explicit CommandLine(const ProcessOptions& options) : argvTexts{options.program} {
    argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
    argv = pointersTo(argvTexts);
    if (options.environment) {
      envTexts = *options.environment;
      envp = pointersTo(envTexts);
    }
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  std::vector<std::string> argvTexts;
  std::vector<char*> argv;
  std::vector<std::string> envTexts;
  std::vector<char*> envp;  // empty: this process's environment
};

/// What the child's standard streams come from (-1: this process's own), and
/// the pipes its output is read through. The null device is opened for a
/// guardian too, which puts it on its own standard streams.
struct StandardHandles {
  UniqueFd nullFd;
  UniqueFd outRead, outWrite, errRead, errWrite;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

Result<void> openStandardHandles(const ProcessOptions& options, StandardHandles& handles) {
  if (options.stdinMode == StdinMode::null || options.output == OutputMode::null ||
      options.treeBinding.guardTree) {
    handles.nullFd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!handles.nullFd.valid()) return errnoError("open /dev/null");
  }
  if (options.output == OutputMode::mergedPipe || options.output == OutputMode::separatePipes) {
    if (Result<void> r = makePipe(handles.outRead, handles.outWrite); !r.ok()) return r.error();
    enlargeOutputPipe(handles.outRead.get());
  }
  if (options.output == OutputMode::separatePipes) {
    if (Result<void> r = makePipe(handles.errRead, handles.errWrite); !r.ok()) return r.error();
    enlargeOutputPipe(handles.errRead.get());
  }
  handles.stdinFd = options.stdinMode == StdinMode::null ? handles.nullFd.get() : -1;
  switch (options.output) {
    case OutputMode::null:
      handles.stdoutFd = handles.stderrFd = handles.nullFd.get();
      break;
    case OutputMode::inherit:
      handles.stdoutFd = handles.stderrFd = -1;
      break;
    case OutputMode::mergedPipe:
      handles.stdoutFd = handles.stderrFd = handles.outWrite.get();
      break;
    case OutputMode::separatePipes:
      handles.stdoutFd = handles.outWrite.get();
      handles.stderrFd = handles.errWrite.get();
      break;
  }
  return {};
}

ChildPlan childPlan(const ProcessOptions& options, const CommandLine& command,
                    const StandardHandles& handles, int statusFd) {
  ChildPlan plan{};
  plan.program = command.argvTexts[0].c_str();
  plan.argv = command.argv.data();
  plan.envp = options.environment ? command.envp.data() : environ;
  plan.workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  plan.stdinFd = handles.stdinFd;
  plan.stdoutFd = handles.stdoutFd;
  plan.stderrFd = handles.stderrFd;
  plan.statusFd = statusFd;
  plan.ownGroup = options.treeBinding.ownGroup;
  plan.killOnParentDeath = options.treeBinding.killOnParentDeath;
  plan.parent = ::getpid();
  rlimit limit{};
  plan.maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;
  return plan;
}

// The create call: a fork that runs the guardian, if there is one, or else
// the child's set-up and exec. Every signal is blocked across it, so no
// handler of this process runs in the child before it has reset the
// dispositions.
Result<pid_t> forkChild(const ChildPlan& plan, const GuardPlan* guard) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (guard != nullptr) guardianAfterFork(*guard);
    childAfterFork(plan);
  }
  const int forkError = errno;
  if (pid > 0 && guard != nullptr) (void)::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return errnoError("fork", forkError);
  return pid;
}

}  // namespace

struct PipeReader::Os {
  UniqueFd fd;
};

PipeReader::PipeReader(std::unique_ptr<Os> os) : os_(std::move(os)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

Result<size_t> PipeReader::read(char* buffer, size_t size) {
  const ssize_t n = retryOnEintr([&] { return ::read(os_->fd.get(), buffer, size); });
  if (n < 0) return errnoError("read");
  return static_cast<size_t>(n);
}

// Two kinds of child. Without a guardian the child is this process's own: its
// end is observed with WNOWAIT, which leaves it a zombie, so its id stays
// taken until the owner goes and kill() can never reach another process. With
// a guardian (TreeBindingOptions::guardTree), the guardian is the child's parent:
// the end arrives as a report, and the guardian holds the ended child
// unreaped until the tree is ended.
struct Process::Impl::Os {
  pid_t guardian = 0;  // 0: none
  pid_t child = 0;
  bool childGroup = false;  // the child leads a group of its own
  std::chrono::milliseconds endLimit{0};
  UniqueFd pidfd;
  UniqueFd guardianFd;  // a pidfd of the guardian, if the kernel has them
  UniqueFd control;
  UniqueFd report;
  std::mutex ending;         // one killTree at a time; a second returns once the first has
  bool treeEnded = false;    // under Impl::mutex
  bool guardianGone = false;  // only the observer touches it

  Result<ExitStatus> receiveEnd();
  void killReachable();
  bool awaitGuardian(std::chrono::milliseconds limit);
  void abandonStart();
};

// What the owner can reach of the tree without the guardian: the child,
// through its pidfd, and the child's group. The group's id is safe to signal
// while the child is unreaped (a guardian that is stopped or stuck holds it),
// or while any process is still in that group; a guardian killed outright
// leaves the child to init, and the group is signalled at once then, while
// the processes it is meant for still hold its id.
void Process::Impl::Os::killReachable() {
  if (childGroup) ::kill(-child, SIGKILL);
  if (pidfd.valid()) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0u);
}

// Whether the guardian has ended within `limit`; it is reaped then.
bool Process::Impl::Os::awaitGuardian(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (retryOnEintr([&] { return ::waitpid(guardian, nullptr, WNOHANG); }) != 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Without a pidfd (before Linux 5.3), a look every 10 ms.
    const int wait = guardianFd.valid() ? static_cast<int>(left.count())
                                        : static_cast<int>(std::min<long long>(left.count(), 10));
    pollfd ended{guardianFd.valid() ? guardianFd.get() : -1, POLLIN, 0};
    retryOnEintr([&] { return ::poll(&ended, 1, wait); });
  }
}

// The start was abandoned before the guardian's first report, so the child's
// id is not known here: the guardian ends the tree itself once it sees the
// control pipe's end, before the child's exec or after it (a stopped one is
// let go on first). One that does not end within the limit (traced, or
// stuck, and so reaping nothing) is killed, and before that what it has as
// children (the child, and whatever it adopted), each with its group: each
// through a pidfd that, once taken, is confirmed to name a child of the
// guardian. A child with a parent-death signal dies of it in any case.
void Process::Impl::Os::abandonStart() {
  control.reset();
  ::kill(guardian, SIGCONT);
  if (awaitGuardian(endLimit)) return;
  for (const pid_t member : childrenOf(guardian)) {
    const UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, member, 0)));
    if (!fd.valid() || parentOf(member) != guardian) continue;
    if (childGroup) ::kill(-member, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0u);
  }
  ::kill(guardian, SIGKILL);
  (void)awaitGuardian(kKillWaitLimit);
}

// The guardian reports nothing after the end but its own exit.
Result<ExitStatus> Process::Impl::Os::receiveEnd() {
  while (!guardianGone) {
    GuardReport report{};
    const ssize_t got = readFully(this->report.get(), &report, sizeof report);
    if (got < 0) return errnoError("read");
    if (got < static_cast<ssize_t>(sizeof report)) {
      guardianGone = true;
      break;
    }
    if (report.kind != kReportEnded) continue;
    ExitStatus status;
    status.code = static_cast<uint32_t>(report.a);
    status.signal = report.b;
    return status;
  }
  // Only SIGKILL ends the guardian before it has reported the end. The child
  // dies of its parent-death signal, or of the SIGKILL sent here, and what is
  // in its group with it: that is the end reported. (Processes that left the
  // group are out of reach here.)
  killReachable();
  if (pidfd.valid()) {
    pollfd ended{pidfd.get(), POLLIN, 0};
    retryOnEintr([&] { return ::poll(&ended, 1, static_cast<int>(endLimit.count())); });
  }
  ExitStatus killed;
  killed.signal = SIGKILL;
  return killed;
}

Process::Impl::~Impl() {
  if (os->guardian != 0) {
    // As a job that is closed: the owner's end is the tree's.
    (void)killTree();
  } else {
    // Reaps the child if it has ended; one that still runs is left alone
    // (and stays a zombie after its end until this process ends).
    retryOnEintr([&] { return ::waitpid(pid, nullptr, WNOHANG); });
  }
}

Result<ExitStatus> Process::Impl::observeEnd() {
  if (os->guardian != 0) return os->receiveEnd();
  siginfo_t info{};
  if (retryOnEintr([&] {
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      }) != 0) {
    return errnoError("waitid");
  }
  return statusFrom(info);
}

std::optional<ExitStatus> Process::Impl::peekEnd() {
  if (os->guardian != 0) {
    pollfd ready{os->report.get(), POLLIN, 0};
    if (retryOnEintr([&] { return ::poll(&ready, 1, 0); }) < 0 || ready.revents == 0) {
      return std::nullopt;
    }
    Result<ExitStatus> status = os->receiveEnd();
    if (!status.ok()) return std::nullopt;
    return status.value();
  }
  siginfo_t info{};
  if (retryOnEintr([&] {
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      }) != 0 ||
      info.si_pid == 0) {
    return std::nullopt;
  }
  return statusFrom(info);
}

Result<void> Process::Impl::signalChild() {
  if (os->guardian == 0) {
    if (::kill(pid, SIGKILL) != 0) return errnoError("kill");
    return {};
  }
  if (os->treeEnded) return {};
  // A stopped guardian would hold back the report of the end. The guardian
  // is this process's unreaped child until the tree is ended, so its id is
  // still its own.
  ::kill(os->guardian, SIGCONT);
  // Through the pidfd, which names this child even after its id is free
  // again: ESRCH then means the guardian has reaped it, so it has ended.
  if (os->pidfd.valid()) {
    if (::syscall(SYS_pidfd_send_signal, os->pidfd.get(), SIGKILL, nullptr, 0u) != 0 &&
        errno != ESRCH) {
      return errnoError("pidfd_send_signal");
    }
    return {};
  }
  // Without pidfds (before Linux 5.3) the unreaped child's id is safe until
  // the tree is ended, and after that nothing is sent.
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return errnoError("kill");
  return {};
}

Result<void> Process::Impl::killTree() {
  if (os->guardian == 0) {
    // Unlike the child's own id, its group outlives its end: the processes it
    // started stay in it. The unreaped leader keeps the group's id from being
    // reused, so the group may be signalled for as long as the owner lives.
    std::lock_guard<std::mutex> lock(mutex);
    if (::kill(-pid, SIGKILL) != 0 && !(ended && errno == ESRCH)) return errnoError("kill");
    return {};
  }
  std::lock_guard<std::mutex> oneAtATime(os->ending);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (os->treeEnded) return {};
    os->treeEnded = true;
    os->control.reset();
  }
  // The guardian ends once every descendant is gone and reaped; a stopped one
  // is let go on first. One that does not end within the limit (traced, or
  // stuck) is killed, after what it guards has been killed from here while it
  // still keeps the child's id reserved.
  ::kill(os->guardian, SIGCONT);
  if (!os->awaitGuardian(os->endLimit)) {
    os->killReachable();
    ::kill(os->guardian, SIGKILL);
    (void)os->awaitGuardian(kKillWaitLimit);
  }
  return {};
}

Result<Process> Process::start(const ProcessOptions& options) {
  const CommandLine command(options);
  StandardHandles handles;
  if (Result<void> r = openStandardHandles(options, handles); !r.ok()) return r.error();
  UniqueFd statusRead, statusWrite;
  if (Result<void> r = makePipe(statusRead, statusWrite); !r.ok()) return r.error();
  UniqueFd controlRead, controlWrite, reportRead, reportWrite, abandonRead, abandonWrite;
  if (options.treeBinding.guardTree) {
    if (Result<void> r = makePipe(controlRead, controlWrite); !r.ok()) return r.error();
    if (Result<void> r = makePipe(reportRead, reportWrite); !r.ok()) return r.error();
    if (options.abandonStartOn != nullptr) {
      if (Result<void> r = makePipe(abandonRead, abandonWrite); !r.ok()) return r.error();
    }
  }

  const ChildPlan plan = childPlan(options, command, handles, statusWrite.get());
  const GuardPlan guard{plan,
                        controlRead.get(),
                        reportWrite.get(),
                        statusRead.get(),
                        handles.nullFd.get(),
                        options.treeBinding.guardianHolds ? options.treeBinding.guardianHolds->get() : -1,
                        options.treeBinding.guardianTitle.empty() ? kGuardianProcessName
                                                      : options.treeBinding.guardianTitle.c_str()};
  const Result<pid_t> forked = forkChild(plan, options.treeBinding.guardTree ? &guard : nullptr);
  if (!forked.ok()) return forked.error();
  const pid_t pid = forked.value();

  handles.outWrite.reset();
  handles.errWrite.reset();
  statusWrite.reset();
  handles.nullFd.reset();
  auto os = std::make_unique<Impl::Os>();
  pid_t child = pid;
  if (options.treeBinding.guardTree) {
    statusRead.reset();
    controlRead.reset();
    reportWrite.reset();
    os->childGroup = options.treeBinding.ownGroup;
    os->endLimit = options.treeBinding.guardianEndLimit;
    // The wait for the first report ends also when the request comes: its
    // action wakes the wait, and is forgotten before the pipe is closed.
    Registration abandonment;
    if (options.abandonStartOn != nullptr) {
      abandonment = options.abandonStartOn->onRequest(
          [fd = abandonWrite.get()] { (void)!::write(fd, "x", 1); });
    }
    Result<pid_t> started =
        awaitGuardianReport(pid, controlWrite, reportRead.get(), abandonRead.get());
    abandonment.reset();
    if (!started.ok()) return started.error();
    os->guardian = pid;
    os->guardianFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    os->control = std::move(controlWrite);
    if (started.value() == 0) {
      os->abandonStart();
      return Error(kStartAbandoned);
    }
    child = started.value();
    os->child = child;
    // The child cannot have been reaped yet (the guardian waits for the
    // control pipe's end), so the id still names it.
    os->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    os->report = std::move(reportRead);
  } else {
    StartFailure failure{};
    if (readFully(statusRead.get(), &failure, sizeof failure) ==
        static_cast<ssize_t>(sizeof failure)) {
      retryOnEintr([&] { return ::waitpid(pid, nullptr, 0); });
      return errnoError(stepName(failure.step), failure.error);
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = child;
  impl->os = std::move(os);
  auto reader = [](UniqueFd fd) {
    return PipeReader(std::unique_ptr<PipeReader::Os>(new PipeReader::Os{std::move(fd)}));
  };
  if (handles.outRead.valid()) impl->out = reader(std::move(handles.outRead));
  if (handles.errRead.valid()) impl->err = reader(std::move(handles.errRead));
  return Process(std::move(impl));
}

std::string signalDescription(int signal) {
  // sigdescr_np, unlike strsignal, uses no shared buffer and says when it
  // knows no name.
  const char* text = ::sigdescr_np(signal);
  if (text == nullptr) return "signal " + std::to_string(signal);
  return lowerAscii(text);
}

}  // namespace kiv
