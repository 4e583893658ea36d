/*
 * Gives nativePath the POSIX behaviour by passing each call on to posixPath with its arguments
 * unchanged. The check below makes a Windows build that includes this source stop with an error.
 */
#ifdef _WIN32
#error "lexpath_native_posix.cpp is for POSIX builds"
#endif

#include "internal/foundation/lexpath.h"

namespace kiv {

const char nativePath::separator = posixPath::separator;

std::string nativePath::join(std::initializer_list<std::string_view> elements) {
  return posixPath::join(elements);
}
std::string nativePath::clean(std::string_view path) { return posixPath::clean(path); }
std::string nativePath::dir(std::string_view path) { return posixPath::dir(path); }
bool nativePath::isAbs(std::string_view path) { return posixPath::isAbs(path); }
std::string_view nativePath::volumeName(std::string_view path) { return posixPath::volumeName(path); }

}  // namespace kiv
