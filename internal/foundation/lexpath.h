// Lexical path rules: joining, cleaning and taking the directory of a path as
// text, without asking the file system. Both rule sets are always built, so the
// Windows rules are tested on Linux as well; NativePath is the set the running
// system uses.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv {

/// Windows rules: slash and backslash both separate, results use backslashes,
/// a drive ("C:") or UNC ("\\host\share") prefix is kept as the path's volume.
struct WindowsPath {
  static constexpr char separator = '\\';

  /// The non-empty elements with one separator between them, cleaned; "" when
  /// every element is empty.
  static std::string join(std::initializer_list<std::string_view> elements);
  /// Repeated separators collapsed, "." elements dropped, ".." removing the
  /// element before it (kept at the start of a relative path, dropped at the
  /// root), no trailing separator except at the root, "." for an empty path.
  static std::string clean(std::string_view path);
  /// Everything up to the last separator, cleaned; "." for a bare name.
  static std::string dir(std::string_view path);
  /// Whether the path names the same file whatever the working directory is:
  /// a drive followed by a separator, or a UNC path.
  static bool isAbs(std::string_view path);
  /// The drive or UNC prefix as written, or "".
  static std::string_view volumeName(std::string_view path);
};

/// POSIX rules: only the slash separates, there is no volume, ".." at the root
/// is dropped.
struct PosixPath {
  static constexpr char separator = '/';

  static std::string join(std::initializer_list<std::string_view> elements);
  static std::string clean(std::string_view path);
  static std::string dir(std::string_view path);
  static bool isAbs(std::string_view path);
  static std::string_view volumeName(std::string_view path) { return path.substr(0, 0); }
};

/// The rules of the system the program runs on.
#ifdef _WIN32
using NativePath = WindowsPath;
#else
using NativePath = PosixPath;
#endif

}  // namespace kiv
