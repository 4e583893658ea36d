/*
 * Holds the portable writer and parser against CommandLineToArgvW, the system's own splitter,
 * using random text from fixed seeds. One test has the system read lines from windowsCommandLine;
 * the other gives both parsers arbitrary lines, including unbalanced quotes that the writer would
 * not produce.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>

#include "internal/foundation/win32.h"
#include "internal/foundation/windows_command_line.h"

namespace kiv {
namespace {

std::vector<std::string> systemParse(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(toWide(line).c_str(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(fromWide(argv[i]));
  // The pointers and their strings share one allocation, so a single LocalFree after the copying
  // releases them all.
  LocalFree(argv);
  return args;
}

TEST(WindowsCommandLineSystem, TheSystemReadsBackWhatWeWrite) {
  const std::vector<std::string> alphabet = {" ", "\t", "\"", "\\", "a", "b", "é", "中"};
  std::mt19937 random(77);
  auto text = [&](size_t maxLength) {
    std::string s;
    const size_t length = random() % (maxLength + 1);
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> argv{R"(C:\Program Files\kiv 中\kiv.exe)"};
    const size_t count = 1 + random() % 5;
    for (size_t i = 0; i < count; ++i) argv.push_back(text(10));
    const std::string line = windowsCommandLine(argv);
    ASSERT_EQ(systemParse(line), argv) << "line: " << line;
  }
}

TEST(WindowsCommandLineSystem, OurParserReadsAnyLineAsTheSystemDoes) {
  // Quotes and backslashes are listed twice to be drawn more often, as the rules turn on their
  // combinations.
  const std::vector<std::string> alphabet = {" ", "\t", "\"", "\"", "\\", "\\", "a", "中"};
  std::mt19937 random(78);
  for (int round = 0; round < 3000; ++round) {
    // The line is kept from being empty, because CommandLineToArgvW answers an empty one with the
    // running program's path.
    std::string line = random() % 2 ? "\"p q\"" : "p";
    const size_t length = random() % 16;
    for (size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    ASSERT_EQ(parseWindowsCommandLine(line), systemParse(line)) << "line: " << line;
  }
}

}  // namespace
}  // namespace kiv
