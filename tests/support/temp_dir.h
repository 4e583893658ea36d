// Test support: a fresh directory under the system's temporary directory,
// removed with everything in it when the test is done. Paths are UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace kivtest {

/// A UTF-8 text as a path (std::string would be read in the ANSI code page on Windows).
inline std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("kivtest-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// A directory `name` (UTF-8) inside, created; its full path in UTF-8.
  std::string makeDir(const std::string& name) const {
    const std::filesystem::path dir = path_ / pathFromUtf8(name);
    std::filesystem::create_directories(dir);
    return utf8FromPath(dir);
  }
  /// The full path (UTF-8) of `name` inside, not created.
  std::string file(const std::string& name) const { return utf8FromPath(path_ / pathFromUtf8(name)); }

 private:
  std::filesystem::path path_;
};

/// The whole file, or an empty text when it cannot be read.
inline std::string readWholeFile(const std::string& utf8Path) {
  std::ifstream in(pathFromUtf8(utf8Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kivtest
