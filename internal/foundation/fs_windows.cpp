// Files, directories, their identity and the executable's path on Windows.
#ifndef _WIN32
#error "fs_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/win32.h"

namespace kiv {
// GetModuleFileNameW truncates silently when the buffer is short (it then
// returns the buffer's size), and an executable may live in a path longer than
// MAX_PATH: grow until it fits, up to the longest path the system allows.
Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return lastWindowsError("GetModuleFileNameW");
    if (n < buffer.size()) return stripExtendedPrefix(fromWide(std::wstring_view(buffer.data(), n)));
    if (buffer.size() >= 0x10000) return windowsError("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

// The final path of an open handle is the file's name with every link and
// junction resolved. It comes back as \\?\C:\... or \\?\UNC\host\share\...;
// the rest of the program works with ordinary paths, so the prefix goes.
Result<std::string> resolveSymlinks(std::string_view path) {
  const UniqueHandle file(CreateFileW(toApiPath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastWindowsError("CreateFileW");
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return lastWindowsError("GetFinalPathNameByHandleW");
    if (n < buffer.size()) return stripExtendedPrefix(fromWide(std::wstring_view(buffer.data(), n)));
    buffer.resize(n);  // n is the size needed, terminator included
  }
}

Result<std::string> workingDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return lastWindowsError("GetCurrentDirectoryW");
    if (n < buffer.size()) return fromWide(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n is the size needed, terminator included
  }
}

Result<std::string> readFile(std::string_view path, size_t limit) {
  const std::string name(path);
  const UniqueHandle file(CreateFileW(toApiPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastWindowsError("open " + name);
  // A device name or a pipe reads as something that is not a file's content.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error("open " + name + ": " + std::string(kNotRegularFile));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return lastWindowsError("read " + name);
    }
    if (n == 0) return content;
    content.append(buffer, n);
    if (content.size() > limit) return tooLargeError(name, limit);
  }
}

Result<void> writeFile(std::string_view path, std::string_view content) {
  const std::string name(path);
  const UniqueHandle file(CreateFileW(toApiPath(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastWindowsError("open " + name).withCode(ErrorCode::notOpened);
  while (!content.empty()) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 20));
    if (!WriteFile(file.get(), content.data(), piece, &n, nullptr)) {
      return lastWindowsError("write " + name);
    }
    content.remove_prefix(n);
  }
  return {};
}

Result<FileStatus> statFile(std::string_view path) {
  const UniqueHandle file(CreateFileW(toApiPath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastWindowsError("CreateFileW");
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return lastWindowsError("GetFileInformationByHandle");
  }
  FileStatus status{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    info.dwVolumeSerialNumber,
                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0,
                    true};
  // The 64-bit index is not unique on ReFS (Dev Drives among its volumes);
  // the 128-bit id is, where the file system gives one.
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id, sizeof id)) {
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.FileId.Identifier);
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    status.volume = id.VolumeSerialNumber;
    status.index = halves[0];
    status.indexHigh = halves[1];
    status.shortIndex = false;
  }
  return status;
}

// CreateDirectoryW through toApiPath: a path past the classic MAX_PATH limit
// is created whole whether or not the system has long paths turned on.
Result<void> makeDirectories(std::string_view dir, DirectoryAccess) {
  const auto attributes = [](const std::string& path) {
    return GetFileAttributesW(toApiPath(path).c_str());
  };
  std::vector<std::string> missing;
  for (std::string p = WindowsPath::clean(dir); attributes(p) == INVALID_FILE_ATTRIBUTES;) {
    missing.push_back(p);
    const std::string parent = WindowsPath::dir(p);
    if (parent == p || parent == ".") break;
    p = parent;
  }
  DWORD failure = ERROR_SUCCESS;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(toApiPath(*it).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      failure = GetLastError();
      break;
    }
  }
  const DWORD made = attributes(std::string(dir));
  if (made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  // A target that exists but is no directory was never tried: the system's
  // own answer to creating it names the reason.
  if (failure == ERROR_SUCCESS) {
    if (CreateDirectoryW(toApiPath(dir).c_str(), nullptr)) return {};
    failure = GetLastError();
  }
  return Error("cannot create " + std::string(dir) + ": " + windowsErrorMessage(failure));
}

}  // namespace kiv
