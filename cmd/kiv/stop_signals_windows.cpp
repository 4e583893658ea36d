#ifndef _WIN32
#error "stop_signals_windows.cpp is for Windows builds"
#endif

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <windows.h>

#include "cmd/kiv/stop_signals.h"
#include "cmd/kiv/stop_signals_windows.h"
#include "internal/foundation/win32.h"

namespace kiv::service {

struct StopRequests::Os {
  boost::asio::io_context* io;
  std::function<void()> stop;
};

namespace {

// The console control handler is a plain function the system calls on a
// thread of its own, so the watch it reports to is process-wide.
std::mutex watchMutex;
StopRequests::Os* currentWatch = nullptr;

BOOL WINAPI consoleControlHandler(DWORD event) {
  if (!postStopRequest(event)) return FALSE;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // For these the system ends the process as soon as the handler returns,
    // with an exit code of its own. Holding on lets the main flow stop the
    // server and return from main, which ends the process (and this thread)
    // with exit code 0.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

bool postStopRequest(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return false;
  }
  std::lock_guard lock(watchMutex);
  if (currentWatch == nullptr) return false;
  boost::asio::post(*currentWatch->io, currentWatch->stop);
  return true;
}

StopRequests::StopRequests(std::unique_ptr<Os> os) : os_(std::move(os)) {}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(consoleControlHandler, FALSE);
  std::lock_guard lock(watchMutex);
  currentWatch = nullptr;
}

Result<std::unique_ptr<StopRequests>> StopRequests::watch(boost::asio::io_context& io,
                                                          std::function<void()> stop) {
  std::lock_guard lock(watchMutex);
  if (currentWatch != nullptr) return Error("stop requests are already being watched");
  // A process started in a new process group begins with Ctrl+C ignored;
  // this turns it back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
    return lastWindowsError("SetConsoleCtrlHandler");
  }
  auto os = std::make_unique<Os>(Os{&io, std::move(stop)});
  currentWatch = os.get();
  return std::unique_ptr<StopRequests>(new StopRequests(std::move(os)));
}

}  // namespace kiv::service
