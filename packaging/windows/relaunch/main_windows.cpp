// kiv-relaunch.exe: packed into the setup program and run from its temporary
// plug-in folder, never installed. The setup program decides which processes
// are this install's launchers (by file identity); this helper only reads
// and restarts them:
//   kiv-relaunch record LIST PID
//     appends to the file LIST how the launcher with process id PID was
//     started (its command line, current directory and environment), just
//     before the setup program ends it; when that cannot be read, why, so
//     that it is reported later. Exit code 0 recorded, 1 recorded as
//     unreadable, 2 LIST could not be written.
//   kiv-relaunch start LIST PROGRAM REPORT
//     starts PROGRAM once for each launcher in LIST: in its directory, with
//     its environment, with -no-open and then its own arguments, without a
//     console, inheriting nothing. Each launcher that cannot be started is a
//     line of REPORT (UTF-16LE, which the setup program reads), and so is
//     each one started with this helper's environment because its own could
//     not be read. Exit code 0 all started, 1 some started, 2 none started
//     (or LIST could not be read), 3 all started, some of them with this
//     helper's environment, 4 none started, as it would have had rights the
//     user did not start Kiv with (REPORT then asks the user to start Kiv
//     from the Start menu).
//   kiv-relaunch launch PROGRAM REPORT
//     starts PROGRAM in its folder, as the finish page's "Start Kiv" does.
//     Exit code 0 started, 2 it could not be (why is in REPORT), 4 as for
//     start.
// Either starts a launcher with this helper's own rights only where they are
// the signed-in user's and no higher (chooseStart); an elevated run starts it
// through the shell's token, or not at all.
//   kiv-relaunch end PROGRAM...
//     the Windows Installer package's mode (end_installed_windows.cpp): ends
//     every process running from the install's programs and waits until
//     each can be replaced. Exit code 0 done, 2 held by something else.
// A GUI-subsystem program, so the setup program shows no console window for it.
#ifndef _WIN32
#error "main_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <sddl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "internal/foundation/error.h"
#include "internal/foundation/win32.h"
#include "internal/foundation/windows_command_line.h"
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

Result<TokenFacts> tokenFacts(HANDLE token) {
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) {
    return lastWindowsError("GetTokenInformation TokenElevationType");
  }
  // TOKEN_USER is followed by the SID it points to.
  std::vector<unsigned char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
  if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                           &size)) {
    return lastWindowsError("GetTokenInformation TokenUser");
  }
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return lastWindowsError("ConvertSidToStringSidW");
  }
  TokenFacts facts{fromWide(sid), Elevation::standard};
  LocalFree(sid);
  if (type == TokenElevationTypeFull) facts.elevation = Elevation::full;
  if (type == TokenElevationTypeLimited) facts.elevation = Elevation::limited;
  return facts;
}

Result<TokenFacts> processTokenFacts(DWORD pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return lastWindowsError("OpenProcess");
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    return lastWindowsError("OpenProcessToken");
  }
  const UniqueHandle token(raw);
  return tokenFacts(token.get());
}

// The signed-in user's shell (the process of GetShellWindow, Explorer as a
// rule): its token's facts and, where this process may have it, a primary
// token made from it to start programs with.
struct Shell {
  std::optional<TokenFacts> facts;
  UniqueHandle token;
};

Shell signedInShell() {
  Shell shell;
  DWORD pid = 0;
  const HWND window = GetShellWindow();
  if (window == nullptr || GetWindowThreadProcessId(window, &pid) == 0 || pid == 0) return shell;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return shell;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) {
    // Another user's shell, say: its user is still to be compared with.
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return shell;
    const UniqueHandle token(raw);
    if (Result<TokenFacts> facts = tokenFacts(token.get()); facts.ok()) shell.facts = facts.value();
    return shell;
  }
  const UniqueHandle token(raw);
  if (Result<TokenFacts> facts = tokenFacts(token.get()); facts.ok()) shell.facts = facts.value();
  HANDLE primary = nullptr;
  if (DuplicateTokenEx(token.get(),
                       TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                           TOKEN_ADJUST_SESSIONID,
                       nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    shell.token.reset(primary);
  }
  return shell;
}

Result<TokenFacts> ownTokenFacts() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return lastWindowsError("OpenProcessToken");
  }
  const UniqueHandle token(raw);
  return tokenFacts(token.get());
}

int record(const std::wstring& list, const std::wstring& pidText) {
  Launcher launcher;
  const long long pid = std::wcstoll(pidText.c_str(), nullptr, 10);
  Result<ProcessStart> start = processStart(pid);
  if (start.ok()) {
    launcher.commandLine = start.value().commandLine;
    launcher.workingDirectory = start.value().currentDirectory;
    launcher.environment = start.value().environment;
    launcher.environmentUnreadable = start.value().environmentUnreadable;
    if (Result<TokenFacts> token = processTokenFacts(static_cast<DWORD>(pid)); token.ok()) {
      launcher.token = token.value();
    }
  } else {
    launcher.unreadable = "Kiv (process " + std::to_string(pid) + "): " + start.error().message();
  }
  if (!appendToFile(list, encodeLauncher(launcher)).ok()) return 2;
  return launcher.unreadable.empty() ? 0 : 1;
}

// Started with the rights rightsFor chose: through the shell's token, or as
// the user who runs the setup program, out of any job the setup program runs
// in where the job allows that, so that a deployment tool closing its job
// does not take Kiv along. With the launcher's own environment where it was
// read (its KIV_HOME, say, names its data), else with the setup program's.
Result<void> startProgram(const std::string& program, std::wstring line,
                          const std::wstring& directory,
                          const std::optional<std::vector<std::string>>& variables,
                          HANDLE shellToken) {
  std::wstring environment;
  if (variables) environment = toWide(environmentBlock(*variables));
  void* block = variables ? environment.data() : nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (shellToken != nullptr) {
    // Without an environment of its own the program gets one made from the
    // user's profile, not this process's.
    if (!CreateProcessWithTokenW(shellToken, 0, toWide(program).c_str(), line.data(),
                                 CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, block,
                                 directory.empty() ? nullptr : directory.c_str(), &startup,
                                 &info)) {
      return lastWindowsError("CreateProcessWithTokenW");
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
  }
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, block,
                           directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    ok = CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE, flags, block,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  }
  if (!ok) return lastWindowsError("CreateProcessW");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

// What the user is told when Kiv would have had rights they did not start it
// with.
constexpr char kStartFromStartMenu[] = "Start Kiv from the Start menu";

void appendReport(const std::wstring& report, const std::wstring& lines) {
  const std::string bytes(reinterpret_cast<const char*>(lines.data()),
                          lines.size() * sizeof(wchar_t));
  (void)appendToFile(report, bytes);
}

// Whose rights `program` is started with, given the rights Kiv ran with
// (`recorded`) where there is no shell to ask.
struct Rights {
  StartWith with = StartWith::nothing;
  HANDLE shellToken = nullptr;
};

Rights rightsFor(const Shell& shell, const std::optional<TokenFacts>& recorded) {
  StartFacts facts;
  const Result<TokenFacts> own = ownTokenFacts();
  // A token this process cannot read is taken for a raised one.
  facts.own = own.ok() ? own.value() : TokenFacts{"", Elevation::full};
  facts.reference = shell.facts ? shell.facts : recorded;
  facts.shellTokenAvailable = shell.token.valid();
  Rights rights{chooseStart(facts), nullptr};
  if (rights.with == StartWith::shellToken) rights.shellToken = shell.token.get();
  return rights;
}

int start(const std::wstring& list, const std::wstring& program, const std::wstring& report) {
  std::wstring lines;
  Result<std::string> text = readFile(list);
  Result<std::vector<Launcher>> launchers =
      text.ok() ? decodeLaunchers(text.value()) : Result<std::vector<Launcher>>(text.error());
  const Shell shell = signedInShell();
  size_t started = 0;
  size_t failed = 0;
  size_t withoutEnvironment = 0;
  size_t refused = 0;
  if (!launchers.ok()) {
    lines += toWide(launchers.error().message()) + L"\r\n";
    ++failed;
  } else {
    for (const Launcher& launcher : launchers.value()) {
      const std::string line = relaunchCommandLine(fromWide(program), launcher.commandLine);
      if (!launcher.unreadable.empty()) {
        ++failed;
        lines += toWide(launcher.unreadable) + L"\r\n";
        continue;
      }
      const Rights rights = rightsFor(shell, launcher.token);
      if (rights.with == StartWith::nothing) {
        ++refused;
        continue;
      }
      Result<void> r = startProgram(fromWide(program), toWide(line),
                                    toWide(launcher.workingDirectory), launcher.environment,
                                    rights.shellToken);
      if (!r.ok()) {
        ++failed;
        lines += toWide(line + " (in " + launcher.workingDirectory + "): " + r.error().message()) +
                 L"\r\n";
        continue;
      }
      ++started;
      if (!launcher.environment) {
        ++withoutEnvironment;
        lines += toWide(line + " (in " + launcher.workingDirectory +
                        "): started with the setup program's environment, as its own could not "
                        "be read: " +
                        launcher.environmentUnreadable) +
                 L"\r\n";
      }
    }
  }
  if (refused > 0) lines += toWide(kStartFromStartMenu) + L"\r\n";
  if (failed == 0 && withoutEnvironment == 0 && refused == 0) return 0;
  appendReport(report, lines);
  if (failed > 0) return started > 0 ? 1 : 2;
  return refused > 0 ? 4 : 3;
}

int launch(const std::wstring& program, const std::wstring& report) {
  const Rights rights = rightsFor(signedInShell(), std::nullopt);
  if (rights.with == StartWith::nothing) {
    appendReport(report, toWide(kStartFromStartMenu) + L"\r\n");
    return 4;
  }
  const std::string path = fromWide(program);
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  Result<void> r = startProgram(path, toWide(windowsCommandLine({path})), toWide(folder),
                                std::nullopt, rights.shellToken);
  if (r.ok()) return 0;
  appendReport(report, toWide(path + ": " + r.error().message()) + L"\r\n");
  return 2;
}

}  // namespace
}  // namespace kiv::relaunch

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 2 ? argv[1] : L"";
  if (command == L"record" && argc == 4) return kiv::relaunch::record(argv[2], argv[3]);
  if (command == L"start" && argc == 5) return kiv::relaunch::start(argv[2], argv[3], argv[4]);
  if (command == L"launch" && argc == 4) return kiv::relaunch::launch(argv[2], argv[3]);
  if (command == L"end" && argc >= 3) return kiv::relaunch::endInstalled(argc, argv);
  return 2;
}
