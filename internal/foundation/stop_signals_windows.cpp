// Interrupt and termination requests on Windows: the console control handler.
#ifndef _WIN32
#error "stop_signals_windows.cpp is for Windows builds"
#endif

#include "internal/foundation/stop_signals.h"

#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>

#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals_windows.h"
#include "internal/foundation/win32.h"

namespace kiv {

namespace {

struct Subscription {
  StopSignalCallback onSignal;
};

// The console control handler is a plain function that the system calls on a
// thread of its own, so the subscription it reports to is process-wide. Never
// destroyed: a handler holding on after a termination event may still look
// at it while the process's static objects are being destroyed.
struct Current {
  std::mutex mu;
  Subscription* subscription = nullptr;
};
Current& current() {
  static Current* c = new Current;
  return *c;
}

BOOL WINAPI consoleControlHandler(DWORD event) {
  return handleConsoleControl(event, kTerminationHold) ? TRUE : FALSE;
}

}  // namespace

bool handleConsoleControl(unsigned long event, std::chrono::milliseconds hold) {
  StopSignal signal;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = StopSignal::interrupt;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = StopSignal::termination;
      break;
    default:
      return false;
  }
  {
    // Held during the callback, so the end of the subscription waits for a
    // callback that is running.
    std::lock_guard lock(current().mu);
    if (current().subscription == nullptr) return false;
    current().subscription->onSignal(signal);
  }
  if (signal == StopSignal::termination) {
    // The main flow's teardown ends with main returning, which ends the
    // process, this thread included, with the program's exit code. Returning
    // first would let the system end the process with its own code in the
    // middle of that teardown; the bound keeps a stuck teardown from delaying
    // a shutdown.
    std::this_thread::sleep_for(hold);
  }
  return true;
}

void blockStopSignals() {}

void restoreStopSignalDefaults() {}

Result<Registration> subscribeStopSignals(StopSignalCallback onSignal) {
  std::lock_guard lock(current().mu);
  if (current().subscription != nullptr) return Error("stop signals already have a subscriber");
  // A process started in a new process group begins with Ctrl+C ignored;
  // this turns it back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
    return lastWindowsError("SetConsoleCtrlHandler");
  }
  auto subscription = std::make_shared<Subscription>(Subscription{std::move(onSignal)});
  current().subscription = subscription.get();
  return Registration([subscription] {
    SetConsoleCtrlHandler(consoleControlHandler, FALSE);
    std::lock_guard lock(current().mu);
    current().subscription = nullptr;
  });
}

// What the system's own handler ends a process with on any console control
// event. The end of a session is no such event and no failure either: a
// program that outlived its session's end exits normally.
int exitCodeFor(StopSignal signal) {
  return signal == StopSignal::sessionEnd ? 0 : static_cast<int>(0xC000013AUL);
}

void endAsSignalIfOne(int) {}

}  // namespace kiv
