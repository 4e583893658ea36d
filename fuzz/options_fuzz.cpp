// The launcher's command line and its integer and boolean rules. The input is
// the argument list, split at zero bytes.
#include <charconv>
#include <string>

#include "cmd/kiv-desktop/options.h"
#include "fuzz/fuzz_support.h"

namespace {

using kiv::fuzz::check;

// [+-]?[1-9][0-9]* or [+-]?0: the only spellings whose meaning is the plain
// decimal one, so std::from_chars can judge them.
bool isPlainDecimal(std::string_view s) {
  // At most one sign is dropped: "+-5" still holds a '-' for the loop to refuse, and a lone "-"
  // becomes empty and fails on the next line.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Two checks in turn: a parsed value must survive printing and parsing again, whatever spelling it
// came from, and a plain decimal spelling must also agree with std::from_chars on both value and
// range.
void checkInteger(const std::string& text) {
  const kiv::Result<int64_t> n = kiv::desktop::parseInteger(text);
  if (n.ok()) {
    const std::string printed = std::to_string(n.value());
    const kiv::Result<int64_t> again = kiv::desktop::parseInteger(printed);
    check(again.ok() && again.value() == n.value(), "a parsed integer prints back", text, printed);
  } else {
    const std::string& message = n.error().message();
    check(message == "parse error" || message == "value out of range", "integer error text", text,
          message);
  }
  if (isPlainDecimal(text)) {
    std::string_view digits = text;
    // std::from_chars takes a leading '-' but not a '+'. Reading digits[0] needs a non-empty text,
    // which isPlainDecimal has already required.
    if (digits[0] == '+') digits.remove_prefix(1);
    int64_t expected = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    if (ec == std::errc()) {
      check(n.ok() && n.value() == expected, "a decimal integer reads as from_chars does", text);
    } else {
      // isPlainDecimal leaves only digits after the sign, so from_chars can fail here for range
      // alone, as on 9223372036854775808, one past the int64_t maximum.
      check(!n.ok() && n.error().message() == "value out of range", "decimal out of range", text);
    }
  }
}

void checkBool(const std::string& text) {
  const kiv::Result<bool> b = kiv::desktop::parseBool(text);
  if (!b.ok()) {
    check(b.error().message() == "parse error", "boolean error text", text);
    return;
  }
  // Whatever spelling was accepted, the word for its value must be accepted too and mean the same.
  const kiv::Result<bool> again = kiv::desktop::parseBool(b.value() ? "true" : "false");
  check(again.ok() && again.value() == b.value(), "a parsed boolean prints back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = kiv::fuzz::splitOnNul(kiv::fuzz::asText(data, size));
  for (const std::string& arg : args) {
    checkInteger(arg);
    checkBool(arg);
  }
  const kiv::Result<kiv::desktop::CommandLine> parsed = kiv::desktop::parseCommandLine(args);
  if (!parsed.ok()) {
    check(!parsed.error().message().empty(), "a command-line error has a text");
    return 0;
  }
  if (parsed.value().helpRequested) return 0;
  // What was parsed is parsed the same from its plain spelling.
  const kiv::desktop::Options& o = parsed.value().options;
  // Both ways of giving a value are used: -port has it as the next argument, the others after '='.
  // std::to_string gives 0 or 1 for a bool, and an empty host or workspace still leaves its
  // argument in place.
  const std::vector<std::string> plain = {
      "-host=" + o.host, "-port", std::to_string(o.port), "-no-open=" + std::to_string(o.noOpen),
      "-stop=" + std::to_string(o.stop), "-version=" + std::to_string(o.version),
      "-workspace=" + o.workspace};
  const kiv::Result<kiv::desktop::CommandLine> again = kiv::desktop::parseCommandLine(plain);
  check(again.ok(), "the plain spelling parses", o.host, o.workspace);
  const kiv::desktop::Options& p = again.value().options;
  check(p.host == o.host && p.port == o.port && p.noOpen == o.noOpen && p.stop == o.stop &&
            p.version == o.version && p.workspace == o.workspace,
        "the plain spelling gives the same options", o.host, o.workspace);
  return 0;
}
