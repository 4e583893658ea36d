/*
 * Forks a child that gives up root for the user nobody, binds and listens, and then serves canned
 * answers until it is killed. The parent does the user lookup, address parsing and string building
 * before the fork, then blocks on a pipe until the child reports 0 or the errno of the step that
 * failed. A returned object therefore means that connections are already being queued, and its
 * destructor is what ends the child.
 */
#include "tests/support/foreign_listener_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/foundation/posix.h"

namespace kivtest {
namespace {

// The child's part: only system calls between fork and _exit, since the test
// process has threads. Reports 0 or an errno value through `ready`.
[[noreturn]] void serve(int ready, const sockaddr_storage& address, socklen_t length, uid_t uid,
                        gid_t gid, ForeignListener::Behaviour behaviour, const std::string& answer) {
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which belong
  // to that process alone.
  const auto fail = [ready](int err) {
    (void)!write(ready, &err, sizeof err);
    _exit(1);
  };
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The user id goes last: once it is no longer 0, the process may not change its groups or group
  // id.
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) fail(errno);
  const int s = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail(errno);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) fail(errno);
  if (listen(s, 16) != 0) fail(errno);
  const int ok = 0;
  (void)!write(ready, &ok, sizeof ok);
  close(ready);
  if (behaviour == ForeignListener::Behaviour::hidesAfterAccepting) {
    int c = -1;
    while (c < 0) c = accept(s, nullptr, nullptr);
    close(s);
    // 7 is the length of "foreign"; it alone tells the client where the body ends, since this
    // connection stays open.
    static const char kKept[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nforeign";
    char request[4096];
    (void)!read(c, request, sizeof request);
    (void)!write(c, kKept, sizeof kKept - 1);
    for (;;) pause();
  }
  for (;;) {
    const int c = accept(s, nullptr, nullptr);
    if (c < 0) continue;
    char request[4096];
    (void)!read(c, request, sizeof request);
    (void)!write(c, answer.data(), answer.size());
    if (behaviour == ForeignListener::Behaviour::resetsAfterAnswering) {
      // Lingering for 0 seconds turns the close below into a reset.
      const linger now{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(c);
  }
}

}  // namespace

kiv::Result<std::unique_ptr<ForeignListener>> ForeignListener::start(const std::string& ip,
                                                                     uint16_t port,
                                                                     Behaviour behaviour,
                                                                     const std::string& location) {
  if (geteuid() != 0) return kiv::Error("not root: no other user to listen as");
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return kiv::Error("no user nobody");
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Both views overlay the same storage: "::1" fails the IPv4 parse and is then read as IPv6, with
  // the length set to match.
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return kiv::Error("not an IP address: " + ip);
  }
  // Made before the fork: the child only writes it.
  const std::string answer =
      behaviour == Behaviour::redirects
          ? "HTTP/1.1 302 Found\r\nLocation: " + location +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
          : "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nforeign";
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return kiv::errnoError("pipe2");
  const pid_t pid = fork();
  if (pid < 0) return kiv::errnoError("fork");
  if (pid == 0) {
    close(pipeFds[0]);
    serve(pipeFds[1], address, length, nobody->pw_uid, nobody->pw_gid, behaviour, answer);
  }
  close(pipeFds[1]);
  // Owned from here on, so both error returns below also kill and reap the child.
  std::unique_ptr<ForeignListener> listener(new ForeignListener(pid, nobody->pw_uid));
  int err = -1;
  const ssize_t n = kiv::readFully(pipeFds[0], &err, sizeof err);
  close(pipeFds[0]);
  // Fewer bytes than an int mean that the child died before it could report; that shows as end of
  // file only because the parent closed its own write end.
  if (n != sizeof err) return kiv::Error("the listener ended before it listened");
  if (err != 0) return kiv::errnoError("listen on " + ip, err);
  return listener;
}

ForeignListener::~ForeignListener() {
  kill(pid_, SIGKILL);
  int status = 0;
  (void)kiv::retryOnEintr([&] { return waitpid(pid_, &status, 0); });
}

}  // namespace kivtest
