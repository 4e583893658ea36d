#include "cmd/kiv-desktop/os/listener_owner.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <memory>
#include <utility>

#include "cmd/kiv-desktop/probe/http_url.h"

namespace kiv::desktop {
namespace {

bool isZero(const IPAddress& ip, size_t from) {
  for (size_t i = from; i < ip.size(); ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

// How closely a socket listening on `listening` matches a connection to
// `target`: 0 its very address, 1 the IPv4 wildcard for an IPv4 target, 2 the
// IPv6 wildcard (a dual-stack socket takes IPv4 too), else kNotServed.
constexpr int kNotServed = 3;

int specificity(const IPAddress& listening, const IPAddress& target) {
  if (listening == target) return 0;
  if (isIPv4Mapped(listening) && isZero(listening, 12) && isIPv4Mapped(target)) return 1;
  if (isZero(listening, 0)) return 2;
  return kNotServed;
}

}  // namespace

bool listensFor(const IPAddress& listening, const IPAddress& target) {
  return specificity(listening, target) != kNotServed;
}

ListenerOwner listenerOwner(const std::string& address, const ListenerSystem& system) {
  Result<HTTPURL> url = parseHTTPURL(address);
  if (!url.ok()) return ListenerOwner::unknown;
  std::string host = url.value().host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<IPAddress> targets;
  if (std::optional<IPAddress> literal = parseIP(host)) {
    targets.push_back(*literal);
  } else {
    targets = system.resolve(host);
  }
  if (targets.empty()) return ListenerOwner::unknown;
  const std::optional<std::vector<ListeningSocket>> sockets = system.listeningSockets();
  if (!sockets) return ListenerOwner::unknown;
  bool own = false;
  for (const IPAddress& target : targets) {
    // A connection goes to the most specific listener that takes it: one on
    // its very address before the wildcard of its family before the IPv6
    // wildcard. Only those decide; an IPv6-only wildcard of another user
    // beside this user's service on 127.0.0.1 is no reason to distrust it.
    int best = kNotServed;
    for (const ListeningSocket& socket : *sockets) {
      if (socket.port != url.value().port) continue;
      best = std::min(best, specificity(socket.address, target));
    }
    if (best == kNotServed) continue;
    for (const ListeningSocket& socket : *sockets) {
      if (socket.port != url.value().port || specificity(socket.address, target) != best) continue;
      // Several of them (or several targets, as for a name): the one that
      // answered cannot be told apart, and another user's among them is
      // enough to distrust the answer.
      const ListenerOwner owner = system.classify(socket.owner);
      if (owner == ListenerOwner::foreign) return ListenerOwner::foreign;
      own = own || owner == ListenerOwner::own;
    }
  }
  return own ? ListenerOwner::own : ListenerOwner::unknown;
}

ListenerSystem sessionListeners(SessionCalls calls) {
  using Sessions = std::optional<std::unordered_map<uint64_t, uint32_t>>;
  auto shared = std::make_shared<SessionCalls>(std::move(calls));
  ListenerSystem system;
  system.listeningSockets = [shared] { return shared->listeningSockets(); };
  system.resolve = [shared](const std::string& host) { return shared->resolve(host); };
  // The process list and the own session are read once per check, on first
  // need, and only if a listener was found.
  auto sessions = std::make_shared<std::optional<Sessions>>();
  auto ownSession = std::make_shared<std::optional<std::optional<uint32_t>>>();
  system.classify = [shared, sessions, ownSession](uint64_t pid) {
    if (pid == 0) return ListenerOwner::unknown;
    if (!ownSession->has_value()) *ownSession = shared->ownSession();
    if (!ownSession->value()) return ListenerOwner::unknown;
    if (!sessions->has_value()) *sessions = shared->processSessions();
    const Sessions& list = sessions->value();
    if (!list) return ListenerOwner::unknown;
    const auto it = list->find(pid);
    if (it == list->end()) return ListenerOwner::unknown;
    return it->second == *ownSession->value() ? ListenerOwner::own : ListenerOwner::foreign;
  };
  return system;
}

std::vector<IPAddress> resolveHost(const std::string& host) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  const asio::ip::tcp::resolver::results_type results =
      resolver.resolve(host, "", asio::ip::tcp::resolver::flags(), ec);
  std::vector<IPAddress> out;
  if (ec) return out;
  for (const auto& entry : results) {
    const asio::ip::address address = entry.endpoint().address();
    out.push_back(address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                                        .to_bytes()
                                  : address.to_v6().to_bytes());
  }
  return out;
}

}  // namespace kiv::desktop
