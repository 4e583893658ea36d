// Finding a program on PATH on POSIX.
#ifdef _WIN32
#error "program_search_posix.cpp is for POSIX builds"
#endif

#include <sys/stat.h>

#include <string>

#include "internal/foundation/program_search.h"
#include "internal/foundation/env.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"

namespace kiv {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

// An empty PATH entry means the working directory, as does ".": whatever is
// found through it (or through any other relative entry) depends on where the
// launcher was started, so it is refused rather than run.
Result<std::string> findProgramByName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    if (isExecutableFile(std::string(name))) return std::string(name);
    return Error(quote(name) + " is not an executable file");
  }
  const std::string path = getEnvOrEmpty("PATH");
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    const std::string_view entry = std::string_view(path).substr(
        start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = PosixPath::join({entry.empty() ? "." : entry, name});
    if (isExecutableFile(candidate)) {
      if (!PosixPath::isAbs(candidate)) {
        return Error(quote(name) + " found relative to the working directory as " + candidate +
                     ": refused");
      }
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Error(quote(name) + " not found on the search path");
}

}  // namespace kiv
