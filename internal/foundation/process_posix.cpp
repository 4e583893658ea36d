#ifdef _WIN32
#error "process_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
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

#include "internal/foundation/process.h"
#include "internal/foundation/text.h"

extern char** environ;

namespace kiv {
namespace {

/// Owns a file descriptor; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

class FdPipeReader final : public PipeReader {
 public:
  explicit FdPipeReader(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<size_t> read(char* buffer, size_t size) override {
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return errnoError("read");
    }
  }

 private:
  UniqueFd fd_;
};

ExitStatus statusFrom(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = static_cast<uint32_t>(info.si_status);
  } else {
    status.signal = info.si_status;
  }
  return status;
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid) {
    if (out.valid()) out_ = std::make_unique<FdPipeReader>(std::move(out));
    if (err.valid()) err_ = std::make_unique<FdPipeReader>(std::move(err));
  }

  ~PosixProcess() override {
    // Reaps the child if it has ended; one that still runs is left alone
    // (and stays a zombie after its end until this process ends).
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }

  int pid() const override { return pid_; }
  bool inJob() const override { return false; }

  std::unique_ptr<PipeReader> takeOutput() override { return std::move(out_); }
  std::unique_ptr<PipeReader> takeError() override { return std::move(err_); }

  Result<ExitStatus> wait() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return status_;
    }
    // WNOWAIT leaves the child a zombie, so its id stays taken until the
    // destructor reaps it and kill() can never reach another process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return errnoError("waitid");
    }
    return markEnded(info);
  }

  std::optional<ExitStatus> tryWait() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return status_;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;
    return markEnded(info);
  }

  Result<void> kill() override { return signalWhileRunning(pid_); }
  // Unlike the child's own id, its group outlives its end: the processes it
  // started stay in it. The unreaped leader keeps the group's id from being
  // reused, so the group may be signalled for as long as this object lives.
  Result<void> killGroup() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (::kill(-pid_, SIGKILL) != 0 && !(ended_ && errno == ESRCH)) return errnoError("kill");
    return {};
  }

 private:
  ExitStatus markEnded(const siginfo_t& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) {
      ended_ = true;
      status_ = statusFrom(info);
    }
    return status_;
  }

  // The lock keeps the end from being observed (and the child reaped) between
  // the check and the signal.
  Result<void> signalWhileRunning(pid_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return {};
    if (::kill(target, SIGKILL) != 0) return errnoError("kill");
    return {};
  }

  const pid_t pid_;
  std::unique_ptr<PipeReader> out_;
  std::unique_ptr<PipeReader> err_;
  std::mutex mutex_;
  bool ended_ = false;
  ExitStatus status_;
};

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

// A child started by a guardian (ProcessOptions::guardTree). The guardian is
// the child's parent, so its end arrives as a report, and the guardian holds
// the ended child unreaped until the tree is ended.
class GuardedProcess final : public Process {
 public:
  GuardedProcess(pid_t guardian, pid_t pid, UniqueFd pidfd, UniqueFd control, UniqueFd report,
                 UniqueFd out, UniqueFd err)
      : guardian_(guardian),
        pid_(pid),
        pidfd_(std::move(pidfd)),
        control_(std::move(control)),
        report_(std::move(report)) {
    if (out.valid()) out_ = std::make_unique<FdPipeReader>(std::move(out));
    if (err.valid()) err_ = std::make_unique<FdPipeReader>(std::move(err));
  }

  // As a job that is closed: the owner's end is the tree's.
  ~GuardedProcess() override { (void)killGroup(); }

  int pid() const override { return pid_; }
  bool inJob() const override { return false; }

  std::unique_ptr<PipeReader> takeOutput() override { return std::move(out_); }
  std::unique_ptr<PipeReader> takeError() override { return std::move(err_); }

  Result<ExitStatus> wait() override {
    std::lock_guard<std::mutex> reading(readMutex_);
    return receiveEnd();
  }

  std::optional<ExitStatus> tryWait() override {
    // A wait() that holds the pipe records the end as soon as it comes.
    std::unique_lock<std::mutex> reading(readMutex_, std::try_to_lock);
    if (std::optional<ExitStatus> status = endSeen()) return status;
    if (!reading.owns_lock()) return std::nullopt;
    pollfd ready{report_.get(), POLLIN, 0};
    while (::poll(&ready, 1, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (ready.revents == 0) return std::nullopt;
    Result<ExitStatus> status = receiveEnd();
    if (!status.ok()) return std::nullopt;
    return status.value();
  }

  // Through the pidfd, which names this child even after its id is free
  // again: ESRCH then means the guardian has reaped it, so it has ended.
  Result<void> kill() override {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_ || treeEnded_) return {};
    if (pidfd_.valid()) {
      if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0u) != 0 &&
          errno != ESRCH) {
        return errnoError("pidfd_send_signal");
      }
      return {};
    }
    // Without pidfds (before Linux 5.3) the unreaped child's id is safe until
    // the tree is ended, and after that nothing is sent.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return errnoError("kill");
    return {};
  }

  Result<void> killGroup() override {
    std::lock_guard<std::mutex> ending(endMutex_);
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      if (treeEnded_) return {};
      treeEnded_ = true;
      control_.reset();
    }
    // The guardian ends once every descendant is gone and reaped.
    while (::waitpid(guardian_, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {};
  }

 private:
  std::optional<ExitStatus> endSeen() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_) return status_;
    return std::nullopt;
  }

  // Called with readMutex_ held.
  Result<ExitStatus> receiveEnd() {
    if (std::optional<ExitStatus> status = endSeen()) return *status;
    while (!guardianGone_) {
      GuardReport report{};
      size_t got = 0;
      while (got < sizeof report) {
        const ssize_t n =
            ::read(report_.get(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read");
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (got < sizeof report) {
        guardianGone_ = true;
        break;
      }
      if (report.kind != kReportEnded) continue;
      ExitStatus status;
      status.code = static_cast<uint32_t>(report.a);
      status.signal = report.b;
      std::lock_guard<std::mutex> lock(stateMutex_);
      ended_ = true;
      status_ = status;
      return status_;
    }
    // Killed outright, the guardian takes the child along (its parent-death
    // signal), but how the child ended is not known.
    return Error("wait: the guardian ended before the child's end was known");
  }

  const pid_t guardian_;
  const pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd control_;
  UniqueFd report_;
  std::unique_ptr<PipeReader> out_;
  std::unique_ptr<PipeReader> err_;
  std::mutex endMutex_;    // one killGroup at a time; a second returns once the first has
  std::mutex readMutex_;   // one reader of the report pipe
  std::mutex stateMutex_;  // what follows
  bool ended_ = false;
  ExitStatus status_;
  bool treeEnded_ = false;
  bool guardianGone_ = false;  // under readMutex_
};


// From here to the end of childAfterFork everything runs in the child of a
// possibly multi-threaded parent: only async-signal-safe calls.

[[noreturn]] void reportAndExit(int statusFd, int step) {
  const StartFailure failure{step, errno};
  while (::write(statusFd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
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
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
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
  ssize_t size;
  while ((size = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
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

// The children of this process, ended ones included, up to `capacity` of them.
// The guardian has one thread, so its task's children file lists them all;
// a kernel without that file is searched through every /proc/<pid>/stat.
size_t listChildren(pid_t self, pid_t* out, size_t capacity) {
  size_t count = 0;
  auto add = [&](long pid) {
    if (count < capacity) out[count++] = static_cast<pid_t>(pid);
  };
  char path[96];
  char* at = appendNumber(appendText(path, "/proc/"), self);
  at = appendNumber(appendText(at, "/task/"), self);
  appendText(at, "/children");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    NumberScanner scan;
    char text[4096];
    while (true) {
      const ssize_t n = ::read(fd, text, sizeof text);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      scan.feed(text, static_cast<size_t>(n), add);
    }
    scan.finish(add);
    ::close(fd);
    return count;
  }
  fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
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
    const size_t n = listChildren(self, listed, kMaxListed);
    for (size_t i = 0; i < n; ++i) {
      if (listed[i] != keep && ::waitpid(listed[i], nullptr, WNOHANG | __WALL) > 0) again = true;
    }
  }
}

// Kills every child and reaps it, over and over: the children of a killed
// process come to the guardian (it is their subreaper) before that process
// can be reaped, so once none is left, no descendant is.
[[noreturn]] void endTree(pid_t self, pid_t child, bool reported, int reportFd) {
  pid_t listed[kMaxListed];
  bool childReaped = false;
  while (true) {
    const size_t n = listChildren(self, listed, kMaxListed);
    for (size_t i = 0; i < n; ++i) ::kill(listed[i], SIGKILL);
    if (!childReaped) ::kill(child, SIGKILL);  // even without /proc
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, __WALL);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;
    }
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
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(plan.statusReadFd, reinterpret_cast<char*>(&failure) + got,
                             sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(plan.statusReadFd);
  if (got == sizeof failure) {
    while (::waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
    }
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
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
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
  endTree(self, child, reported, plan.reportFd);
}

// The guardian's first report: the child's id once it has exec'd, or why it
// could not start (the guardian has ended then).
Result<std::unique_ptr<Process>> startedByGuardian(pid_t guardian, UniqueFd control,
                                                    UniqueFd report, UniqueFd out, UniqueFd err) {
  GuardReport first{};
  size_t got = 0;
  while (got < sizeof first) {
    const ssize_t n =
        ::read(report.get(), reinterpret_cast<char*>(&first) + got, sizeof first - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof first || first.kind != kReportStarted) {
    control.reset();
    while (::waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof first || first.kind != kReportFailed) {
      return Error("guardian set-up: the guardian ended before the child started");
    }
    return errnoError(stepName(first.a), first.b);
  }
  const pid_t pid = static_cast<pid_t>(first.a);
  // The child cannot have been reaped yet (the guardian waits for the control
  // pipe's end), so the id still names it.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return std::unique_ptr<Process>(new GuardedProcess(guardian, pid, std::move(pidfd),
                                                     std::move(control), std::move(report),
                                                     std::move(out), std::move(err)));
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessOptions& options) {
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
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return errnoError("fork", forkError);

  outWrite.reset();
  errWrite.reset();
  statusWrite.reset();
  nullFd.reset();
  if (options.guardTree) {
    statusRead.reset();
    controlRead.reset();
    reportWrite.reset();
    return startedByGuardian(pid, std::move(controlWrite), std::move(reportRead),
                             std::move(outRead), std::move(errRead));
  }

  StartFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(statusRead.get(), reinterpret_cast<char*>(&failure) + got,
                             sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof failure) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return errnoError(stepName(failure.step), failure.error);
  }
  return std::unique_ptr<Process>(
      new PosixProcess(pid, std::move(outRead), std::move(errRead)));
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
    while (::poll(&ended, 1, 1000) < 0 && errno == EINTR) {
    }
  }
  return {};
}

Result<std::vector<std::string>> processCommandLine(int64_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errnoError("open " + path);
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("read " + path);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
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

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

std::string signalDescription(int signal) {
  // sigdescr_np, unlike strsignal, uses no shared buffer and says when it
  // knows no name.
  const char* text = ::sigdescr_np(signal);
  if (text == nullptr) return "signal " + std::to_string(signal);
  return lowerAscii(text);
}

}  // namespace kiv
