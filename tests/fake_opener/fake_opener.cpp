/*
 * Records its arguments in the file the environment names and tells the outcome by exit code: 2
 * when no file is named, 1 when writing or renaming fails.
 */
#include "tests/fake_opener/fake_opener.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"

namespace fakeopener {

int fakeOpenerMain(const std::vector<std::string>& args) {
  const std::optional<std::string> file = kiv::getEnv("FAKE_OPENER_RECORD");
  if (!file) return 2;
  std::string text;
  for (const std::string& arg : args) text += arg + "\n";
  const std::filesystem::path target = kiv::pathFromUtf8(*file);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) return 1;
  }
  // Whole or not at all: the test polls for the file.
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  return ec ? 1 : 0;
}

}  // namespace fakeopener
