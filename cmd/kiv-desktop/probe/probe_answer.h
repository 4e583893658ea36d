// The probe's handling of what a server sends, apart from the socket it comes
// on, so that any bytes can be tried against it (fuzz/probe_response_fuzz.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::desktop {

/// What the probe makes of one server's answer to one request.
struct ProbeAnswer {
  bool answered = false;  ///< a whole final head arrived
  unsigned status = 0;    ///< that head's status
  std::string location;   ///< its Location field, empty when there is none
  std::string next;       ///< the URL the probe asks next; empty when the head is the answer
  std::string nextRequest;  ///< the request it sends for `next` without a proxy; empty when
                            ///< `next` is not a plain http URL
};

/// Reads `bytes`, the whole answer to a GET of `url` after which the server
/// closes the connection, with the parser, limits and steps of probe(), the
/// bytes arriving at most `piece` at a time (0: all in one read). The body is
/// read to its end unless the answer is a redirect to follow.
ProbeAnswer readProbeAnswer(const std::string& url, std::string_view bytes, size_t piece);

}  // namespace kiv::desktop
