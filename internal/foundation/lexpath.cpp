// Lexical path rules of Windows and POSIX, the same on both systems.
#include "internal/foundation/lexpath.h"

#include <vector>

namespace kiv {
namespace {

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }
bool isPosixSeparator(char c) { return c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of a Windows path: 2 for "X:", the length
// of "\\host\share" for a UNC path (host and share both non-empty), else 0.
size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      isWindowsSeparator(path[2])) {
    return 0;
  }
  size_t n = 3;
  while (n < path.size() && !isWindowsSeparator(path[n])) ++n;  // host
  if (n + 1 >= path.size() || isWindowsSeparator(path[n + 1])) return 0;
  ++n;
  while (n < path.size() && !isWindowsSeparator(path[n])) ++n;  // share
  return n;
}

// The part after the volume, cleaned; shared by both rule sets. `rooted` says
// whether it starts at the root; leading ".." elements stay only when it does not.
template <class IsSeparator>
std::string cleanElements(std::string_view rest, IsSeparator isSeparator, char separator) {
  const bool rooted = !rest.empty() && isSeparator(rest[0]);
  std::vector<std::string_view> kept;
  size_t leadingDotDots = 0;  // kept[0, leadingDotDots) are ".." that nothing can remove
  size_t i = 0;
  while (i < rest.size()) {
    if (isSeparator(rest[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        leadingDotDots = kept.size();
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out;
  if (rooted) out += separator;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += separator;
    out += kept[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

template <class Rules>
std::string joinWith(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += Rules::separator;
    joined += e;
    any = true;
  }
  if (!any) return "";
  return Rules::clean(joined);
}

}  // namespace

std::string WindowsPath::join(std::initializer_list<std::string_view> elements) {
  return joinWith<WindowsPath>(elements);
}

std::string WindowsPath::clean(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  std::string out(path.substr(0, volumeLength));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  const std::string_view rest = path.substr(volumeLength);
  // A UNC share on its own is already its root; a bare drive means the drive's
  // working directory, "C:.".
  if (rest.empty() && volumeLength > 2) return out;
  out += cleanElements(rest, isWindowsSeparator, '\\');
  // Cleaning "a\..\c:\x" must not turn a relative path into one on drive C:.
  if (volumeLength == 0 && windowsVolumeLength(out) != 0) out.insert(0, ".\\");
  return out;
}

std::string WindowsPath::dir(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  size_t last = path.size();
  while (last > volumeLength && !isWindowsSeparator(path[last - 1])) --last;
  // `last` is one past the last separator (keeping a root separator), or the
  // end of the volume when there is none.
  return clean(path.substr(0, last));
}

bool WindowsPath::isAbs(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  if (volumeLength == 0) return false;
  if (volumeLength > 2) return true;
  return path.size() > 2 && isWindowsSeparator(path[2]);
}

std::string_view WindowsPath::volumeName(std::string_view path) {
  return path.substr(0, windowsVolumeLength(path));
}

std::string PosixPath::join(std::initializer_list<std::string_view> elements) {
  return joinWith<PosixPath>(elements);
}

std::string PosixPath::clean(std::string_view path) {
  return cleanElements(path, isPosixSeparator, '/');
}

std::string PosixPath::dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(path.substr(0, slash + 1));
}

bool PosixPath::isAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace kiv
