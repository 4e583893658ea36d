#ifdef _WIN32
#error "child_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_impl.h"

extern char** environ;

namespace kivtest {

struct Child::Impl::Os {
  pid_t pid = -1;
  std::optional<ExitCode> code;
};

namespace {

std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

void readLoop(Child::Impl* impl, int fd, bool isErr) {
  char buf[8192];
  while (!impl->stopReading) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    impl->output.append(isErr, buf, static_cast<size_t>(n));
  }
  ::close(fd);
  impl->output.closeOne();
}

ExitCode decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace

kiv::Result<std::unique_ptr<Child::Impl>> Child::Impl::spawn(const std::string& program,
                                                             const ChildOptions& options) {
  int outPipe[2], errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return kiv::errnoError("pipe2");
  if (!options.mergeStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return kiv::errnoError("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? outPipe[1] : errPipe[1], 2);
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  }
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(options.env);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto impl = std::make_unique<Impl>();
  impl->os = std::make_unique<Os>();
  const int rc = ::posix_spawn(&impl->os->pid, program.c_str(), &actions, nullptr, argv.data(),
                               envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    return kiv::errnoError("posix_spawn", rc);
  }
  impl->output.expectStreams(options.mergeStderr ? 1 : 2);
  impl->readers.emplace_back(readLoop, impl.get(), outPipe[0], false);
  if (!options.mergeStderr) impl->readers.emplace_back(readLoop, impl.get(), errPipe[0], true);
  return impl;
}

Child::Impl::~Impl() = default;

int Child::Impl::pid() const { return os->pid; }

bool Child::Impl::exited() { return waitExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<ExitCode> Child::Impl::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!os->code) {
    int status = 0;
    const pid_t r = ::waitpid(os->pid, &status, WNOHANG);
    if (r == os->pid) {
      os->code = decode(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      os->code = -1000;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return os->code;
}

void Child::Impl::interrupt() {
  if (!os->code) ::kill(os->pid, SIGINT);
}
void Child::Impl::terminate() {
  if (!os->code) ::kill(os->pid, SIGTERM);
}
void Child::Impl::kill() {
  if (!os->code) ::kill(os->pid, SIGKILL);
}

}  // namespace kivtest
