// Other processes, known by their id alone: killing one, and reading its
// command line and its start (the walk through its parameters block) for the
// stop command, the setup's relaunch helper and the tests. Windows only.
#ifndef _WIN32
#error "other_process_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/foundation/other_process.h"
#include "internal/foundation/win32.h"
#include "internal/foundation/windows_command_line.h"

namespace kiv {

Result<void> killProcessById(int64_t pid) {
  // 0 is the idle process, never a process of ours; refused here as on POSIX
  // rather than left to what OpenProcess makes of it.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return windowsError("OpenProcess", ERROR_INVALID_PARAMETER);
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return lastWindowsError("OpenProcess");
  if (!TerminateProcess(process.get(), 1)) return lastWindowsError("TerminateProcess");
  // TerminateProcess only starts the end; waiting for it, briefly, lets a
  // caller that probes next see the port closed instead of polling for it.
  WaitForSingleObject(process.get(), static_cast<DWORD>(kKillWaitLimit.count()));
  return {};
}

namespace {

using QueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessCommandLineInformation = 60;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

std::string statusText(LONG status) {
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

Result<void> readMemory(HANDLE process, const void* address, void* buffer, size_t size) {
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, address, buffer, size, &got) || got != size) {
    return lastWindowsError("ReadProcessMemory");
  }
  return {};
}

// The start of a 64-bit process's RTL_USER_PROCESS_PARAMETERS as the system
// lays it out; the SDK's winternl.h names only ImagePathName and CommandLine
// and hides the current directory among its reserved fields.
struct ProcessParametersHead {
  ULONG maximumLength;
  ULONG length;
  ULONG flags;
  ULONG debugFlags;
  HANDLE consoleHandle;
  ULONG consoleFlags;
  HANDLE standardInput;
  HANDLE standardOutput;
  HANDLE standardError;
  UNICODE_STRING currentDirectory;
  HANDLE currentDirectoryHandle;
  UNICODE_STRING dllPath;
  UNICODE_STRING imagePathName;
  UNICODE_STRING commandLine;
};
static_assert(offsetof(ProcessParametersHead, currentDirectory) == 0x38);
static_assert(offsetof(ProcessParametersHead, commandLine) ==
              offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine));

Result<std::wstring> readUnicodeString(HANDLE process, const UNICODE_STRING& text) {
  std::wstring out(text.Length / sizeof(wchar_t), L'\0');
  if (out.empty()) return out;
  if (Result<void> r = readMemory(process, text.Buffer, out.data(), out.size() * sizeof(wchar_t));
      !r.ok()) {
    return r.error();
  }
  return out;
}

// The process's parameters block, through its PEB: where both the command
// line (on systems that do not answer ProcessCommandLineInformation, Wine 8
// among them) and the current directory are read.
Result<ProcessParametersHead> parametersFromPeb(HANDLE process, QueryInformationProcess query) {
  PROCESS_BASIC_INFORMATION basic{};
  const LONG status = query(process, kProcessBasicInformation, &basic, sizeof basic, nullptr);
  if (status < 0) return Error("NtQueryInformationProcess: " + statusText(status));
  PEB peb{};
  if (Result<void> r = readMemory(process, basic.PebBaseAddress, &peb, sizeof peb); !r.ok()) {
    return r.error();
  }
  ProcessParametersHead parameters{};
  if (Result<void> r = readMemory(process, peb.ProcessParameters, &parameters, sizeof parameters);
      !r.ok()) {
    return r.error();
  }
  return parameters;
}

// The command line in one call where the system offers it (Windows 8.1 and
// later), else from the parameters block.
Result<std::wstring> commandLineOf(HANDLE process, QueryInformationProcess query) {
  ULONG size = 0;
  LONG status = query(process, kProcessCommandLineInformation, nullptr, 0, &size);
  if (status == kStatusInfoLengthMismatch && size >= sizeof(UNICODE_STRING)) {
    std::vector<char> buffer(size);
    status = query(process, kProcessCommandLineInformation, buffer.data(), size, &size);
    if (status >= 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
    }
  }
  Result<ProcessParametersHead> parameters = parametersFromPeb(process, query);
  if (!parameters.ok()) return parameters.error();
  return readUnicodeString(process, parameters.value().commandLine);
}

struct OpenedForReading {
  UniqueHandle process;
  QueryInformationProcess query = nullptr;
};

Result<OpenedForReading> openForReading(int64_t pid) {
  // 0 is the idle process, never a process of ours; refused here as on POSIX
  // rather than left to what OpenProcess makes of it.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return windowsError("OpenProcess", ERROR_INVALID_PARAMETER);
  OpenedForReading opened;
  opened.process.reset(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (!opened.process.valid()) return lastWindowsError("OpenProcess");
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  opened.query = ntdll == nullptr ? nullptr
                                  : reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
                                        GetProcAddress(ntdll, "NtQueryInformationProcess")));
  if (opened.query == nullptr) return lastWindowsError("GetProcAddress NtQueryInformationProcess");
  return opened;
}

}  // namespace

Result<std::vector<std::string>> processCommandLine(int64_t pid) {
  Result<OpenedForReading> opened = openForReading(pid);
  if (!opened.ok()) return opened.error();
  Result<std::wstring> line = commandLineOf(opened.value().process.get(), opened.value().query);
  if (!line.ok()) return line.error();
  return parseProcessCommandLine(fromWide(line.value()));
}

Result<ProcessStart> processStart(int64_t pid) {
  Result<OpenedForReading> opened = openForReading(pid);
  if (!opened.ok()) return opened.error();
  HANDLE process = opened.value().process.get();
  Result<std::wstring> line = commandLineOf(process, opened.value().query);
  if (!line.ok()) return line.error();
  Result<ProcessParametersHead> parameters = parametersFromPeb(process, opened.value().query);
  if (!parameters.ok()) return parameters.error();
  Result<std::wstring> directory = readUnicodeString(process, parameters.value().currentDirectory);
  if (!directory.ok()) return directory.error();
  return ProcessStart{fromWide(line.value()), fromWide(directory.value())};
}

}  // namespace kiv
