/*
 * Reads variables from the Windows process environment and writes them there and to the C
 * runtime's copy, converting between UTF-8 and UTF-16.
 */
#ifndef _WIN32
#error "scoped_env_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <cstdlib>
#include <string>

#include "internal/foundation/text.h"
#include "tests/support/scoped_env.h"

namespace kivtest {
namespace {

std::wstring wide(const std::string& text) {
  const std::u16string u = kiv::utf8ToUtf16(text);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

std::optional<std::string> getEnvVar(const std::string& name) {
  const std::wstring w = wide(name);
  // Cleared so that a stale ERROR_ENVVAR_NOT_FOUND cannot make a zero size read as unset.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(w.c_str(), value.data(), size);
  // The first size counts the terminating null, the second does not: "abc" gives 4, then 3.
  value.resize(n);
  return kiv::utf16ToUtf8(std::u16string(value.begin(), value.end()));
}

void setEnvVar(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring w = wide(name);
  if (value) {
    const std::wstring v = wide(*value);
    SetEnvironmentVariableW(w.c_str(), v.c_str());
    _wputenv_s(w.c_str(), v.c_str());
  } else {
    SetEnvironmentVariableW(w.c_str(), nullptr);
    // An empty value removes the variable from the runtime's copy.
    _wputenv_s(w.c_str(), L"");
  }
}

}  // namespace kivtest
