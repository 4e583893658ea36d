// Finding a program on PATH with PATHEXT on Windows.
#ifndef _WIN32
#error "program_search_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/foundation/program_search.h"
#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"
#include "internal/foundation/win32.h"

namespace kiv {
namespace {

// The extensions tried after a bare name, from PATHEXT.
std::vector<std::string> executableExtensions() {
  std::vector<std::string> exts;
  const std::string pathExt = getEnvOrEmpty("PATHEXT");
  size_t start = 0;
  while (start <= pathExt.size()) {
    size_t end = pathExt.find(';', start);
    if (end == std::string::npos) end = pathExt.size();
    std::string ext = lowerAscii(trimSpace(std::string_view(pathExt).substr(start, end - start)));
    if (!ext.empty()) exts.push_back(ext[0] == '.' ? ext : "." + ext);
    start = end + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// PATH entries; a double-quoted part may hold semicolons, and the quotes go.
std::vector<std::string> splitSearchPath(std::string_view path) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

bool hasExtension(std::string_view file) {
  const size_t dot = file.rfind('.');
  return dot != std::string_view::npos && file.find_first_of("\\/:", dot) == std::string_view::npos;
}

// The file itself if its name already has an extension, then the name with
// each extension appended; only existence counts, as when Windows starts it.
std::optional<std::string> findExecutable(const std::string& file,
                                          const std::vector<std::string>& exts) {
  if (hasExtension(file) && isExistingNonDirectory(file)) return file;
  for (const std::string& ext : exts) {
    if (isExistingNonDirectory(file + ext)) return file + ext;
  }
  return std::nullopt;
}

}  // namespace

// Windows itself would look in the working directory before PATH; a kiv.exe
// that someone left there (a download folder, a project checkout) must not be
// started in place of the service. So a match there is taken only when PATH
// leads to that very file (the working directory being on PATH, or a link to
// the file being there). The two are compared as files, by identity, since
// their paths are spelled differently.
// NoDefaultCurrentDirectoryInExePath, when set at all, turns that first look
// off, as it does for the system.
Result<std::string> findProgramByName(std::string_view name) {
  const std::vector<std::string> exts = executableExtensions();
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    if (std::optional<std::string> f = findExecutable(std::string(name), exts)) return *f;
    return Error(quote(name) + " is not an executable file");
  }
  std::optional<std::string> inWorkDir;
  if (!getEnv("NoDefaultCurrentDirectoryInExePath")) {
    inWorkDir = findExecutable(WindowsPath::join({".", name}), exts);
  }
  std::optional<std::string> onPath;
  for (const std::string& entry : splitSearchPath(getEnvOrEmpty("PATH"))) {
    const std::string dir = entry.empty() ? "." : entry;
    if (std::optional<std::string> f = findExecutable(WindowsPath::join({dir, name}), exts)) {
      if (!WindowsPath::isAbs(*f)) {
        return Error(quote(name) + " found relative to the working directory as " + *f +
                     ": refused");
      }
      onPath = f;
      break;
    }
  }
  if (inWorkDir) {
    const std::string refused = quote(name) + " found in the working directory as " + *inWorkDir;
    if (!onPath) return Error(refused + ": refused");
    const Result<FileStatus> here = statFile(*inWorkDir);
    const Result<FileStatus> there = statFile(*onPath);
    if (!here.ok() || !there.ok() || !sameFile(here.value(), there.value())) {
      return Error(refused + ", another file than " + *onPath + " on the search path: refused");
    }
  }
  if (onPath) return *onPath;
  return Error(quote(name) + " not found on the search path");
}

}  // namespace kiv
