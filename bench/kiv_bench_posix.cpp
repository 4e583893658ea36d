#ifdef _WIN32
#error "kiv_bench_posix.cpp is for POSIX builds"
#endif

// kiv_bench: the launcher's measurements, each taken side by side with its
// yardstick in one run (A B A B ...). Every figure is printed as one line
//   FIGURE <name> <median> <min> <max> <unit>
// for bench/run.sh to put into docs/performance.md.
//
//   kiv_bench first-probe N LAUNCHER     fork of the launcher -> first connection
//                                        accepted on its port; vs fork -> exit of /bin/true
//   kiv_bench launch N BINDIR            launcher start -> "Kiv 已启动" line, and then
//                                        LAUNCHER -stop; vs kiv alone -> first healthy probe
//   kiv_bench probe N URL                probe() of a ready server; vs curl's time_total
//   kiv_bench probe-silent N             probe() of a server that accepts and never answers
//   kiv_bench idle SECONDS BINDIR        RSS and context switches of a supervising launcher,
//                                        and context switches of its guardian process
//   kiv_bench signal-startup N DIR       SIGINT to a launcher in its start-up wait -> the
//                                        launcher and its service both gone (DIR: kiv-desktop
//                                        with the fake service beside it as kiv)
//   kiv_bench second-launch N DIR        two launchers for one port started together: the
//                                        first's "Kiv 已启动" -> the second's "Kiv 已在运行"
//   kiv_bench reuse N LAUNCHER PORT SOCKETS
//                                        a launcher run that finds a service answering on
//                                        PORT (-no-open, exits with "Kiv 已在运行"), wall time,
//                                        with SOCKETS more loopback listeners open on the
//                                        machine; vs one curl GET of the health path, wall time
//   kiv_bench free-port                  prints a loopback port free just now
//   kiv_bench pair N [--hwm] -- A... --vs B...
//                                        wall time of two commands in turn, their ratio, and
//                                        with --hwm A's own peak RSS (VmHWM, its children not
//                                        counted)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kiv-desktop/probe/probe.h"
#include "internal/foundation/posix.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kiv_bench: %s\n", why.c_str());
  std::exit(1);
}

void figure(const std::string& name, std::vector<double> values, const char* unit) {
  if (values.empty()) fail("no samples for " + name);
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("FIGURE %s %.3f %.3f %.3f %s\n", name.c_str(), median, values.front(), values.back(),
              unit);
  std::fflush(stdout);
}

// Starts argv with standard input on /dev/null and standard output on `out`
// (or /dev/null when -1); standard error is kept unless `quiet`.
pid_t spawn(const std::vector<std::string>& argv, int out = -1, bool quiet = false) {
  const pid_t pid = fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    if (quiet) dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  (void)kiv::retryOnEintr([&] { return waitpid(pid, &status, 0); });
  return status;
}

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      fail(std::string("listener: ") + std::strerror(errno));
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

int freePort() { return Listener().port; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long statusField(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + ":");
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + name.size() + 1);
}

long contextSwitches(pid_t pid) {
  long sum = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string s = readFile(task.path().string() + "/status");
    sum += statusField(s, "voluntary_ctxt_switches") + statusField(s, "nonvoluntary_ctxt_switches");
  }
  return sum;
}

// The processes whose parent is `pid` (of a launcher: the guardian, whose
// child the service is).
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(readFile(task.path().string() + "/children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

long contextSwitches(const std::vector<pid_t>& pids) {
  long sum = 0;
  for (const pid_t pid : pids) sum += contextSwitches(pid);
  return sum;
}

// Reads the child's output until a line starting with `prefix`.
bool awaitLine(int fd, const std::string& prefix) {
  std::string seen;
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = seen.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (seen.compare(start, prefix.size(), prefix) == 0) return true;
    }
    seen.erase(0, start);
  }
}

struct Launched {
  pid_t pid;
  int out;
};

Launched startLauncher(const std::string& launcher, int port) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  // Its report of the service's end after -stop is expected.
  const pid_t pid = spawn({launcher, "-no-open", "-port", std::to_string(port)}, fds[1], true);
  close(fds[1]);
  return {pid, fds[0]};
}

int firstProbe(int n, const std::string& launcher) {
  std::vector<double> launch, yard;
  for (int i = 0; i < n; ++i) {
    {
      Listener l;
      const auto t0 = Clock::now();
      const pid_t pid = spawn({launcher, "-no-open", "-port", std::to_string(l.port)});
      const int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
      launch.push_back(msSince(t0, Clock::now()));
      // An answer makes it a reused service: the launcher exits at once.
      char buf[1024];
      // A lost request or answer shows as a launcher that does not end.
      [[maybe_unused]] const ssize_t got = read(c, buf, sizeof buf);
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = write(c, reply, sizeof reply - 1);
      close(c);
      waitFor(pid);
    }
    const auto t0 = Clock::now();
    waitFor(spawn({"/bin/true"}));
    yard.push_back(msSince(t0, Clock::now()));
  }
  figure("first-probe", launch, "ms");
  figure("true-exec", yard, "ms");
  return 0;
}

int launchBench(int n, const std::string& bin) {
  std::vector<double> overhead, launcherUp, kivUp, stop;
  for (int i = 0; i < n; ++i) {
    int port = freePort();
    auto t0 = Clock::now();
    const Launched l = startLauncher(bin + "/kiv-desktop", port);
    if (!awaitLine(l.out, "Kiv 已启动")) fail("the launcher did not report its start");
    const double a = msSince(t0, Clock::now());
    t0 = Clock::now();
    const int stopStatus = waitFor(spawn({bin + "/kiv-desktop", "-stop", "-port", std::to_string(port)}));
    stop.push_back(msSince(t0, Clock::now()));
    if (!WIFEXITED(stopStatus) || WEXITSTATUS(stopStatus) != 0) fail("-stop failed");
    waitFor(l.pid);
    close(l.out);

    port = freePort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    t0 = Clock::now();
    const pid_t kiv = spawn({bin + "/kiv", "--web", "--web-host", "127.0.0.1", "--web-port",
                             std::to_string(port), "--no-open"});
    while (!kiv::desktop::probe(address)) {
      if (Clock::now() - t0 > 30s) fail("kiv alone never answered");
    }
    const double b = msSince(t0, Clock::now());
    kill(kiv, SIGTERM);
    waitFor(kiv);
    launcherUp.push_back(a);
    kivUp.push_back(b);
    overhead.push_back(a - b);
  }
  figure("launch-overhead", overhead, "ms");
  figure("launcher-up", launcherUp, "ms");
  figure("kiv-up", kivUp, "ms");
  figure("stop", stop, "ms");
  return 0;
}

std::optional<double> curlTotal(const std::string& url) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  const pid_t pid = spawn({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url}, fds[1]);
  close(fds[1]);
  std::string text;
  char buf[128];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
  close(fds[0]);
  waitFor(pid);
  if (text.empty()) return std::nullopt;
  return std::atof(text.c_str()) * 1000.0;
}

int probeBench(int n, const std::string& url) {
  std::vector<double> probes, curls;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (!kiv::desktop::probe(url)) fail("no answer from " + url);
    probes.push_back(msSince(t0, Clock::now()));
    const std::optional<double> c = curlTotal(url + std::string(kiv::desktop::kHealthPath));
    if (!c) fail("curl gave no time");
    curls.push_back(*c);
  }
  figure("probe-ready", probes, "ms");
  figure("curl-ready", curls, "ms");
  return 0;
}

// The reuse path: everything a second double-click costs while Kiv runs,
// from fork to exit, beside one curl GET of the same server.
int reuseBench(int n, const std::string& launcher, int port, int sockets) {
  // One descriptor per listener, so they are spread over helper processes
  // of at most 10,000 each, which fits under a usual hard limit; each has its
  // soft limit raised to that.
  std::vector<pid_t> holders;
  for (int left = sockets; left > 0;) {
    const int count = std::min(left, 10000);
    left -= count;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      rlimit files{};
      getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(count) + 64);
      setrlimit(RLIMIT_NOFILE, &files);
      std::vector<std::unique_ptr<Listener>> crowd;
      for (int i = 0; i < count; ++i) crowd.push_back(std::make_unique<Listener>());
      (void)!write(ready[1], "+", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1) fail("a listener holder ended before it listened");
    close(ready[0]);
    holders.push_back(pid);
  }
  const std::string p = std::to_string(port);
  const std::string url = "http://127.0.0.1:" + p + std::string(kiv::desktop::kHealthPath);
  std::vector<double> reuse, curl, ratio;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (waitFor(spawn({launcher, "-no-open", "-port", p}, -1, true)) != 0) {
      fail("the launcher did not reuse the service on port " + p);
    }
    const double a = msSince(t0, Clock::now());
    t0 = Clock::now();
    if (waitFor(spawn({"/usr/bin/curl", "-sf", "-o", "/dev/null", url}, -1, true)) != 0) {
      fail("curl got no answer from " + url);
    }
    const double b = msSince(t0, Clock::now());
    reuse.push_back(a);
    curl.push_back(b);
    ratio.push_back(a / b);
  }
  for (const pid_t pid : holders) {
    kill(pid, SIGKILL);
    waitFor(pid);
  }
  figure("reuse", reuse, "ms");
  figure("curl", curl, "ms");
  figure("ratio", ratio, "x");
  return 0;
}

int probeSilent(int n) {
  Listener l;  // the kernel completes the handshakes; nobody reads
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (kiv::desktop::probe("http://127.0.0.1:" + std::to_string(l.port))) fail("a silent server answered");
    times.push_back(msSince(t0, Clock::now()));
  }
  figure("probe-silent", times, "ms");
  return 0;
}

int idle(int seconds, const std::string& bin) {
  const int port = freePort();
  const Launched l = startLauncher(bin + "/kiv-desktop", port);
  if (!awaitLine(l.out, "Kiv 已启动")) fail("the launcher did not report its start");
  std::this_thread::sleep_for(500ms);  // the start's last steps settle
  const std::string proc = "/proc/" + std::to_string(l.pid) + "/status";
  const std::vector<pid_t> guardian = childrenOf(l.pid);
  if (guardian.empty()) fail("the launcher has no guardian process");
  const long before = contextSwitches(l.pid);
  const long guardianBefore = contextSwitches(guardian);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = contextSwitches(l.pid);
  const long guardianAfter = contextSwitches(guardian);
  const long rss = statusField(readFile(proc), "VmRSS");
  waitFor(spawn({bin + "/kiv-desktop", "-stop", "-port", std::to_string(port)}));
  waitFor(l.pid);
  figure("idle-rss", {rss / 1024.0}, "MiB");
  figure("idle-ctxsw", {static_cast<double>(after - before)}, "switches");
  figure("idle-guardian-ctxsw", {static_cast<double>(guardianAfter - guardianBefore)}, "switches");
  return 0;
}

bool gone(pid_t pid) {
  const std::string s = readFile("/proc/" + std::to_string(pid) + "/status");
  return s.empty() || s.find("State:\tZ") != std::string::npos;
}

int signalStartup(int n, const std::string& dir) {
  std::vector<double> times;
  const std::string facts = dir + "/facts.txt";
  setenv("FAKE_SERVICE_MODE", "never-listen", 1);
  setenv("FAKE_SERVICE_FACTS", facts.c_str(), 1);
  for (int i = 0; i < n; ++i) {
    std::filesystem::remove(facts);
    const pid_t launcher =
        spawn({dir + "/kiv-desktop", "-no-open", "-port", std::to_string(freePort())}, -1, true);
    const auto begun = Clock::now();
    std::string text;
    while ((text = readFile(facts)).find("pid: ") == std::string::npos) {
      if (Clock::now() - begun > 30s) fail("the service did not start");
      std::this_thread::sleep_for(1ms);
    }
    const pid_t service = std::atoi(text.c_str() + text.find("pid: ") + 5);
    std::this_thread::sleep_for(200ms);  // well inside the start-up wait
    const auto t0 = Clock::now();
    kill(launcher, SIGINT);
    const int status = waitFor(launcher);
    while (!gone(service)) {
      if (Clock::now() - t0 > 30s) fail("the service outlived its launcher");
      std::this_thread::sleep_for(200us);
    }
    times.push_back(msSince(t0, Clock::now()));
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGINT) fail("the launcher did not end by SIGINT");
  }
  unsetenv("FAKE_SERVICE_MODE");
  unsetenv("FAKE_SERVICE_FACTS");
  figure("signal-startup", times, "ms");
  return 0;
}

int secondLaunch(int n, const std::string& dir) {
  std::vector<double> times;
  setenv("FAKE_SERVICE_DELAY_MS", "300", 1);
  for (int i = 0; i < n; ++i) {
    const int port = freePort();
    const Launched first = startLauncher(dir + "/kiv-desktop", port);
    std::this_thread::sleep_for(20ms);
    const Launched second = startLauncher(dir + "/kiv-desktop", port);
    if (!awaitLine(first.out, "Kiv 已启动")) fail("the first launcher did not report its start");
    const auto t0 = Clock::now();
    if (!awaitLine(second.out, "Kiv 已在运行")) fail("the second launcher did not reuse the service");
    times.push_back(msSince(t0, Clock::now()));
    waitFor(second.pid);
    waitFor(spawn({dir + "/kiv-desktop", "-stop", "-port", std::to_string(port)}, -1, true));
    waitFor(first.pid);
    close(first.out);
    close(second.out);
  }
  unsetenv("FAKE_SERVICE_DELAY_MS");
  figure("second-launch", times, "ms");
  return 0;
}

int pair(int n, bool hwm, const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<double> wa, wb, ratio, peak;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    const pid_t pid = spawn(a);
    long top = 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    int st = 0;
    while (waitpid(pid, &st, hwm ? WNOHANG : 0) == 0) {
      top = std::max(top, statusField(readFile(status), "VmHWM"));
      std::this_thread::sleep_for(20ms);
    }
    const double x = msSince(t0, Clock::now());
    t0 = Clock::now();
    waitFor(spawn(b));
    const double y = msSince(t0, Clock::now());
    wa.push_back(x);
    wb.push_back(y);
    ratio.push_back(x / y);
    peak.push_back(top / 1024.0);
  }
  figure("A", wa, "ms");
  figure("B", wb, "ms");
  figure("ratio", ratio, "x");
  if (hwm) figure("A-peak-rss", peak, "MiB");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  signal(SIGPIPE, SIG_IGN);
  auto need = [&](size_t k) {
    if (args.size() < k) fail("usage: see the top of kiv_bench_posix.cpp");
  };
  if (!args.empty() && args[0] == "free-port") return std::printf("%d\n", freePort()), 0;
  need(2);
  const std::string& what = args[0];
  const int n = std::atoi(args[1].c_str());
  if (what == "first-probe") return need(3), firstProbe(n, args[2]);
  if (what == "launch") return need(3), launchBench(n, args[2]);
  if (what == "probe") return need(3), probeBench(n, args[2]);
  if (what == "probe-silent") return probeSilent(n);
  if (what == "reuse") {
    need(5);
    return reuseBench(n, args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
  }
  if (what == "idle") return need(3), idle(n, args[2]);
  if (what == "signal-startup") return need(3), signalStartup(n, args[2]);
  if (what == "second-launch") return need(3), secondLaunch(n, args[2]);
  if (what == "pair") {
    size_t i = 2;
    const bool hwm = i < args.size() && args[i] == "--hwm";
    if (hwm) ++i;
    if (i >= args.size() || args[i] != "--") fail("pair: expected --");
    std::vector<std::string> a, b;
    bool inB = false;
    for (++i; i < args.size(); ++i) {
      if (!inB && args[i] == "--vs") {
        inB = true;
      } else {
        (inB ? b : a).push_back(args[i]);
      }
    }
    if (a.empty() || b.empty()) fail("pair: two commands needed");
    return pair(n, hwm, a, b);
  }
  fail("unknown measurement " + what);
}
