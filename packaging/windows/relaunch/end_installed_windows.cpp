// kiv-relaunch end: run by the Windows Installer package (a deferred custom
// action, as the system) before it replaces or removes the install's files.
// Which processes are the install's is decided by file identity, as the
// setup program decides it: a process is the install's kiv-desktop.exe or
// kiv.exe when the file its image path names is that program (statFile's
// volume serial number and file id), however the path is spelled. A copy of
// Kiv elsewhere (a portable one, another install) is another file and is not
// touched; a process whose image cannot be identified is not ended. Nothing
// is started again: the package runs as the system, and a Kiv started from it
// would run with the system's rights.
#ifndef _WIN32
#error "end_installed_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/win32.h"
#include "packaging/windows/relaunch/end_installed.h"

namespace kiv::relaunch {
namespace {

using Clock = std::chrono::steady_clock;

// How long a program held by something other than Kiv may take to be let go:
// Explorer reading icons and scanners looking at fresh files open them for
// moments. Beyond it, the install fails rather than leave files behind.
constexpr std::chrono::seconds holderWait{10};
// How long one ended process may take to be gone.
constexpr DWORD endWaitMs = 10000;
// Rounds of ending, in case a launcher was being started meanwhile.
constexpr int endRounds = 5;

// The identity of the file at `path`, by the same rule as everywhere else
// (statFile); none when the file cannot be opened: such a file matches no
// process.
std::optional<FileStatus> fileIdentity(const std::wstring& path) {
  Result<FileStatus> status = statFile(fromWide(path));
  if (!status.ok()) return std::nullopt;
  return status.value();
}

// The image path of an opened process, "" when it cannot be read.
std::wstring imagePath(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return L"";
  path.resize(size);
  return path;
}

// Calls `visit` with each running process (other than this one) whose image
// is the file with identity `id`, opened for ending and waiting.
template <typename Visit>
int forEachProcessOf(const std::optional<FileStatus>& id, Visit visit) {
  if (!id) return 0;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  const DWORD self = GetCurrentProcessId();
  int found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                     FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;
    const std::wstring image = imagePath(process.get());
    if (image.empty()) continue;
    const std::optional<FileStatus> imageId = fileIdentity(image);
    if (!imageId || !sameFile(*imageId, *id)) continue;
    ++found;
    visit(process.get());
  }
  return found;
}

int countProcessesOf(const std::optional<FileStatus>& id) {
  return forEachProcessOf(id, [](HANDLE) {});
}

// A program of the install can be replaced or removed once nothing keeps it
// open against writing: not a running image, not a holder that shares only
// reading. A program that is not there is free.
bool isFree(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.valid()) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool waitUntilFree(const std::wstring& path) {
  const Clock::time_point deadline = Clock::now() + holderWait;
  while (!isFree(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Another user's process may be opened for ending only with the debug
// privilege enabled; the system holds it, an administrator's elevated token
// holds it disabled.
void enableDebugPrivilege() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
  UniqueHandle token(raw);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) return;
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

}  // namespace

int endInstalled(int argc, wchar_t** argv) {
  std::vector<std::wstring> programs(argv + 2, argv + argc);
  enableDebugPrivilege();
  std::vector<std::optional<FileStatus>> ids;
  for (const std::wstring& program : programs) ids.push_back(fileIdentity(program));

  // A program that no Kiv process runs from but that is held all the same is
  // held by something that will not be ended: fail before ending anything.
  for (size_t i = 0; i < programs.size(); ++i) {
    if (countProcessesOf(ids[i]) == 0 && !waitUntilFree(programs[i])) return 2;
  }
  // The launcher first, so that its service goes with it (its kill-on-close
  // job) rather than before it; a service left (started by hand) next.
  for (int round = 0; round < endRounds; ++round) {
    int found = 0;
    for (const std::optional<FileStatus>& id : ids) {
      found += forEachProcessOf(id, [](HANDLE process) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, endWaitMs);
      });
    }
    if (found == 0) break;
  }
  for (const std::wstring& program : programs) {
    if (!waitUntilFree(program)) return 2;
  }
  return 0;
}

}  // namespace kiv::relaunch
