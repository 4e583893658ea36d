// The Windows layer's helpers: handles, error texts, UTF-16. Windows only.
#ifndef _WIN32
#error "win32_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"
#include "internal/foundation/win32.h"

namespace kiv {

void UniqueHandle::reset(void* handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

std::string windowsErrorMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "error " + std::to_string(code);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return fromWide(text);
}

Error windowsError(std::string_view call, unsigned long code) {
  return Error(std::string(call) + ": " + windowsErrorMessage(code));
}

Error lastWindowsError(std::string_view call) { return windowsError(call, GetLastError()); }

std::wstring toWide(std::string_view text) {
  const std::u16string u = utf8ToUtf16(text);
  return std::wstring(u.begin(), u.end());
}

std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(fromWide(argv[i]));
  return args;
}

std::string fromWide(std::wstring_view text) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring toApiPath(std::string_view path) {
  if (path.size() < MAX_PATH - 12 || !WindowsPath::isAbs(path) || path.starts_with(R"(\\?\)")) {
    return toWide(path);
  }
  const std::string clean = WindowsPath::clean(path);
  if (WindowsPath::volumeName(clean).size() > 2) return L"\\\\?\\UNC\\" + toWide(clean.substr(2));
  return L"\\\\?\\" + toWide(clean);
}

std::string stripExtendedPrefix(std::string_view path) {
  if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + std::string(path.substr(8));
  if (path.starts_with(R"(\\?\)")) return std::string(path.substr(4));
  return std::string(path);
}

}  // namespace kiv
