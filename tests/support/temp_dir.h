// Test helper: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes away. Paths are UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"

namespace kivtest {

class TempDir {
 public:
  /// `name` is part of the directory's own name (it may hold any characters
  /// the file system allows).
  explicit TempDir(const std::string& name = "kiv-test") {
    // Tests of several processes run at once: a random part keeps their
    // directories apart, and a directory that exists already is never reused.
    static std::atomic<unsigned> counter{0};
    static const unsigned processTag = std::random_device{}();
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    EXPECT_FALSE(ec) << "temp_directory_path: " << ec.message();
    std::filesystem::path dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
      dir = base / kiv::pathFromUtf8(name + "-" + std::to_string(processTag) + "-" +
                                     std::to_string(++counter));
      if (std::filesystem::create_directory(dir, ec)) break;
    }
    EXPECT_FALSE(ec) << "create_directory: " << ec.message();
    // The form the file system itself reports (no 8.3 short names, no links
    // such as a /tmp that points elsewhere), so expected paths compare equal.
    path_ = kiv::resolveSymlinksOrAsGiven(kiv::pathToUtf8(dir));
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(kiv::pathFromUtf8(path_), ec);
  }

  const std::string& path() const { return path_; }

  /// path() joined with `relative` by this system's rules.
  std::string join(std::string_view relative) const {
    return kiv::NativePath::join({path_, relative});
  }

  /// Creates the file `relative` (and its directories) with `content`.
  std::string writeFile(std::string_view relative, std::string_view content = "") const {
    const std::string file = join(relative);
    std::error_code ec;
    std::filesystem::create_directories(kiv::pathFromUtf8(file).parent_path(), ec);
    std::ofstream out(kiv::pathFromUtf8(file), std::ios::binary);
    out << content;
    EXPECT_TRUE(out.good()) << "writing " << file;
    return file;
  }

  /// Creates the directory `relative` (and its parents).
  std::string makeDir(std::string_view relative) const {
    const std::string dir = join(relative);
    std::error_code ec;
    std::filesystem::create_directories(kiv::pathFromUtf8(dir), ec);
    EXPECT_FALSE(ec) << "create_directories " << dir << ": " << ec.message();
    return dir;
  }

 private:
  std::string path_;
};

/// The whole file, or an empty text when it cannot be read.
inline std::string readWholeFile(const std::string& utf8Path) {
  std::ifstream in(kiv::pathFromUtf8(utf8Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The text's lines, without their line feeds; a last line without one counts.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace kivtest
