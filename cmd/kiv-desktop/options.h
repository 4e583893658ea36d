// The launcher's command line: the standard single-dash option grammar (one or
// two dashes, "=value" or the next argument, switches with boolean spellings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv::desktop {

struct Options {
  /// As given, except that one pair of brackets around an IPv6 literal
  /// ("[::1]") is taken off: the address, the service's --web-host and every
  /// other use see the bare host.
  std::string host = "127.0.0.1";
  int64_t port = 30141;
  bool noOpen = false;
  bool stop = false;
  bool version = false;
  std::string workspace;
};

struct CommandLine {
  Options options;
  /// -h, -help or --help was given: print the usage, nothing else.
  bool helpRequested = false;
};

/// Parses the arguments (without the program name). The error text is the
/// one line to print before the usage.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

/// The usage text printed on a help request or after a command-line error.
std::string usageText();

/// A signed 64-bit integer with optional sign, automatic base (0x, 0o, 0b or a
/// leading 0) and single underscores between digits. Errors: "parse error",
/// "value out of range".
Result<int64_t> parseInteger(std::string_view text);

/// 1, t, T, TRUE, true, True or 0, f, F, FALSE, false, False. Error: "parse error".
Result<bool> parseBool(std::string_view text);

}  // namespace kiv::desktop
