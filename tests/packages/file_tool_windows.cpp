// What tests/packages/windows.sh needs to see and do under Wine:
//   file_tool short PATH   prints the short (8.3) form of PATH, as
//                          GetShortPathNameW gives it
//   file_tool images       prints the image path of each running process it
//                          may query, as QueryFullProcessImageNameW gives it,
//                          one a line
//   file_tool hold PATH [MS]
//                          opens PATH for reading, sharing reading only (so
//                          that nobody can write, replace or delete it
//                          meanwhile), prints "held", and keeps it so for MS
//                          milliseconds, or until killed (10 minutes at most)
// Exit code 1 with the reason on standard error when the call fails.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>

#include "internal/foundation/console.h"
#include "internal/foundation/error.h"
#include "internal/foundation/win32.h"

namespace {

int failed(const char* call) {
  kiv::writeStderr(kiv::lastWindowsError(call).message() + "\n");
  return 1;
}

int printShort(const wchar_t* path) {
  const DWORD need = GetShortPathNameW(path, nullptr, 0);
  if (need == 0) return failed("GetShortPathNameW");
  std::wstring out(need, L'\0');
  const DWORD got = GetShortPathNameW(path, out.data(), need);
  if (got == 0 || got >= need) return failed("GetShortPathNameW");
  out.resize(got);
  kiv::writeStdout(kiv::fromWide(out) + "\n");
  return 0;
}

int printImages() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return failed("CreateToolhelp32Snapshot");
  std::string out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      image.resize(size);
      out += kiv::fromWide(image) + "\n";
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  kiv::writeStdout(out);
  return 0;
}

int hold(const wchar_t* path, DWORD milliseconds) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  kiv::writeStdout("held\n");
  Sleep(milliseconds);
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 2 ? argv[1] : L"";
  if (command == L"short" && argc == 3) return printShort(argv[2]);
  if (command == L"images" && argc == 2) return printImages();
  if (command == L"hold" && argc == 3) return hold(argv[2], 600000);
  if (command == L"hold" && argc == 4) {
    return hold(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  }
  kiv::writeStderr("usage: file_tool short PATH | images | hold PATH [MS]\n");
  return 2;
}
