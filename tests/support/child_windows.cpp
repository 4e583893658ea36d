#ifndef _WIN32
#error "child_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "internal/foundation/win32.h"
#include "tests/support/child_impl.h"

namespace kivtest {

struct Child::Impl::Os {
  PROCESS_INFORMATION pi{};
  std::optional<ExitCode> code;
  ~Os() {
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
  }
};

namespace {

// Quotes one argument so CommandLineToArgvW gives it back unchanged.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

std::wstring environmentBlock(const EnvChanges& changes) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      const size_t eq = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
      if (eq == std::wstring::npos) continue;
      vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring n = kiv::toWide(name);
    std::erase_if(vars, [&](const auto& v) { return sameName(v.first, n); });
    if (value) vars.emplace_back(n, kiv::toWide(*value));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out += name + L"=" + value;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

void readLoop(Child::Impl* impl, HANDLE h, bool isErr) {
  char buf[8192];
  // Polling with PeekNamedPipe lets the owner stop the reader even while a
  // grandchild keeps the pipe open.
  while (!impl->stopReading) {
    DWORD available = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) break;  // closed
    if (available == 0) {
      Sleep(5);
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(h, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) break;
    impl->output.append(isErr, buf, n);
  }
  CloseHandle(h);
  impl->output.closeOne();
}

}  // namespace

kiv::Result<std::unique_ptr<Child::Impl>> Child::Impl::spawn(const std::string& program,
                                                             const ChildOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return kiv::lastWindowsError("CreatePipe");
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  if (!options.mergeStderr) {
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return kiv::lastWindowsError("CreatePipe");
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = options.mergeStderr ? outWrite : errWrite;

  const std::wstring exe = kiv::toWide(program);
  std::wstring cmd;
  appendQuoted(cmd, exe);
  for (const std::string& a : options.args) {
    cmd += L' ';
    appendQuoted(cmd, kiv::toWide(a));
  }
  std::wstring env = environmentBlock(options.env);
  const std::wstring dir = kiv::toWide(options.workDir);

  auto impl = std::make_unique<Impl>();
  impl->os = std::make_unique<Os>();
  const BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, env.data(),
                                 dir.empty() ? nullptr : dir.c_str(), &si, &impl->os->pi);
  const DWORD startError = GetLastError();
  CloseHandle(outWrite);
  if (errWrite) CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(outRead);
    if (errRead) CloseHandle(errRead);
    return kiv::windowsError("CreateProcessW", startError);
  }
  impl->output.expectStreams(options.mergeStderr ? 1 : 2);
  impl->readers.emplace_back(readLoop, impl.get(), outRead, false);
  if (!options.mergeStderr) impl->readers.emplace_back(readLoop, impl.get(), errRead, true);
  return impl;
}

Child::Impl::~Impl() = default;

int Child::Impl::pid() const { return static_cast<int>(os->pi.dwProcessId); }

bool Child::Impl::exited() { return waitExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<ExitCode> Child::Impl::waitExit(std::chrono::milliseconds timeout) {
  if (os->code) return os->code;
  if (WaitForSingleObject(os->pi.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(os->pi.hProcess, &code);
  os->code = static_cast<ExitCode>(code);
  return os->code;
}

void Child::Impl::interrupt() {
  if (!os->code) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, os->pi.dwProcessId);
}
void Child::Impl::terminate() {
  if (!os->code) TerminateProcess(os->pi.hProcess, 1);
}
void Child::Impl::kill() {
  if (!os->code) TerminateProcess(os->pi.hProcess, 1);
}

}  // namespace kivtest
