// A child's set-up between fork and exec, and the report of the step that
// failed. Linux only.
#ifndef __linux__
#error "process_child_linux.cpp is for Linux builds"
#endif

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal/foundation/posix.h"
#include "internal/foundation/process_child_linux.h"

namespace kiv {

const char* stepName(int step) {
  switch (step) {
    case kStepChdir: return "chdir";
    case kStepExec: return "execve";
    case kStepFork: return "fork";
    case kStepGuardian: return "guardian set-up";
    default: return "child set-up";
  }
}

// From here to the end of childAfterFork everything runs in the child of a
// possibly multi-threaded parent: only async-signal-safe calls.

namespace {

[[noreturn]] void reportAndExit(int statusFd, int step) {
  const StartFailure failure{step, errno};
  writeFully(statusFd, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

void closeFrom(int first, int last, int maxFd) {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) {
    return;
  }
  for (int fd = first; fd <= last && fd < maxFd; ++fd) ::close(fd);
}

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

}  // namespace kiv
