#ifdef _WIN32
#error "process_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
enum : int { kStepChdir = 1, kStepExec = 2, kStepSetup = 3 };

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
  if (options.stdinMode == StdinMode::Null || options.output == OutputMode::Null) {
    nullFd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullFd.valid()) return errnoError("open /dev/null");
  }
  UniqueFd outRead, outWrite, errRead, errWrite, statusRead, statusWrite;
  if (options.output == OutputMode::MergedPipe || options.output == OutputMode::SeparatePipes) {
    if (Result<void> r = makePipe(outRead, outWrite); !r.ok()) return r.error();
  }
  if (options.output == OutputMode::SeparatePipes) {
    if (Result<void> r = makePipe(errRead, errWrite); !r.ok()) return r.error();
  }
  if (Result<void> r = makePipe(statusRead, statusWrite); !r.ok()) return r.error();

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

  // Every signal blocked across fork, so no handler of this process runs in
  // the child before it has reset the dispositions.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) childAfterFork(plan);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return errnoError("fork", forkError);

  outWrite.reset();
  errWrite.reset();
  statusWrite.reset();
  nullFd.reset();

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
    const char* step = failure.step == kStepChdir  ? "chdir"
                       : failure.step == kStepExec ? "execve"
                                                   : "child set-up";
    return errnoError(step, failure.error);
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
