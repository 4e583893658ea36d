#ifndef _WIN32
#error "fake_service_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "internal/foundation/fs.h"
#include "internal/foundation/win32.h"
#include "tests/fake_service/fake_service_os.h"

namespace fakeservice {
namespace {

BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

}  // namespace

kiv::Result<int> startSelf() {
  const kiv::Result<std::string> path = kiv::executablePath();
  if (!path.ok()) return path.error();
  const std::wstring self = kiv::toWide(path.value());
  std::wstring cmd = L"\"" + self + L"\"";

  // The standard handles are passed on explicitly, as inheritable copies, so
  // the new process holds this one's output pipe whatever their own flags.
  HANDLE process = GetCurrentProcess();
  HANDLE handles[3] = {};
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(which[i]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      DuplicateHandle(process, h, process, &handles[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
    }
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = handles[0];
  si.hStdOutput = handles[1];
  si.hStdError = handles[2];
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &si, &pi);
  const DWORD error = GetLastError();
  for (HANDLE h : handles) {
    if (h) CloseHandle(h);
  }
  if (!ok) return kiv::windowsError("CreateProcessW", error);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

void ignoreTermination() {
  SetConsoleCtrlHandler(nullptr, TRUE);
  SetConsoleCtrlHandler(ignoreEvent, TRUE);
}

}  // namespace fakeservice

int wmain(int argc, wchar_t** argv) {
  // The fake takes its own name as well, as argv[0] (it records it).
  std::vector<std::string> args{kiv::fromWide(argv[0])};
  for (const std::string& a : kiv::argumentsFromWide(argc, argv)) args.push_back(a);
  return fakeservice::fakeServiceMain(args);
}
