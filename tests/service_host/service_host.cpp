// A stand-in launcher for tests: starts the service program given as its first
// argument through the launcher's own service layer (on 127.0.0.1 and the
// port given as the second argument), prints "service <pid>\n", then waits for
// the service's end and prints "result <exit result>\n" and "output <tail>\n",
// and waits to be killed; with a third argument "--exit" it ends there instead.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/service/server_process.h"
#include "internal/foundation/console.h"

namespace {

int hostMain(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    kiv::writeStderr("usage: service_host <program> <port> [--exit]\n");
    return 2;
  }
  kiv::Result<std::unique_ptr<kiv::desktop::serverProcess>> service =
      kiv::desktop::startServerProgram(args[0], "127.0.0.1", std::atoll(args[1].c_str()), "");
  if (!service.ok()) {
    kiv::writeStderr(service.error().message() + "\n");
    return 1;
  }
  kiv::writeStdout("service " + std::to_string(service.value()->pid()) + "\n");
  const kiv::desktop::ExitResult result = service.value()->done->take();
  kiv::writeStdout("result " + kiv::desktop::exitResultText(result) + "\n");
  kiv::writeStdout("output " + service.value()->output() + "\n");
  if (args.size() > 2 && args[2] == "--exit") return 0;
  // What the service started may live on; the tests end this launcher outright.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

#ifdef _WIN32
#include "internal/foundation/win32.h"
int wmain(int argc, wchar_t** argv) { return hostMain(kiv::argumentsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) {
  return hostMain(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
