// The launcher's command line: its options, their parsing and the usage text.
// Portable.
#include "cmd/kiv-desktop/options.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

enum class Kind { text, integer, flag };

struct OptionDef {
  std::string_view name;
  Kind kind;
  std::string_view help;
  // Sets the option from its value text; the error is the value's cause text.
  std::function<Result<void>(Options&, std::string_view)> set;
  // The default as shown in the usage, or empty when it is the zero value.
  std::string shownDefault;
};

// "[::1]" is how an IPv6 literal is written in an address, and users copy it
// from one; the host is kept bare, as the service takes it, and each place
// that builds an address brackets it again. Only a pair around something
// with a colon is taken off, the one form an address gives a host in.
std::string bareHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return std::string(unbracketHost(host));
}

Result<void> setInteger(int64_t& field, std::string_view value) {
  Result<int64_t> n = parseInteger(value);
  if (!n.ok()) return n.error();
  field = n.value();
  return {};
}

Result<void> setSwitch(bool& field, std::string_view value) {
  Result<bool> b = parseBool(value);
  if (!b.ok()) return b.error();
  field = b.value();
  return {};
}

// In alphabetical order of name, as the usage lists them.
const std::vector<OptionDef>& optionDefs() {
  static const std::vector<OptionDef> defs = [] {
    const Options defaults;
    return std::vector<OptionDef>{
        {"host", Kind::text, "本地服务监听地址",
         [](Options& o, std::string_view v) -> Result<void> { o.host = bareHost(v); return {}; },
         " (default " + quote(defaults.host) + ")"},
        {"no-open", Kind::flag, "启动后不自动打开浏览器",
         [](Options& o, std::string_view v) { return setSwitch(o.noOpen, v); }, ""},
        {"port", Kind::integer, "本地服务监听端口",
         [](Options& o, std::string_view v) { return setInteger(o.port, v); },
         " (default " + std::to_string(defaults.port) + ")"},
        {"stop", Kind::flag, "停止正在运行的 Kiv 桌面服务后退出",
         [](Options& o, std::string_view v) { return setSwitch(o.stop, v); }, ""},
        {"version", Kind::flag, "显示版本信息",
         [](Options& o, std::string_view v) { return setSwitch(o.version, v); }, ""},
        {"workspace", Kind::text, "启动时使用的工作区目录（默认：kiv home 下的 workspace）",
         [](Options& o, std::string_view v) -> Result<void> { o.workspace = v; return {}; }, ""},
    };
  }();
  return defs;
}

const OptionDef* findOption(std::string_view name) {
  for (const OptionDef& def : optionDefs()) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') return lower - 'a' + 10;
  return 99;
}

// Underscores may only sit between digits, or between the base prefix and a
// digit.
bool underscoresWellPlaced(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The magnitude of an unsigned number with automatic base; overflow of 64 bits
// is reported as soon as it happens.
Result<uint64_t> parseMagnitude(std::string_view s) {
  const Error syntax("parse error");
  if (s.empty()) return syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= static_cast<int>(base)) return syntax;
    if (n > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      return Error("value out of range");
    }
    n = n * base + static_cast<uint64_t>(d);
  }
  if (underscores && !underscoresWellPlaced(whole)) return syntax;
  return n;
}

}  // namespace

Result<int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return Error("parse error");
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  Result<uint64_t> magnitude = parseMagnitude(text);
  if (!magnitude.ok()) return magnitude.error();
  const uint64_t limit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude.value() > limit) return Error("value out of range");
    return static_cast<int64_t>(0 - magnitude.value());
  }
  if (magnitude.value() >= limit) return Error("value out of range");
  return static_cast<int64_t>(magnitude.value());
}

Result<bool> parseBool(std::string_view text) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == off) return false;
  }
  return Error("parse error");
}

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone dash, or anything not starting with one, ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error("bad flag syntax: " + arg);
    }
    bool hasValue = false;
    std::string_view value;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") {
        result.helpRequested = true;
        return result;
      }
      return Error("flag provided but not defined: -" + std::string(name));
    }
    if (def->kind == Kind::flag) {
      if (!hasValue) value = "true";
      if (Result<void> r = def->set(result.options, value); !r.ok()) {
        return Error("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                     ": " + r.error().message());
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return Error("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    if (Result<void> r = def->set(result.options, value); !r.ok()) {
      return Error("invalid value " + quote(value) + " for flag -" + std::string(name) + ": " +
                   r.error().message());
    }
  }
  return result;
}

std::string usageText() {
  std::string text =
      "kiv-desktop - Kiv 桌面入口：后台启动本地服务，界面在浏览器中打开\n\n"
      "用法: kiv-desktop [选项]\n\n";
  for (const OptionDef& def : optionDefs()) {
    text += "  -";
    text += def.name;
    if (def.kind == Kind::text) text += " string";
    if (def.kind == Kind::integer) text += " int";
    text += "\n    \t";
    text += def.help;
    text += def.shownDefault;
    text += '\n';
  }
  return text;
}

}  // namespace kiv::desktop
