/*
 * Gives nativePath the Windows behaviour by passing each call on to windowsPath with its arguments
 * unchanged. The check below makes a build for another system stop with an error if it includes
 * this source.
 */
#ifndef _WIN32
#error "lexpath_native_windows.cpp is for Windows builds"
#endif

#include "internal/foundation/lexpath.h"

namespace kiv {

const char nativePath::separator = windowsPath::separator;

std::string nativePath::join(std::initializer_list<std::string_view> elements) {
  return windowsPath::join(elements);
}
std::string nativePath::clean(std::string_view path) { return windowsPath::clean(path); }
std::string nativePath::dir(std::string_view path) { return windowsPath::dir(path); }
bool nativePath::isAbs(std::string_view path) { return windowsPath::isAbs(path); }
std::string_view nativePath::volumeName(std::string_view path) { return windowsPath::volumeName(path); }

}  // namespace kiv
