#ifdef _WIN32
#error "service_os_posix.cpp is for POSIX builds"
#endif

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "cmd/kiv-desktop/os/service_os.h"

namespace kiv {

struct JobBinding {
  std::mutex mu;
  bool released = false;
  pid_t guardian = -1;
};

namespace {

// The guardian: a process of the launcher's that joins the service's group and
// waits for the launcher to die. The parent-death signal reaches the service
// itself, but not what the service started; the guardian kills the whole
// group then, as closing a job does on Windows. While it lives the group is
// never empty, so its id cannot pass to another group in the meantime.
// Runs in the child of a possibly multi-threaded process: only
// async-signal-safe calls.
[[noreturn]] void guard(pid_t launcher, pid_t group) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  sigprocmask(SIG_SETMASK, &wake, nullptr);
  ::syscall(SYS_close_range, 0u, ~0u, 0u);
  if (::setpgid(0, group) != 0) ::_exit(1);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) ::_exit(1);
  // The launcher may have died before the death signal was asked for.
  if (::getppid() == launcher) {
    siginfo_t info;
    while (::sigwaitinfo(&wake, &info) < 0 && errno == EINTR) {
    }
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

// The service leads its own process group, so one kill reaches it and what it
// started; the parent-death signal and the guardian cover a launcher that is
// killed outright.
std::shared_ptr<JobBinding> prepareJob(ProcessOptions& options) {
  options.ownGroup = true;
  options.killOnParentDeath = true;
  return std::make_shared<JobBinding>();
}

// The Process keeps the service's id reserved until it is destroyed (it is
// observed ended, not reaped), and the action holds it: the group kill cannot
// reach a group that a recycled id leads.
std::function<void()> attachToJob(std::shared_ptr<JobBinding> job, std::shared_ptr<Process> cmd) {
  if (!job || !cmd) return [] {};
  const pid_t launcher = ::getpid();
  const pid_t group = cmd->pid();
  const pid_t guardian = ::fork();
  if (guardian == 0) guard(launcher, group);
  if (guardian > 0) {
    // Both sides join, so the guardian is in the group whichever runs first.
    (void)::setpgid(guardian, group);
    job->guardian = guardian;
  }
  return [job = std::move(job), cmd = std::move(cmd)] {
    std::lock_guard lock(job->mu);
    if (job->released) return;
    job->released = true;
    (void)cmd->killGroup();
    if (job->guardian > 0) {
      while (::waitpid(job->guardian, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  };
}

bool environmentNamesIgnoreCase() { return false; }

}  // namespace kiv
