// The service's command line: its options and usage. Portable.
#include "cmd/kiv/options.h"

#include <string_view>

#include "internal/foundation/text.h"

namespace kiv::service {
namespace {

// Accepts one to five ASCII digits and nothing else, so a sign, a space or a hex prefix is
// refused. Leading zeros pass: "00080" gives 80.
Result<uint16_t> parsePort(std::string_view text) {
  const Error invalid("invalid value " + quote(text) +
                      " for --web-port: want a port number from 0 to 65535");
  // Five digits keep n at 99999 or less, so the loop cannot overflow and one range test after it
  // is enough.
  if (text.empty() || text.size() > 5) return invalid;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return invalid;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return invalid;
  return static_cast<uint16_t>(n);
}

}  // namespace

// Goes left to right and stops at the first error. A repeated option overwrites the earlier value.
// Help and version only set flags, so a bad option after --help still makes the whole line an
// error.
Result<ServiceCommandLine> parseServiceCommandLine(const std::vector<std::string>& args) {
  ServiceCommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Catches the empty argument and a lone "-", which also makes arg[1] readable below.
    if (arg.size() < 2 || arg[0] != '-') return Error("unexpected argument " + quote(arg));
    std::string_view body(arg);
    body.remove_prefix(arg[1] == '-' ? 2 : 1);
    const size_t eq = body.find('=');
    // Only the first "=" splits, so "--web-host=a=b" has the value "a=b". Without one, eq is npos
    // and the name is the whole body.
    const std::string_view name = body.substr(0, eq);
    const bool hasValue = eq != std::string_view::npos;

    if (name == "web" || name == "no-open" || name == "version" || name == "help" || name == "h") {
      if (hasValue) return Error("option --" + std::string(name) + " takes no value");
      if (name == "no-open") cl.options.noOpen = true;
      if (name == "version") cl.versionRequested = true;
      if (name == "help" || name == "h") cl.helpRequested = true;
      continue;
    }
    if (name == "web-host" || name == "web-port") {
      std::string_view value;
      if (hasValue) {
        value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is the value even when it starts with a dash: the
        // launcher passes its host option on unchanged.
        value = args[++i];
      } else {
        return Error("option --" + std::string(name) + " needs a value");
      }
      if (name == "web-host") {
        // An empty port is refused by parsePort, but an empty host has no later check in this
        // function.
        if (value.empty()) return Error("option --web-host needs a non-empty value");
        cl.options.host = value;
      } else {
        Result<uint16_t> port = parsePort(value);
        if (!port.ok()) return port.error();
        cl.options.port = port.value();
      }
      continue;
    }
    // Named as given, dashes included, without any "=value".
    const std::string_view given(arg.data(), arg.size() - body.size() + name.size());
    // For "-bogus=1" the length is 8 - 7 + 5 = 6, which gives "-bogus".
    return Error("unknown option " + quote(given));
  }
  return cl;
}

std::string serviceUsage() {
  return "usage: kiv [--web] [--web-host HOST] [--web-port PORT] [--no-open]\n"
         "  --web             serve the web interface (what kiv does; the default)\n"
         "  --web-host HOST   listen on HOST only: an IPv4 or IPv6 address, or a name\n"
         "                    such as localhost (default 127.0.0.1)\n"
         "  --web-port PORT   listen on PORT, 0 for any free port (default 30141)\n"
         "  --no-open         accepted for the launcher; kiv never opens a browser\n"
         "  --version         print the version and exit\n";
}

}  // namespace kiv::service
