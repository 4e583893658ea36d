// The health probe: the only question the launcher ever asks the service is
// whether it answers right now.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/timings.h"

namespace kiv::desktop {

/// The path under the service address that the service answers once it is up.
inline constexpr std::string_view kHealthPath = "/api/health";

/// Requests one probe may make: the first and up to nine redirects.
inline constexpr int kProbeMaxRequests = 10;

/// Whether a response with this status sends the probe on to its Location.
inline constexpr bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Whether an HTTP server answers a GET of `address` + kHealthPath: a whole
/// response head arrived, with any status (interim 1xx responses other than
/// 101 are skipped; a head cut off is no answer). The whole exchange, name
/// lookup, redirects and draining of the body included, is limited to one
/// second; at most 10 requests are made (redirects with a non-empty Location
/// are followed; one to https is no answer). Plain HTTP proxies come from the
/// environment (see proxyForRequest), loopback hosts are always reached
/// directly. Keeps no state; safe from any thread.
bool probe(const std::string& address);

}  // namespace kiv::desktop
