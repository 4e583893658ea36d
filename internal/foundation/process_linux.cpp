#ifndef __linux__
#error "process_linux.cpp is for Linux builds"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/foundation/fs.h"
#include "internal/foundation/posix.h"
#include "internal/foundation/process.h"
#include "internal/foundation/process_impl.h"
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

/// What the child reports through the status pipe when it cannot exec.
struct StartFailure {
  int step;
  int error;
};
enum : int { kStepChdir = 1, kStepExec = 2, kStepSetup = 3, kStepFork = 4, kStepGuardian = 5 };

const char* stepName(int step) {
  switch (step) {
    case kStepChdir: return "chdir";
    case kStepExec: return "execve";
    case kStepFork: return "fork";
    case kStepGuardian: return "guardian set-up";
    default: return "child set-up";
  }
}

/// One message from a guardian to its owner, small enough that a pipe carries
/// it whole: the child's id once it has exec'd, why it could not start, or
/// how it ended.
struct GuardReport {
  int32_t kind;
  int32_t a;  // Started: the id; Failed: the step; Ended: the exit code
  int32_t b;  // Failed: the errno value; Ended: the signal
};
enum : int32_t { kReportStarted = 1, kReportFailed = 2, kReportEnded = 3 };


// From here to the end of childAfterFork everything runs in the child of a
// possibly multi-threaded parent: only async-signal-safe calls.

[[noreturn]] void reportAndExit(int statusFd, int step) {
  const StartFailure failure{step, errno};
  writeFully(statusFd, &failure, sizeof failure);
  ::_exit(127);
}

void closeFrom(int first, int last, int maxFd) {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) {
    return;
  }
  for (int fd = first; fd <= last && fd < maxFd; ++fd) ::close(fd);
}

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* workDir;  // null: keep
  int stdinFd;          // -1: inherit
  int stdoutFd;         // -1: inherit
  int stderrFd;         // -1: inherit
  int statusFd;
  bool ownGroup;
  bool killOnParentDeath;
  pid_t parent;
  int maxFd;
};

[[noreturn]] void childAfterFork(const ChildPlan& plan) {
  if (plan.ownGroup && ::setpgid(0, 0) != 0) reportAndExit(plan.statusFd, kStepSetup);
  if (plan.killOnParentDeath) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(plan.statusFd, kStepSetup);
    // The parent may have ended before the request took effect.
    if (::getppid() != plan.parent) ::_exit(127);
  }

  // The parent blocked every signal around fork; handlers of the parent must
  // not run here, and a blocked or ignored signal would survive exec.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaultAction, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  // Sources first moved above 2, so that placing one cannot overwrite another
  // (the parent may run with a standard stream closed, so that a pipe got fd 1).
  int sources[3] = {plan.stdinFd, plan.stdoutFd, plan.stderrFd};
  int statusFd = plan.statusFd;
  for (int& fd : sources) {
    if (fd >= 0 && fd < 3) {
      fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) reportAndExit(statusFd, kStepSetup);
    }
  }
  if (statusFd < 3) {
    statusFd = ::fcntl(statusFd, F_DUPFD_CLOEXEC, 3);
    if (statusFd < 0) ::_exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) {
      reportAndExit(statusFd, kStepSetup);
    }
  }
  // Nothing else is handed on; the status pipe closes itself at exec.
  closeFrom(3, statusFd - 1, plan.maxFd);
  closeFrom(statusFd + 1, ~0u >> 1, plan.maxFd);

  if (plan.workDir != nullptr && ::chdir(plan.workDir) != 0) reportAndExit(statusFd, kStepChdir);
  ::execve(plan.program, plan.argv, plan.envp);
  reportAndExit(statusFd, kStepExec);
}

struct GuardPlan {
  ChildPlan child;
  int controlFd;     // read end; end of file means: end the tree
  int reportFd;      // write end of the GuardReport pipe
  int statusReadFd;  // read end of the child's exec status pipe
  int nullFd;
  int heldFd;        // ProcessOptions::guardianHolds, or -1
};

void writeReport(int fd, int32_t kind, int32_t a, int32_t b) {
  const GuardReport report{kind, a, b};
  writeFully(fd, &report, sizeof report);
}

void reportEnd(int fd, const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    writeReport(fd, kReportEnded, info.si_status, 0);
  } else {
    writeReport(fd, kReportEnded, 0, info.si_status);
  }
}

char* appendText(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  *at = '\0';
  return at;
}

char* appendNumber(char* at, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  return at;
}

/// Reads decimal numbers out of text that comes in pieces.
struct NumberScanner {
  long current = -1;
  template <typename Visit>
  void feed(const char* text, size_t size, Visit visit) {
    for (size_t i = 0; i < size; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        current = (current < 0 ? 0 : current * 10) + (text[i] - '0');
      } else if (current >= 0) {
        visit(current);
        current = -1;
      }
    }
  }
  template <typename Visit>
  void finish(Visit visit) {
    if (current >= 0) visit(current);
    current = -1;
  }
};

// The parent of process `pid`, from /proc/<pid>/stat; -1 if unknown.
long parentOf(const char* pidText) {
  char path[64];
  appendText(appendText(appendText(path, "/proc/"), pidText), "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t size = retryOnEintr([&] { return ::read(fd, text, sizeof text - 1); });
  ::close(fd);
  if (size <= 0) return -1;
  // "pid (name) S ppid ...": the name may hold anything, so from its last ')'.
  ssize_t close = size - 1;
  while (close >= 0 && text[close] != ')') --close;
  if (close < 0 || close + 4 >= size) return -1;
  long parent = -1;
  NumberScanner scan;
  scan.feed(text + close + 4, static_cast<size_t>(size - close - 4),
            [&](long n) { if (parent < 0) parent = n; });
  return parent;
}

constexpr size_t kMaxListed = 1024;

// The children of this process, ended ones included, up to `capacity` of them;
// -1 when there is no /proc to find them in (a mount namespace without one,
// or with something else mounted there). The guardian has one thread, so its
// task's children file lists them all; a kernel without that file is searched
// through every /proc/<pid>/stat.
ssize_t listChildren(pid_t self, pid_t* out, size_t capacity) {
  ssize_t count = 0;
  auto add = [&](long pid) {
    if (static_cast<size_t>(count) < capacity) out[count++] = static_cast<pid_t>(pid);
  };
  char path[96];
  char* at = appendNumber(appendText(path, "/proc/"), self);
  char* const ownEnd = at;
  at = appendNumber(appendText(at, "/task/"), self);
  appendText(at, "/children");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    NumberScanner scan;
    char text[4096];
    ssize_t n;
    while ((n = retryOnEintr([&] { return ::read(fd, text, sizeof text); })) > 0) {
      scan.feed(text, static_cast<size_t>(n), add);
    }
    scan.finish(add);
    ::close(fd);
    return count;
  }
  appendText(ownEnd, "/stat");
  fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::close(fd);
  fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) char entries[4096];
  ssize_t n;
  while ((n = ::getdents64(fd, entries, sizeof entries)) > 0) {
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      if (parentOf(name) == self) {
        long pid = 0;
        for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
        add(pid);
      }
    }
  }
  ::close(fd);
  return count;
}

// Reaps every ended child but `keep`, whose id stays reserved.
void reapOrphans(pid_t self, pid_t keep) {
  pid_t listed[kMaxListed];
  for (bool again = true; again;) {
    again = false;
    const ssize_t n = listChildren(self, listed, kMaxListed);
    for (ssize_t i = 0; i < n; ++i) {
      if (listed[i] != keep && ::waitpid(listed[i], nullptr, WNOHANG | __WALL) > 0) again = true;
    }
  }
}

// Kills every child and reaps it, over and over: the children of a killed
// process come to the guardian (it is their subreaper) before that process
// can be reaped, so once none is left, no descendant is.
//
// The child's group (childGroup) is killed while the unreaped child keeps its
// id, so the signal reaches only that group. Without /proc the group is all
// that can be found of the tree: whatever left it (a daemon in a session of
// its own) was never signalled and may run on, so once the child is reaped
// only what has already ended is reaped, and the guardian ends.
[[noreturn]] void endTree(pid_t self, pid_t child, bool childGroup, bool reported, int reportFd) {
  pid_t listed[kMaxListed];
  bool childReaped = false;
  while (true) {
    if (!childReaped) {
      if (childGroup) ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
    }
    const ssize_t n = listChildren(self, listed, kMaxListed);
    for (ssize_t i = 0; i < n; ++i) ::kill(listed[i], SIGKILL);
    const int flags = n < 0 && childReaped ? __WALL | WNOHANG : __WALL;
    int status = 0;
    const pid_t ended = retryOnEintr([&] { return ::waitpid(-1, &status, flags); });
    if (ended <= 0) break;
    if (ended != child) continue;
    childReaped = true;
    if (!reported) {
      writeReport(reportFd, kReportEnded, WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                  WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      reported = true;
    }
  }
  ::_exit(0);
}

// Closes every descriptor but those in `keep` (sorted here; -1 entries and
// repeats are allowed).
void closeAllExcept(int* keep, size_t count, int maxFd) {
  for (size_t i = 1; i < count; ++i) {
    for (size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      const int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  }
  int next = 0;
  for (size_t i = 0; i < count; ++i) {
    if (keep[i] < next) continue;
    closeFrom(next, keep[i] - 1, maxFd);
    next = keep[i] + 1;
  }
  closeFrom(next, ~0u >> 1, maxFd);
}

// The guardian. It is a fork of a possibly multi-threaded process and never
// execs, so it makes only async-signal-safe calls for its whole life (_Fork
// rather than fork: no atfork handlers, no locks of other threads).
[[noreturn]] void guardianAfterFork(GuardPlan plan) {
  // What is aimed at the caller by group or by name must not reach the
  // guardian: it has to outlive the caller to end the tree. The caller sets
  // the group too, so that it holds from whichever side runs first.
  (void)::setpgid(0, 0);
  (void)::prctl(PR_SET_NAME, kGuardianProcessName, 0, 0, 0);

  // Every signal stays blocked and every one but SIGCHLD is ignored, so
  // nothing but SIGKILL ends the guardian and nothing piles up pending.
  // SIGCHLD keeps its default, so that ended children stay waitable, and is
  // read from a signalfd. glibc keeps its two internal signals (32 and 33,
  // fatal by default until it installs handlers) out of sigfillset and
  // sigprocmask, and refuses to change their actions: they are blocked by
  // the raw call, with every bit set.
  unsigned long all[(NSIG - 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))];
  for (unsigned long& word : all) word = ~0UL;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, nullptr, sizeof all);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, sig == SIGCHLD ? &byDefault : &ignore, nullptr);
    }
  }

  // Its own descriptors above 2, since 0 to 2 become the null device below.
  for (int* fd : {&plan.reportFd, &plan.controlFd, &plan.statusReadFd, &plan.nullFd, &plan.heldFd}) {
    if (*fd >= 0 && *fd < 3) {
      *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
      if (*fd < 0) ::_exit(127);
    }
  }
  // What another thread of the owner had open (another guardian's control
  // pipe among them) must not be held here.
  int keep[] = {0,           1,           2,
                plan.controlFd, plan.reportFd, plan.statusReadFd, plan.nullFd, plan.heldFd,
                plan.child.statusFd, plan.child.stdinFd, plan.child.stdoutFd, plan.child.stderrFd};
  closeAllExcept(keep, sizeof keep / sizeof keep[0], plan.child.maxFd);

  // Descendants that lose their parent come here, not to init.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t childEnds;
  sigemptyset(&childEnds);
  sigaddset(&childEnds, SIGCHLD);
  const int signals = ::signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    writeReport(plan.reportFd, kReportFailed, kStepGuardian, errno);
    ::_exit(0);
  }

  const pid_t self = ::getpid();
  plan.child.parent = self;
  const pid_t child = ::_Fork();
  if (child == 0) childAfterFork(plan.child);
  if (child < 0) {
    writeReport(plan.reportFd, kReportFailed, kStepFork, errno);
    ::_exit(0);
  }

  // Copies of the child's streams here would keep its output pipe open.
  ::close(plan.child.statusFd);
  for (int target = 0; target < 3; ++target) ::dup2(plan.nullFd, target);
  const int streams[] = {plan.child.stdinFd, plan.child.stdoutFd, plan.child.stderrFd};
  for (int i = 0; i < 3; ++i) {
    const int fd = streams[i];
    const bool seen = (i > 0 && fd == streams[0]) || (i > 1 && fd == streams[1]);
    if (fd > 2 && fd != plan.nullFd && !seen) ::close(fd);
  }
  ::close(plan.nullFd);
  (void)!::chdir("/");

  StartFailure failure{};
  const ssize_t got = readFully(plan.statusReadFd, &failure, sizeof failure);
  ::close(plan.statusReadFd);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    retryOnEintr([&] { return ::waitpid(child, nullptr, __WALL); });
    writeReport(plan.reportFd, kReportFailed, failure.step, failure.error);
    ::_exit(0);
  }
  writeReport(plan.reportFd, kReportStarted, child, 0);

  // The child's end is reported once, and the child is left unreaped, so its
  // id cannot pass to another process while the owner may still signal it.
  // Other ended descendants are reaped as they come. Nothing here wakes up
  // but for a child's end or the owner's.
  bool reported = false;
  pollfd watch[2] = {{plan.controlFd, POLLIN, 0}, {signals, POLLIN, 0}};
  while (true) {
    if (retryOnEintr([&] { return ::poll(watch, 2, -1); }) < 0) break;
    if (watch[1].revents != 0) {
      signalfd_siginfo drained;
      while (::read(signals, &drained, sizeof drained) > 0) {
      }
      siginfo_t info{};
      if (!reported &&
          ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child) {
        reportEnd(plan.reportFd, info);
        reported = true;
      }
      reapOrphans(self, child);
    }
    // A release byte or end of file: the owner is done, or gone.
    if (watch[0].revents != 0) break;
  }
  endTree(self, child, plan.child.ownGroup, reported, plan.reportFd);
}

// The guardian's first report: the child's id once it has exec'd, or why it
// could not start (the guardian has ended then, and `control` is closed).
Result<pid_t> startedByGuardian(pid_t guardian, UniqueFd& control, int report) {
  GuardReport first{};
  const bool whole = readFully(report, &first, sizeof first) == static_cast<ssize_t>(sizeof first);
  if (whole && first.kind == kReportStarted) return static_cast<pid_t>(first.a);
  control.reset();
  retryOnEintr([&] { return ::waitpid(guardian, nullptr, 0); });
  if (!whole || first.kind != kReportFailed) {
    return Error("guardian set-up: the guardian ended before the child started");
  }
  return errnoError(stepName(first.a), first.b);
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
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
// a guardian (ProcessOptions::guardTree), the guardian is the child's parent:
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
  std::vector<std::string> argvTexts{options.program};
  argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointersTo(argvTexts);
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  if (options.environment) {
    envTexts = *options.environment;
    envp = pointersTo(envTexts);
  }

  UniqueFd nullFd;
  if (options.stdinMode == StdinMode::Null || options.output == OutputMode::Null ||
      options.guardTree) {
    nullFd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullFd.valid()) return errnoError("open /dev/null");
  }
  UniqueFd outRead, outWrite, errRead, errWrite, statusRead, statusWrite;
  if (options.output == OutputMode::MergedPipe || options.output == OutputMode::SeparatePipes) {
    if (Result<void> r = makePipe(outRead, outWrite); !r.ok()) return r.error();
    enlargeOutputPipe(outRead.get());
  }
  if (options.output == OutputMode::SeparatePipes) {
    if (Result<void> r = makePipe(errRead, errWrite); !r.ok()) return r.error();
    enlargeOutputPipe(errRead.get());
  }
  if (Result<void> r = makePipe(statusRead, statusWrite); !r.ok()) return r.error();
  UniqueFd controlRead, controlWrite, reportRead, reportWrite;
  if (options.guardTree) {
    if (Result<void> r = makePipe(controlRead, controlWrite); !r.ok()) return r.error();
    if (Result<void> r = makePipe(reportRead, reportWrite); !r.ok()) return r.error();
  }

  ChildPlan plan{};
  plan.program = argvTexts[0].c_str();
  plan.argv = argv.data();
  plan.envp = options.environment ? envp.data() : environ;
  plan.workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  plan.stdinFd = options.stdinMode == StdinMode::Null ? nullFd.get() : -1;
  switch (options.output) {
    case OutputMode::Null:
      plan.stdoutFd = plan.stderrFd = nullFd.get();
      break;
    case OutputMode::Inherit:
      plan.stdoutFd = plan.stderrFd = -1;
      break;
    case OutputMode::MergedPipe:
      plan.stdoutFd = plan.stderrFd = outWrite.get();
      break;
    case OutputMode::SeparatePipes:
      plan.stdoutFd = outWrite.get();
      plan.stderrFd = errWrite.get();
      break;
  }
  plan.statusFd = statusWrite.get();
  plan.ownGroup = options.ownGroup;
  plan.killOnParentDeath = options.killOnParentDeath;
  plan.parent = ::getpid();
  rlimit limit{};
  plan.maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;
  const GuardPlan guard{plan, controlRead.get(), reportWrite.get(), statusRead.get(),
                        nullFd.get(), options.guardianHolds};

  // Every signal blocked across fork, so no handler of this process runs in
  // the child before it has reset the dispositions.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.guardTree) guardianAfterFork(guard);
    childAfterFork(plan);
  }
  const int forkError = errno;
  if (pid > 0 && options.guardTree) (void)::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return errnoError("fork", forkError);

  outWrite.reset();
  errWrite.reset();
  statusWrite.reset();
  nullFd.reset();
  auto os = std::make_unique<Impl::Os>();
  pid_t child = pid;
  if (options.guardTree) {
    statusRead.reset();
    controlRead.reset();
    reportWrite.reset();
    Result<pid_t> started = startedByGuardian(pid, controlWrite, reportRead.get());
    if (!started.ok()) return started.error();
    child = started.value();
    os->guardian = pid;
    os->child = child;
    os->childGroup = options.ownGroup;
    os->endLimit = options.guardianEndLimit;
    os->guardianFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The child cannot have been reaped yet (the guardian waits for the
    // control pipe's end), so the id still names it.
    os->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    os->control = std::move(controlWrite);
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
  if (outRead.valid()) impl->out = reader(std::move(outRead));
  if (errRead.valid()) impl->err = reader(std::move(errRead));
  return Process(std::move(impl));
}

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
  Result<std::string> read = readFile("/proc/" + std::to_string(pid) + "/cmdline");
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

std::string signalDescription(int signal) {
  // sigdescr_np, unlike strsignal, uses no shared buffer and says when it
  // knows no name.
  const char* text = ::sigdescr_np(signal);
  if (text == nullptr) return "signal " + std::to_string(signal);
  return lowerAscii(text);
}

}  // namespace kiv
