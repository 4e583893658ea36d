#ifndef _WIN32
#error "fake_service_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/process.h"
#include "internal/foundation/win32.h"
#include "tests/fake_service/fake_service_os.h"

namespace fakeservice {
namespace {

BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

}  // namespace

std::string stdinState() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return "error";
  char byte;
  DWORD n = 0;
  switch (GetFileType(in)) {
    case FILE_TYPE_PIPE: {
      // A pipe read blocks until the writer writes or goes away: peek instead,
      // for a short while.
      DWORD available = 0;
      for (int tries = 0;; ++tries) {
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
          return GetLastError() == ERROR_BROKEN_PIPE ? "eof" : "error";
        }
        if (available > 0) break;
        if (tries == 40) return "waiting";
        Sleep(5);
      }
      break;
    }
    case FILE_TYPE_CHAR: {
      // A console waits for the user; the null device is a character device
      // that reads as empty at once.
      DWORD mode = 0;
      if (GetConsoleMode(in, &mode)) return "waiting";
      break;
    }
    case FILE_TYPE_DISK:
      break;
    default:
      return "error";
  }
  if (!ReadFile(in, &byte, 1, &n, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? "eof" : "error";
  }
  return n == 0 ? "eof" : "data";
}

std::string systemFacts() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  std::string text = "show-window: " +
                     std::string((si.dwFlags & STARTF_USESHOWWINDOW) != 0 ? "1" : "0") + " " +
                     std::to_string(si.wShowWindow) + "\n";
  // The window, not the console: from a parent without a console (the
  // launcher is a GUI program) a console program started with
  // CREATE_NO_WINDOW still gets a console, only without a window, while a
  // plain start gets one with a window.
  text += std::string("console: ") + (GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
  return text;
}

long long ownPid() { return static_cast<long long>(GetCurrentProcessId()); }

void ignoreTermination() {
  SetConsoleCtrlHandler(nullptr, TRUE);
  SetConsoleCtrlHandler(ignoreEvent, TRUE);
}

kiv::Result<long long> startDaemon(long long) {
  kiv::Result<std::string> self = kiv::executablePath();
  if (!self.ok()) return self.error();
  kiv::ProcessOptions options;
  options.program = self.value();
  options.hidden = true;
  kiv::Result<kiv::Process> started = kiv::Process::start(options);
  if (!started.ok()) return started.error();
  return static_cast<long long>(started.value().pid());
}

void signalOwnGroup() {}

kiv::Error execSelf(const std::vector<std::string>&) {
  return kiv::Error("execSelf: no exec that keeps the process on Windows");
}
long long forkWorker() { return -1; }

bool reuseAddressWhenListening() { return false; }

}  // namespace fakeservice

int wmain(int argc, wchar_t** argv) {
  // The fake takes its own name as well, as argv[0] (it records it).
  std::vector<std::string> args{kiv::fromWide(argv[0])};
  for (const std::string& a : kiv::argumentsFromWide(argc, argv)) args.push_back(a);
  // ExitProcess takes the code as the unsigned number it is (0xC0000005 and
  // the like), whatever the C runtime would make of a negative int.
  ExitProcess(static_cast<UINT>(fakeservice::fakeServiceMain(args)));
}
