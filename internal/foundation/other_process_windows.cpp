// Other processes, known by their id alone: killing one, and reading its
// command line and its start (the walk through its parameters block: command
// line, directory, environment) for the stop command, the setup's relaunch
// helper and the tests. Windows only.
#ifndef _WIN32
#error "other_process_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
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
  const void* environment;
};
static_assert(offsetof(ProcessParametersHead, currentDirectory) == 0x38);
static_assert(offsetof(ProcessParametersHead, environment) == 0x80);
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

// An environment block larger than this is taken for a misreading.
constexpr size_t kEnvironmentLimit = size_t{64} << 20;

// The environment block: NAME=value strings, each ending in NUL, and a NUL
// more after the last. Where its size is kept differs between systems, so it
// is read in pieces up to that end, never past the memory region that holds
// it.
Result<std::vector<std::string>> readEnvironment(HANDLE process, const void* block) {
  if (block == nullptr) return Error("the process has no environment block");
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQueryEx(process, block, &region, sizeof region) == 0) {
    return lastWindowsError("VirtualQueryEx");
  }
  const auto* start = static_cast<const char*>(block);
  const size_t available = std::min(
      static_cast<size_t>(static_cast<const char*>(region.BaseAddress) + region.RegionSize - start),
      kEnvironmentLimit);
  constexpr size_t kPiece = 64 * 1024;
  std::wstring text;
  size_t end = std::wstring::npos;
  while (end == std::wstring::npos) {
    const size_t readBytes = text.size() * sizeof(wchar_t);
    const size_t bytes = std::min(kPiece, available - readBytes) & ~size_t{1};
    if (bytes == 0) return Error("the environment block has no end");
    const size_t from = text.size();
    text.resize(from + bytes / sizeof(wchar_t));
    if (Result<void> r = readMemory(process, start + readBytes, text.data() + from, bytes);
        !r.ok()) {
      return r.error();
    }
    // An empty block is a lone pair of NULs; otherwise the end is the first
    // NUL that follows another.
    if (text.size() >= 2 && text[0] == L'\0' && text[1] == L'\0') {
      return std::vector<std::string>{};
    }
    const size_t pair = text.find(std::wstring_view(L"\0\0", 2), from == 0 ? 0 : from - 1);
    if (pair != std::wstring::npos) end = pair + 1;
  }
  std::vector<std::string> variables;
  for (size_t at = 0; at < end;) {
    const size_t stop = text.find(L'\0', at);
    variables.push_back(fromWide(std::wstring_view(text).substr(at, stop - at)));
    at = stop + 1;
  }
  return variables;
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

struct OpenedForReading {
  UniqueHandle process;
  QueryInformationProcess query = nullptr;
};

Result<OpenedForReading> openForReading(int64_t pid, DWORD access) {
  // 0 is the idle process, never a process of ours; refused here as on POSIX
  // rather than left to what OpenProcess makes of it.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return windowsError("OpenProcess", ERROR_INVALID_PARAMETER);
  OpenedForReading opened;
  opened.process.reset(OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
  if (!opened.process.valid()) return lastWindowsError("OpenProcess");
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  opened.query = ntdll == nullptr ? nullptr
                                  : reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
                                        GetProcAddress(ntdll, "NtQueryInformationProcess")));
  if (opened.query == nullptr) return lastWindowsError("GetProcAddress NtQueryInformationProcess");
  return opened;
}

// Reading another process's memory is what its parameters block needs. It is
// refused for elevated and protected processes and is what endpoint
// protection watches for, so it is asked for only where nothing else serves.
constexpr DWORD kMemoryReadAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// The command line in one call, where the system offers it (Windows 8.1 and
// later): that needs no more than PROCESS_QUERY_LIMITED_INFORMATION. Nothing
// when the system does not answer that query.
std::optional<std::wstring> commandLineByQuery(HANDLE process, QueryInformationProcess query) {
  ULONG size = 0;
  LONG status = query(process, kProcessCommandLineInformation, nullptr, 0, &size);
  if (status != kStatusInfoLengthMismatch || size < sizeof(UNICODE_STRING)) return std::nullopt;
  std::vector<char> buffer(size);
  status = query(process, kProcessCommandLineInformation, buffer.data(), size, &size);
  if (status < 0) return std::nullopt;
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

Result<std::wstring> commandLineFromPeb(HANDLE process, QueryInformationProcess query) {
  Result<ProcessParametersHead> parameters = parametersFromPeb(process, query);
  if (!parameters.ok()) return parameters.error();
  return readUnicodeString(process, parameters.value().commandLine);
}

}  // namespace

Result<std::vector<std::string>> processCommandLine(int64_t pid) {
  Result<OpenedForReading> limited = openForReading(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!limited.ok()) return limited.error();
  if (std::optional<std::wstring> line =
          commandLineByQuery(limited.value().process.get(), limited.value().query)) {
    return parseProcessCommandLine(fromWide(*line));
  }
  Result<OpenedForReading> opened = openForReading(pid, kMemoryReadAccess);
  if (!opened.ok()) return opened.error();
  Result<std::wstring> line =
      commandLineFromPeb(opened.value().process.get(), opened.value().query);
  if (!line.ok()) return line.error();
  return parseProcessCommandLine(fromWide(line.value()));
}

Result<ProcessStart> processStart(int64_t pid) {
  // The directory is in the parameters block alone.
  Result<OpenedForReading> opened = openForReading(pid, kMemoryReadAccess);
  if (!opened.ok()) return opened.error();
  HANDLE process = opened.value().process.get();
  std::optional<std::wstring> queried = commandLineByQuery(process, opened.value().query);
  Result<std::wstring> line =
      queried ? Result<std::wstring>(*queried) : commandLineFromPeb(process, opened.value().query);
  if (!line.ok()) return line.error();
  Result<ProcessParametersHead> parameters = parametersFromPeb(process, opened.value().query);
  if (!parameters.ok()) return parameters.error();
  Result<std::wstring> directory = readUnicodeString(process, parameters.value().currentDirectory);
  if (!directory.ok()) return directory.error();
  ProcessStart start{fromWide(line.value()), fromWide(directory.value()), std::nullopt, ""};
  Result<std::vector<std::string>> environment =
      readEnvironment(process, parameters.value().environment);
  if (environment.ok()) {
    start.environment = std::move(environment).value();
  } else {
    start.environmentUnreadable = environment.error().message();
  }
  return start;
}

}  // namespace kiv
