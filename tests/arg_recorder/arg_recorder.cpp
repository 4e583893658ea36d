// Records the arguments after the program name in the file ARG_RECORDER_LOG
// names, each followed by a zero byte, and exits with ARG_RECORDER_EXIT.
// The record is written beside the log and renamed into place, so a test that
// polls for the log never reads half of it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"

int main(int argc, char** argv) {
  const std::optional<std::string> log = kiv::getEnv("ARG_RECORDER_LOG");
  if (log && !log->empty()) {
    const std::filesystem::path path = kiv::pathFromUtf8(*log);
    std::filesystem::path partial = path;
    partial += ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
  }
  const std::string code = kiv::getEnvOrEmpty("ARG_RECORDER_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
