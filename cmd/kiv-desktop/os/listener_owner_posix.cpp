#ifdef _WIN32
#error "listener_owner_posix.cpp is for POSIX builds"
#endif

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "cmd/kiv-desktop/os/listener_owner.h"
#include "internal/foundation/fs.h"

namespace kiv::desktop {
namespace {

constexpr std::string_view kListenState = "0A";

std::optional<uint32_t> hexWord(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// /proc/net/tcp writes an address as 32-bit words in hexadecimal, each the
// value of the word as it lies in memory (network byte order read as a
// native integer); copying the values back gives the bytes in network order.
std::optional<IPAddress> procAddress(std::string_view hex) {
  IPAddress ip{};
  if (hex.size() == 8) {
    const std::optional<uint32_t> word = hexWord(hex);
    if (!word) return std::nullopt;
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &*word, 4);
    return ip;
  }
  if (hex.size() != 32) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<uint32_t> word = hexWord(hex.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(ip.data() + i * 4, &*word, 4);
  }
  return ip;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// The listening rows of one table: "sl local_address rem_address st ... uid".
void appendListeners(std::string_view table, std::vector<ListeningSocket>& out) {
  size_t at = table.find('\n');  // the heading
  while (at != std::string_view::npos && at + 1 < table.size()) {
    const size_t next = table.find('\n', at + 1);
    const std::string_view line = table.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 8 || f[3] != kListenState) continue;
    const size_t colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    const std::optional<IPAddress> address = procAddress(f[1].substr(0, colon));
    const std::optional<uint32_t> port = hexWord(f[1].substr(colon + 1));
    uint64_t uid = 0;
    const auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (!address || !port || *port > 0xffff || ec != std::errc()) continue;
    out.push_back({*address, static_cast<uint16_t>(*port), uid});
  }
}

std::optional<std::vector<ListeningSocket>> procListeners() {
  std::vector<ListeningSocket> sockets;
  bool read = false;
  // tcp6 is missing where IPv6 is off; that family then has no listeners.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    Result<std::string> text = readFile(table);
    if (!text.ok()) continue;
    read = true;
    appendListeners(text.value(), sockets);
  }
  if (!read) return std::nullopt;
  return sockets;
}

}  // namespace

ListenerSystem systemListeners() {
  ListenerSystem system;
  system.listeningSockets = procListeners;
  system.resolve = resolveHost;
  // The effective uid is the one the socket of a service started by this
  // launcher carries.
  system.classify = [](uint64_t uid) {
    return uid == static_cast<uint64_t>(geteuid()) ? ListenerOwner::own : ListenerOwner::foreign;
  };
  return system;
}

}  // namespace kiv::desktop
