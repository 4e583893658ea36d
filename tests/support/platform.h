// What a test knows about the system it runs on, from the build rather than
// from the code under test: a wrong answer from that code must fail a test,
// not change what the test expects.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

/// Whether this is the Windows build (KIV_TEST_WINDOWS, set for every test by
/// kiv_add_test).
inline constexpr bool kWindows = KIV_TEST_WINDOWS != 0;

/// Whether `text` is "<call>: " and the system's message for a missing file,
/// ERROR_FILE_NOT_FOUND: Windows words it one way, Wine another.
inline bool isWindowsFileNotFound(std::string_view text, std::string_view call) {
  const std::string prefix = std::string(call) + ": ";
  return text == prefix + "The system cannot find the file specified." ||
         text == prefix + "File not found.";
}

}  // namespace kivtest
