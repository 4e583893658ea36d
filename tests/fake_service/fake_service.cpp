// fake_service: a stand-in for the service program in tests, controlled
// through the environment. It takes the service's command line (--web,
// --web-host H, --web-port P, --no-open; one or two dashes, "=value" or the
// next argument) and ignores any other argument.
//
// FAKE_SERVICE_MODE chooses what it does (default "serve"):
//   serve               wait FAKE_SERVICE_DELAY_MS, then listen on H:P and answer
//                       GET /api/health with FAKE_SERVICE_STATUS, other paths with
//                       404; runs until killed.
//   serve-then-exit     like serve, then exit with FAKE_SERVICE_EXIT_CODE
//                       FAKE_SERVICE_EXIT_AFTER_MS after it started listening;
//                       just before, the flood of FAKE_SERVICE_BYTES bytes (below)
//                       is written.
//   ignore-termination  like serve, but interrupt and termination requests
//                       (SIGINT, SIGTERM; console control events on Windows)
//                       are ignored; only a kill ends it.
//   exit                exit at once with FAKE_SERVICE_EXIT_CODE.
//   never-listen        sleep forever without listening.
//   flood               write FAKE_SERVICE_BYTES bytes to standard output, byte i
//                       being 'a' + i % 26, then exit with FAKE_SERVICE_EXIT_CODE.
//   grandchild          start a copy of itself that keeps the inherited standard
//                       streams open while it sleeps FAKE_SERVICE_GRANDCHILD_MS
//                       (default 60000) and then exits; print "grandchild <pid>\n"
//                       and exit with FAKE_SERVICE_EXIT_CODE.
//   daemonize           start a daemon that sleeps FAKE_SERVICE_GRANDCHILD_MS
//                       (default 60000) with its standard streams on the null
//                       device, the way daemons start (POSIX: fork, setsid, fork
//                       again, the middle process exits; Windows: a copy of
//                       itself), print "daemon <pid>\n", then serve.
//   signal-group        ignore SIGHUP and SIGTERM and send both to its own process
//                       group (nothing on Windows), start a grandchild as the
//                       grandchild mode does, print "grandchild <pid>\n", then
//                       serve.
//   reexec              (POSIX) replace itself, keeping its process id, with
//                       itself run as "<program> --web-port P --web-host H
//                       --re-executed" in mode serve, as a wrapper that execs the
//                       real server does.
//   children            start a grandchild as the grandchild mode does, print
//                       "grandchild <pid>\n", then serve.
//   prefork             listen as serve does, then fork FAKE_SERVICE_WORKERS
//                       (default 2) workers that answer on the same listening
//                       socket as the service itself, the way pre-forking
//                       servers do, print "workers <pid> <pid>...\n", and
//                       serve (POSIX only; Windows exits 1).
//   sleep               (the grandchild's mode) sleep FAKE_SERVICE_SLEEP_MS, exit 0.
//
// In every mode, first:
//   FAKE_SERVICE_RECORD      if set, the name of a file that receives the working
//                            directory and then each argument (the program's own
//                            name first), each followed by "\n", UTF-8. It is
//                            written whole (through a temporary file and a rename).
//   FAKE_SERVICE_FACTS       if set, the name of a file that receives facts about
//                            how the process was started, written whole like the
//                            record, each line ending in "\n", UTF-8:
//     stdin: eof|data|error|waiting   what a read of standard input gives at
//                            once ("waiting": nothing within 200 ms)
//     for each NAME of FAKE_SERVICE_ENV_NAMES (comma-separated, in that order):
//       env NAME=<value> | env NAME unset
//       envcount NAME=<n>    how many entries of the raw environment have a name
//                            equal to NAME ignoring ASCII case
//     show-window: <1 if STARTF_USESHOWWINDOW is set, else 0> <wShowWindow>
//                            (Windows only)
//     console: yes|no        whether the process has a console window
//                            (GetConsoleWindow; Windows only)
//     pid: <process id>
//   FAKE_SERVICE_STARTED     if set, the name of a file that receives the line
//                            printed about a process started by the modes
//                            grandchild, daemonize, signal-group, children and
//                            prefork, written whole like the record.
//   FAKE_SERVICE_TEXT        if set, written to standard output.
//   FAKE_SERVICE_ERROR_TEXT  if set, written to standard error.
//
// Numbers are decimal; FAKE_SERVICE_STATUS defaults to 200, the others to 0.
// FAKE_SERVICE_EXIT_CODE may be up to 4294967295: on Windows the process exits
// with exactly that code (3221225477 is 0xC0000005), elsewhere with its low
// eight bits.
//
// A listening failure prints "fake_service: cannot listen on H:P: <cause>" to
// standard error and exits 1.
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "internal/foundation/console.h"
#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/process.h"
#include "internal/foundation/text.h"
#include "tests/fake_service/fake_service_os.h"

namespace fakeservice {
namespace {

namespace asio = boost::asio;
using kiv::getEnv;
using kiv::writeStderr;
using kiv::writeStdout;
using tcp = asio::ip::tcp;

long long envNumber(const char* name, long long fallback) {
  const std::optional<std::string> text = getEnv(name);
  if (!text) return fallback;
  long long value = fallback;
  std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Address {
  std::string host = "127.0.0.1";
  std::string port = "30141";
};

Address parseAddress(const std::vector<std::string>& argv) {
  Address a;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      arg.remove_prefix(2);
    } else if (arg.rfind("-", 0) == 0) {
      arg.remove_prefix(1);
    } else {
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (name != "web-host" && name != "web-port") continue;
    std::string value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argv.size()) {
      value = argv[++i];
    }
    (name == "web-host" ? a.host : a.port) = value;
  }
  return a;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Through a temporary file and a rename, so a reader never sees half of it.
void writeWhole(const std::string& file, const std::string& text) {
  std::error_code ec;
  const std::filesystem::path target = pathFromUtf8(file);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, target, ec);
}

void record(const std::string& file, const std::vector<std::string>& argv) {
  std::error_code ec;
  const std::u8string cwd = std::filesystem::current_path(ec).u8string();
  std::string text(cwd.begin(), cwd.end());
  text += "\n";
  for (const std::string& arg : argv) text += arg + "\n";
  writeWhole(file, text);
}

// A copy of this program with this process's environment, standard streams
// and working directory; it is not waited for (dropping the owner neither
// waits nor kills). Returns its id.
kiv::Result<long long> startSelf() {
  kiv::Result<std::string> self = kiv::executablePath();
  if (!self.ok()) return self.error();
  kiv::ProcessOptions options;
  options.program = self.value();
  options.stdinMode = kiv::StdinMode::inherit;
  options.output = kiv::OutputMode::inherit;
  kiv::Result<kiv::Process> started = kiv::Process::start(options);
  if (!started.ok()) return started.error();
  return started.value().pid();
}

void writeFacts(const std::string& file) {
  std::string text = "stdin: " + stdinState() + "\n";
  const std::vector<std::string> entries = kiv::environmentEntries();
  const std::string names = getEnv("FAKE_SERVICE_ENV_NAMES").value_or("");
  for (size_t start = 0; start < names.size();) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    const std::optional<std::string> value = getEnv(name);
    text += value ? "env " + name + "=" + *value + "\n" : "env " + name + " unset\n";
    int count = 0;
    for (const std::string& entry : entries) {
      if (kiv::sameVariableName(kiv::variableName(entry), name, /*ignoreCase=*/true)) ++count;
    }
    text += "envcount " + name + "=" + std::to_string(count) + "\n";
  }
  text += systemFacts();
  text += "pid: " + std::to_string(ownPid()) + "\n";
  writeWhole(file, text);
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads one request head, answers it and closes the connection.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, int healthStatus)
      : socket_(std::move(socket)), healthStatus_(healthStatus) {}

  void start() {
    asio::async_read_until(socket_, asio::dynamic_buffer(request_), "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code ec, size_t) {
                             if (!ec) self->answer();
                           });
  }

 private:
  void answer() {
    // "GET /api/health HTTP/1.1": the path is the second word.
    const size_t from = request_.find(' ') + 1;
    const std::string path = request_.substr(from, request_.find(' ', from) - from);
    const bool health = request_.rfind("GET ", 0) == 0 &&
                        path.substr(0, path.find('?')) == "/api/health";
    const int status = health ? healthStatus_ : 404;
    const std::string body = health ? "fake ok\n" : "not found\n";
    reply_ = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](boost::system::error_code, size_t) {
                        boost::system::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  tcp::socket socket_;
  int healthStatus_;
  std::string request_;
  std::string reply_;
};

void acceptLoop(tcp::acceptor& acceptor, int healthStatus) {
  acceptor.async_accept([&acceptor, healthStatus](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Connection>(std::move(socket), healthStatus)->start();
    acceptLoop(acceptor, healthStatus);
  });
}

// Forks `count` workers that go on with `io` and the listening socket in it;
// in the service, writes their ids where the started processes are named.
// Whether this process is the service (true) or a worker.
bool forkWorkers(asio::io_context& io, long long count) {
  std::string line = "workers";
  for (long long i = 0; i < count; ++i) {
    io.notify_fork(asio::execution_context::fork_prepare);
    const long long pid = forkWorker();
    if (pid == 0) {
      io.notify_fork(asio::execution_context::fork_child);
      return false;
    }
    io.notify_fork(asio::execution_context::fork_parent);
    if (pid < 0) {
      writeStderr("fake_service: cannot fork a worker\n");
      std::exit(1);
    }
    line += " " + std::to_string(pid);
  }
  line += "\n";
  writeStdout(line);
  if (const std::optional<std::string> file = getEnv("FAKE_SERVICE_STARTED")) writeWhole(*file, line);
  return true;
}

// Serves until killed, or with exitAfterMs until that time has passed after
// listening started; returns the exit code. With `workers`, forks that many
// once it listens.
int serve(const Address& address, std::optional<long long> exitAfterMs, int exitCode,
          long long workers = 0) {
  sleepMs(envNumber("FAKE_SERVICE_DELAY_MS", 0));
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(address.host, address.port, ec);
  if (!ec) {
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && reuseAddressWhenListening()) {
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    writeStderr("fake_service: cannot listen on " + address.host + ":" + address.port + ": " +
                ec.message() + "\n");
    return 1;
  }
  if (workers > 0) forkWorkers(io, workers);
  acceptLoop(acceptor, static_cast<int>(envNumber("FAKE_SERVICE_STATUS", 200)));
  asio::steady_timer exitTimer(io);
  if (exitAfterMs) {
    exitTimer.expires_after(std::chrono::milliseconds(*exitAfterMs));
    exitTimer.async_wait([&io](boost::system::error_code) { io.stop(); });
  }
  io.run();
  return exitCode;
}

// Byte i is 'a' + i % 26, written in blocks of 64 KiB.
void flood(long long total) {
  std::string chunk;
  for (long long i = 0; i < total; ++i) {
    chunk += static_cast<char>('a' + i % 26);
    if (chunk.size() == 65536 || i + 1 == total) {
      writeStdout(chunk);
      chunk.clear();
    }
  }
}

}  // namespace

int fakeServiceMain(const std::vector<std::string>& argv) {
  if (const std::optional<std::string> file = getEnv("FAKE_SERVICE_RECORD")) record(*file, argv);
  if (const std::optional<std::string> file = getEnv("FAKE_SERVICE_FACTS")) writeFacts(*file);
  if (const std::optional<std::string> text = getEnv("FAKE_SERVICE_TEXT")) writeStdout(*text);
  if (const std::optional<std::string> text = getEnv("FAKE_SERVICE_ERROR_TEXT")) writeStderr(*text);

  const std::string mode = getEnv("FAKE_SERVICE_MODE").value_or("serve");
  // Up to 0xFFFFFFFF; as an int it is what the system makes of it again.
  const int exitCode = static_cast<int>(static_cast<uint32_t>(envNumber("FAKE_SERVICE_EXIT_CODE", 0)));
  const Address address = parseAddress(argv);

  if (mode == "serve") return serve(address, std::nullopt, exitCode);
  if (mode == "serve-then-exit") {
    const int code = serve(address, envNumber("FAKE_SERVICE_EXIT_AFTER_MS", 0), exitCode);
    flood(envNumber("FAKE_SERVICE_BYTES", 0));
    return code;
  }
  if (mode == "ignore-termination") {
    ignoreTermination();
    return serve(address, std::nullopt, exitCode);
  }
  if (mode == "exit") return exitCode;
  if (mode == "never-listen") {
    while (true) sleepMs(3'600'000);
  }
  if (mode == "flood") {
    flood(envNumber("FAKE_SERVICE_BYTES", 0));
    return exitCode;
  }
  if (mode == "prefork") return serve(address, std::nullopt, exitCode, envNumber("FAKE_SERVICE_WORKERS", 2));
  if (mode == "grandchild" || mode == "daemonize" || mode == "signal-group" || mode == "children") {
    if (mode == "signal-group") signalOwnGroup();
    const std::optional<std::string> startedFile = getEnv("FAKE_SERVICE_STARTED");
    (void)kiv::setEnv("FAKE_SERVICE_MODE", "sleep");
    const long long sleep = envNumber("FAKE_SERVICE_GRANDCHILD_MS", 60000);
    (void)kiv::setEnv("FAKE_SERVICE_SLEEP_MS", std::to_string(sleep));
    for (const char* name : {"FAKE_SERVICE_RECORD", "FAKE_SERVICE_FACTS", "FAKE_SERVICE_TEXT",
                             "FAKE_SERVICE_ERROR_TEXT", "FAKE_SERVICE_STARTED"}) {
      (void)kiv::unsetEnv(name);
    }
    const kiv::Result<long long> pid =
        mode == "daemonize" ? startDaemon(sleep) : startSelf();
    if (!pid.ok()) {
      writeStderr("fake_service: " + pid.error().message() + "\n");
      return 1;
    }
    const std::string line =
        (mode == "daemonize" ? "daemon " : "grandchild ") + std::to_string(pid.value()) + "\n";
    writeStdout(line);
    if (startedFile) writeWhole(*startedFile, line);
    if (mode == "grandchild") return exitCode;
    return serve(address, std::nullopt, exitCode);
  }
  if (mode == "reexec") {
    (void)kiv::setEnv("FAKE_SERVICE_MODE", "serve");
    const kiv::Error failed =
        execSelf({argv[0], "--web-port", address.port, "--web-host", address.host, "--re-executed"});
    writeStderr("fake_service: " + failed.message() + "\n");
    return 1;
  }
  if (mode == "sleep") {
    sleepMs(envNumber("FAKE_SERVICE_SLEEP_MS", 0));
    return 0;
  }
  writeStderr("fake_service: unknown FAKE_SERVICE_MODE \"" + mode + "\"\n");
  return 1;
}

}  // namespace fakeservice
