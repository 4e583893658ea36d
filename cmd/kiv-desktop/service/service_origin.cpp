// How a service of the launcher is known again, on every system: the
// arguments it is started with and the title of its guardian, and the stop
// command's reading of a command line against them.
#include "cmd/kiv-desktop/service/service_origin.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>

#include "internal/foundation/process.h"
#include "internal/foundation/text.h"
#include "internal/foundation/windows_command_line.h"

namespace kiv::desktop {

std::vector<std::string> serviceArguments(std::string_view host, int64_t port) {
  return {"--web", "--web-host", std::string(host), "--web-port", std::to_string(port),
          "--no-open"};
}

namespace {

// The host is whatever the user chose: it is taken from the arguments, and
// then the whole end is compared.
bool endsWithServiceArguments(const std::vector<std::string>& args, int64_t port) {
  const size_t count = serviceArguments("", port).size();
  // The program comes first.
  if (args.size() <= count) return false;
  const std::vector<std::string> end(args.end() - static_cast<std::ptrdiff_t>(count), args.end());
  const auto hostOption = std::find(end.begin(), end.end(), "--web-host");
  if (hostOption == end.end() || std::next(hostOption) == end.end()) return false;
  return end == serviceArguments(*std::next(hostOption), port);
}

bool isBatchFile(std::string_view path) {
  const std::string lower = lowerAscii(path);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

std::string guardianTitlePrefix() { return std::string(kGuardianProcessName) + " port "; }

}  // namespace

std::string serviceGuardianTitle(int64_t port) {
  return guardianTitlePrefix() + std::to_string(port);
}

std::optional<int64_t> portOfGuardianTitle(const std::vector<std::string>& commandLine) {
  const std::string prefix = guardianTitlePrefix();
  if (commandLine.size() != 1 || !commandLine[0].starts_with(prefix)) return std::nullopt;
  const std::string_view digits = std::string_view(commandLine[0]).substr(prefix.size());
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  int64_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Only the text serviceGuardianTitle makes: no leading zero.
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      serviceGuardianTitle(port) != commandLine[0]) {
    return std::nullopt;
  }
  return port;
}

bool isServiceCommandLine(const std::vector<std::string>& args, int64_t port) {
  // A service that is a script shows its interpreter first.
  if (endsWithServiceArguments(args, port)) return true;
  const std::optional<std::string> command = batchCommandOf(args);
  if (!command) return false;
  const std::vector<std::string> batch = parseWindowsCommandLine(*command);
  return !batch.empty() && isBatchFile(batch.front()) && endsWithServiceArguments(batch, port);
}

}  // namespace kiv::desktop
