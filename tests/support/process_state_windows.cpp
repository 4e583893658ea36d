/*
 * Tells whether a process has ended by a zero-timeout wait on its handle.
 */
#ifndef _WIN32
#error "process_state_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "tests/support/process_state.h"

namespace kivtest {

bool processGone(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  // The handle is signaled only once the process has ended.
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

int parentOf(int) { return -1; }

}  // namespace kivtest
