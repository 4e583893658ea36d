// Reading and setting environment variables on Windows (UTF-16 at the boundary).
#ifndef _WIN32
#error "env_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "internal/foundation/env.h"
#include "internal/foundation/win32.h"

namespace kiv {

// GetEnvironmentVariableW rather than _wgetenv: it reads the block that child
// processes inherit and that SetEnvironmentVariableW changes, and it tells an
// empty value (length 0, no error) from an unset one (ERROR_ENVVAR_NOT_FOUND).
std::optional<std::string> getEnv(std::string_view name) {
  const std::wstring wname = toWide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that does not fit returns the size it needs, terminator
    // included; the variable may grow between calls, so ask again.
    if (n < buffer.size()) return fromWide(std::wstring_view(buffer.data(), n));
    buffer.assign(n, L'\0');
  }
}

std::string getEnvOrEmpty(std::string_view name) { return getEnv(name).value_or(""); }

Result<void> setEnv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str())) {
    return lastWindowsError("SetEnvironmentVariableW");
  }
  return {};
}

Result<void> unsetEnv(std::string_view name) {
  if (!SetEnvironmentVariableW(toWide(name).c_str(), nullptr) &&
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return lastWindowsError("SetEnvironmentVariableW");
  }
  return {};
}

std::string_view userHomeVariable() { return "USERPROFILE"; }

bool environmentNamesIgnoreCase() { return true; }

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::wstring_view entry(p);
    entries.push_back(fromWide(entry));
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace kiv
