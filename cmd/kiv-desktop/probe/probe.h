// The health probe: the only question the launcher ever asks the service is
// whether it answers right now.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/probe/ip_address.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/error.h"

namespace kiv::desktop {

/// The path under the service address that the service answers once it is up.
inline constexpr std::string_view kHealthPath = "/api/health";

/// Requests one probe may make: the first and up to nine redirects.
inline constexpr int kProbeMaxRequests = 10;

/// Whether a response with this status sends the probe on to its Location.
inline constexpr bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// One open TCP connection as the side that opened it sees it; IPv4
/// addresses in their mapped form.
struct Connection {
  IPAddress local{};
  uint16_t localPort = 0;
  IPAddress remote{};
  uint16_t remotePort = 0;
};

/// Called for each connection of a probe that reaches this machine directly
/// (a loopback, unspecified or own interface address; not through a proxy),
/// once a whole head has arrived on it and before anything more is read, so
/// that the socket at its other end can be asked about while it is still
/// open: the answer's, and each redirect's before it. The ends are those taken
/// as soon as the connection was made, before the request went out (nullopt
/// when the system could not name them).
using AnswerConnection = std::function<void(const std::optional<Connection>& connection)>;

/// Whether an HTTP server answers a GET of `address` + kHealthPath: a whole
/// response head arrived, with a status from 100 to 599 (interim 1xx
/// responses other than 101 are skipped; a head cut off is no answer). The
/// whole exchange, name lookup, redirects and draining of the body included,
/// is limited to one second; at most 10 requests are made (redirects with a
/// non-empty Location are followed; one to https is no answer). Plain HTTP
/// proxies come from the environment (see proxyForRequest); a host of this
/// machine, however spelled, is always reached directly: one the proxy rule
/// would send to a proxy is looked up first, and goes direct when every
/// address it has is this machine's. `onAnswer`, when given, sees each
/// connection that reached this machine. The error: what the probe could not
/// be given by the system to ask at all (an event queue, a thread); the
/// message names it ("epoll: Too many open files"). Keeps no state; safe from
/// any thread.
Result<bool> probeAnswers(const std::string& address, const AnswerConnection& onAnswer = nullptr);

/// probeAnswers, with an error as no answer.
bool probe(const std::string& address, const AnswerConnection& onAnswer = nullptr);

}  // namespace kiv::desktop
