// kiv-relaunch.exe: packed into the setup program and run from its temporary
// plug-in folder, never installed. The setup program decides which processes
// are this install's launchers (by file identity); this helper only reads
// and restarts them:
//   kiv-relaunch record LIST PID
//     appends to the file LIST how the launcher with process id PID was
//     started (its command line and current directory), just before the
//     setup program ends it; when that cannot be read, why, so that it is
//     reported later. Exit code 0 recorded, 1 recorded as unreadable, 2 LIST
//     could not be written.
//   kiv-relaunch start LIST PROGRAM REPORT
//     starts PROGRAM once for each launcher in LIST: in its directory, with
//     -no-open and then its own arguments, without a console, inheriting
//     nothing. Each launcher that cannot be started is a line of REPORT
//     (UTF-16LE, which the setup program reads). Exit code 0 all started, 1
//     some started, 2 none started (or LIST could not be read).
//   kiv-relaunch end PROGRAM...
//     the Windows Installer package's mode (end_installed_windows.cpp): ends
//     every process running from the install's programs and waits until
//     each can be replaced. Exit code 0 done, 2 held by something else.
// A GUI-subsystem program, so the setup program shows no console window for it.
#ifndef _WIN32
#error "main_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "internal/foundation/error.h"
#include "internal/foundation/win32.h"
#include "packaging/windows/relaunch/end_installed.h"
#include "packaging/windows/relaunch/relaunch.h"

namespace kiv::relaunch {
namespace {

Result<void> appendToFile(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastWindowsError("CreateFileW");
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return lastWindowsError("WriteFile");
  }
  return {};
}

Result<std::string> readFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastWindowsError("CreateFileW");
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

int record(const std::wstring& list, const std::wstring& pidText) {
  Launcher launcher;
  const long long pid = std::wcstoll(pidText.c_str(), nullptr, 10);
  Result<ProcessStart> start = processStart(pid);
  if (start.ok()) {
    launcher.commandLine = start.value().commandLine;
    launcher.workingDirectory = start.value().currentDirectory;
  } else {
    launcher.unreadable = "Kiv (process " + std::to_string(pid) + "): " + start.error().message();
  }
  if (!appendToFile(list, encodeLauncher(launcher)).ok()) return 2;
  return launcher.unreadable.empty() ? 0 : 1;
}

// Started as the user who runs the setup program, with the setup program's
// environment; out of any job the setup program runs in where the job allows
// that, so that a deployment tool closing its job does not take Kiv along.
Result<void> startLauncher(const std::string& program, const Launcher& launcher) {
  std::wstring line = toWide(relaunchCommandLine(program, launcher.commandLine));
  const std::wstring directory = toWide(launcher.workingDirectory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                           directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    ok = CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  }
  if (!ok) return lastWindowsError("CreateProcessW");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

int start(const std::wstring& list, const std::wstring& program, const std::wstring& report) {
  std::wstring lines;
  Result<std::string> text = readFile(list);
  Result<std::vector<Launcher>> launchers =
      text.ok() ? decodeLaunchers(text.value()) : Result<std::vector<Launcher>>(text.error());
  size_t started = 0;
  size_t failed = 0;
  if (!launchers.ok()) {
    lines += toWide(launchers.error().message()) + L"\r\n";
    ++failed;
  } else {
    for (const Launcher& launcher : launchers.value()) {
      Result<void> r = launcher.unreadable.empty() ? startLauncher(fromWide(program), launcher)
                                                   : Result<void>(Error(launcher.unreadable));
      if (r.ok()) {
        ++started;
        continue;
      }
      ++failed;
      std::string line = r.error().message();
      if (launcher.unreadable.empty()) {
        line = relaunchCommandLine(fromWide(program), launcher.commandLine) + " (in " +
               launcher.workingDirectory + "): " + line;
      }
      lines += toWide(line) + L"\r\n";
    }
  }
  if (failed == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(wchar_t));
  (void)appendToFile(report, bytes);
  return started > 0 ? 1 : 2;
}

}  // namespace
}  // namespace kiv::relaunch

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 2 ? argv[1] : L"";
  if (command == L"record" && argc == 4) return kiv::relaunch::record(argv[2], argv[3]);
  if (command == L"start" && argc == 5) return kiv::relaunch::start(argv[2], argv[3], argv[4]);
  if (command == L"end" && argc >= 3) return kiv::relaunch::endInstalled(argc, argv);
  return 2;
}
