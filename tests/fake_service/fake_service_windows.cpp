#ifndef _WIN32
#error "fake_service_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "internal/foundation/text.h"
#include "tests/fake_service/fake_service_os.h"

namespace fakeservice {
namespace {

std::wstring wide(std::string_view s) {
  const std::u16string u = kiv::utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) {
  return kiv::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

void writeAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

}  // namespace

void writeStdout(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

std::optional<std::string> getEnv(const char* name) {
  const std::wstring n = wide(name);
  const DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(n.c_str(), value.data(), size);
  value.resize(got);
  return narrow(value);
}

void setEnv(const char* name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

kiv::Result<int> startSelf() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return kiv::Error("GetModuleFileNameW failed");
  std::wstring cmd = L"\"" + std::wstring(self, n) + L"\"";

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
  const BOOL ok = CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &si, &pi);
  const DWORD error = GetLastError();
  for (HANDLE h : handles) {
    if (h) CloseHandle(h);
  }
  if (!ok) return kiv::Error("CreateProcessW failed: error " + std::to_string(error));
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
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fakeservice::narrow(argv[i]));
  return fakeservice::fakeServiceMain(args);
}
