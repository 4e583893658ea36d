// Helpers for the Windows build's OS layer; only *_windows.cpp files include
// this, and only the Windows build defines it (win32_windows.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

// The entry point of every program linked with -municode: the compiler knows
// main, not this one.
int wmain(int argc, wchar_t** argv);

namespace kiv {

/// Owns a kernel handle (HANDLE); null and INVALID_HANDLE_VALUE both mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != reinterpret_cast<void*>(-1); }
  void* release() {
    void* h = handle_;
    handle_ = nullptr;
    return h;
  }
  /// Closes the owned handle, if any, and takes `handle`.
  void reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};

/// The system's message for a Windows error code, without the trailing line
/// break; "error N" when the system has none.
std::string windowsErrorMessage(unsigned long code);

/// An Error reading "<call>: <system message for code>".
Error windowsError(std::string_view call, unsigned long code);

/// windowsError for the calling thread's last error (GetLastError()).
Error lastWindowsError(std::string_view call);

/// UTF-8 to the UTF-16 that the W functions take.
std::wstring toWide(std::string_view text);

/// The W functions' UTF-16 back to UTF-8.
std::string fromWide(std::wstring_view text);

/// wmain's arguments after the program name, converted to UTF-8 once.
std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv);

/// A path to hand to CreateFileW and friends: an absolute path too long for
/// the classic limit gets the \\?\ (or \\?\UNC\) prefix, after cleaning, since
/// the prefix turns off the system's own normalisation.
std::wstring toApiPath(std::string_view path);

/// The path without a \\?\ prefix: "\\?\C:\x" → "C:\x", "\\?\UNC\h\s" → "\\h\s".
std::string stripExtendedPrefix(std::string_view path);

/// What a running process was started with, from its parameters block: its
/// command line as one line, its current directory (with the trailing
/// backslash Windows keeps there) and its environment, one NAME=value a
/// string in the block's order, or why that could not be read.
struct ProcessStart {
  std::string commandLine;
  std::string currentDirectory;
  std::optional<std::vector<std::string>> environment;
  std::string environmentUnreadable;  // set when environment is not
};

/// Reads another process's ProcessStart; it needs PROCESS_QUERY_INFORMATION
/// and PROCESS_VM_READ on it. The command line comes from
/// ProcessCommandLineInformation where the system answers that (Windows 8.1
/// and later), else from the parameters block, like the directory and the
/// environment. An environment that cannot be read fails nothing else.
/// Defined in other_process_windows.cpp.
Result<ProcessStart> processStart(int64_t pid);

}  // namespace kiv
