// The guardian: a forked process that outlives the launcher's hard end and takes
// the service's whole tree with it (the tree binding on Linux). Linux only.
#ifndef __linux__
#error "process_tree_binding_linux.cpp is for Linux builds"
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "internal/foundation/fs.h"
#include "internal/foundation/process.h"
#include "internal/foundation/process_tree_binding_linux.h"

namespace kiv {
namespace {

// A process's stat line is short; the limit only keeps the read bounded.
constexpr size_t kStatLimit = 4096;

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

size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The bounds of this process's argument and environment areas (arg_start,
// arg_end, env_start, env_end: fields 48 to 51 of /proc/self/stat, there
// since Linux 3.5); false without them.
bool argumentAreas(unsigned long (&bounds)[4]) {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[2048];
  size_t size = 0;
  while (size < sizeof text) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd, text + size, sizeof text - size); });
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  // "pid (name) S ppid ...": the name may hold anything, so from its last
  // ')'; after it the fields are separated by single spaces, the state
  // (field 3) first. Fields are counted as such, not as numbers: some have
  // a minus sign, or more digits than a long holds (an unlimited rsslim).
  size_t close = size;
  while (close > 0 && text[close - 1] != ')') --close;
  if (close == 0) return false;
  int field = 2;
  unsigned long value = 0;
  bool inField = false;
  for (size_t i = close; i <= size; ++i) {
    const char c = i < size ? text[i] : ' ';
    if (c == ' ' || c == '\n') {
      if (inField && field >= 48 && field <= 51) bounds[field - 48] = value;
      inField = false;
    } else {
      if (!inField) {
        inField = true;
        ++field;
        value = 0;
      }
      value = c >= '0' && c <= '9' ? value * 10 + static_cast<unsigned long>(c - '0') : value;
    }
  }
  return field >= 51;
}

// Writes `title` over this process's command line, the argument area that it
// has of the process it was forked from; the kernel cannot be asked to show
// another area without a privilege (PR_SET_MM). The kernel shows the whole
// area when its last byte is NUL, and else the text from its start up to the
// first NUL, read on into the environment area where that follows at once.
// So the title is followed by a NUL, the rest of the area is cleared, and the
// area's last byte is made not NUL where the title ends before it: the
// command line then reads the title alone. A title longer than the argument
// area goes on into the environment area (this process reads its
// environment no more), which is cleared behind it. Where both together
// are too small, the name of the guardian takes its place, cut to the room
// there is: a title is shown whole or not at all.
void setTitle(const char* title) {
  unsigned long bounds[4];
  if (!argumentAreas(bounds)) return;
  const unsigned long argStart = bounds[0], argEnd = bounds[1];
  const unsigned long envStart = bounds[2], envEnd = bounds[3];
  if (argEnd <= argStart) return;
  const size_t argSize = argEnd - argStart;
  const size_t envSize = envStart == argEnd && envEnd > envStart ? envEnd - envStart : 0;
  // The kernel reads at most a page of a title that goes past the argument
  // area.
  constexpr size_t kPage = 4096;
  const size_t room = argSize + envSize;
  size_t length = textLength(title);
  if (length >= room || (length >= argSize && length >= kPage)) {
    title = kGuardianProcessName;
    length = textLength(title);
    if (length >= room) length = room - 1;
  }
  char* const area = reinterpret_cast<char*>(argStart);
  const size_t cleared = length < argSize ? argSize : room;
  for (size_t i = 0; i < cleared; ++i) area[i] = i < length ? title[i] : '\0';
  if (length + 1 < argSize) area[argSize - 1] = ' ';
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

}  // namespace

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
  // Only now: the child's arguments and environment for its exec may point
  // into the areas the title is written over, and the child has its own
  // copy of them from here on.
  setTitle(plan.title);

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

  // Until the child has exec'd (its copy of the status pipe closes then) or
  // failed, the owner may be done already, or gone: then the tree is ended
  // at once, without a report.
  pollfd starting[2] = {{plan.statusReadFd, POLLIN, 0}, {plan.controlFd, POLLIN, 0}};
  if (retryOnEintr([&] { return ::poll(starting, 2, -1); }) > 0 && starting[0].revents == 0 &&
      starting[1].revents != 0) {
    ::close(plan.statusReadFd);
    endTree(self, child, plan.child.ownGroup, false, plan.reportFd);
  }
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

Result<pid_t> awaitGuardianReport(pid_t guardian, UniqueFd& control, int report, int abandon) {
  // A request to end decides even when the report has come with it.
  pollfd watch[2] = {{abandon, POLLIN, 0}, {report, POLLIN, 0}};
  if (abandon >= 0 && retryOnEintr([&] { return ::poll(watch, 2, -1); }) > 0 &&
      watch[0].revents != 0) {
    return 0;
  }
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

std::vector<pid_t> childrenOf(pid_t parent) {
  const std::string id = std::to_string(parent);
  Result<std::string> text = readFile("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  if (!text.ok()) return children;
  const std::string& list = text.value();
  for (size_t at = 0; at < list.size();) {
    const size_t end = std::min(list.find(' ', at), list.size());
    if (end > at) children.push_back(static_cast<pid_t>(std::atol(list.c_str() + at)));
    at = end + 1;
  }
  return children;
}

pid_t parentOf(pid_t pid) {
  Result<std::string> stat = readFile("/proc/" + std::to_string(pid) + "/stat", kStatLimit);
  if (!stat.ok()) return -1;
  // "pid (name) S ppid ...": the name may hold anything, so from its last ')'.
  const size_t close = stat.value().rfind(')');
  if (close == std::string::npos || close + 4 >= stat.value().size()) return -1;
  return static_cast<pid_t>(std::atol(stat.value().c_str() + close + 4));
}

}  // namespace kiv
