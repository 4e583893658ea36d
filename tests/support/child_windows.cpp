#ifndef _WIN32
#error "child_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "tests/support/child.h"
#include "tests/support/child_os.h"

namespace kivtest {

// The child leads a process group of its own, so the event reaches it and
// what it started, not this test.
void sendInterrupt(kiv::Process& process) {
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(process.pid()));
}

bool interruptNeedsOwnGroup() { return true; }

void sendTermination(kiv::Process& process) { (void)process.kill(); }

// Under Wine the build's Unix paths are reached through Z:.
std::string builtProgram(std::string_view cmakePath) {
  std::string path(cmakePath);
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return path;
}

}  // namespace kivtest
