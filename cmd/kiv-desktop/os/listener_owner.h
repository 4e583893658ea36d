// Who listens at the service address. An answer there is reused, or taken as
// the started service being ready, only when it cannot be another user's: on
// a shared machine anyone may bind the port first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd/kiv-desktop/probe/ip_address.h"

namespace kiv::desktop {

enum class ListenerOwner {
  unknown,  ///< no listener found, or its owner could not be read
  own,      ///< this user's (Linux: the effective uid; Windows: this session)
  foreign,  ///< positively another user's (or another session's)
};

/// One listening TCP socket as the system lists it.
struct ListeningSocket {
  IPAddress address{};  ///< IPv4 in its mapped form
  uint16_t port = 0;
  uint64_t owner = 0;  ///< Linux: the uid; Windows: the owning process id
};

/// What the owner check asks the system; tests put tables in its place.
struct ListenerSystem {
  /// Every listening TCP socket of both families; nullopt when unreadable.
  std::function<std::optional<std::vector<ListeningSocket>>()> listeningSockets;
  /// The addresses a connection to the host name may go to.
  std::function<std::vector<IPAddress>(const std::string& host)> resolve;
  /// Whose an owner value is.
  std::function<ListenerOwner(uint64_t owner)> classify;
};

/// The system's own answers (listener_owner_posix.cpp, listener_owner_windows.cpp).
ListenerSystem systemListeners();

/// The addresses the system resolves the host name to, as the probe's
/// resolver does (both families, no flags); none when it cannot.
std::vector<IPAddress> resolveHost(const std::string& host);

/// Who owns the listener that takes a connection to `address`
/// ("http://HOST:PORT"), the most specific of those that can (see
/// listensFor): foreign when it, or one as specific, is another user's, own
/// when it is this user's, unknown otherwise.
ListenerOwner listenerOwner(const std::string& address,
                            const ListenerSystem& system = systemListeners());

/// Whether a socket listening on `listening` can take a connection to
/// `target`: the same address, the IPv4 wildcard for any IPv4 target, the
/// IPv6 wildcard for any target (a dual-stack socket takes IPv4 too).
bool listensFor(const IPAddress& listening, const IPAddress& target);

/// The Windows calls behind the owner check. The owner of a listener is a
/// process id; it is this user's when that process runs in this session.
struct SessionCalls {
  /// GetExtendedTcpTable's listeners with their owning process ids.
  std::function<std::optional<std::vector<ListeningSocket>>()> listeningSockets;
  /// Every process's session id, by process id, from the system's process
  /// list (no process is opened for it).
  std::function<std::optional<std::unordered_map<uint64_t, uint32_t>>()> processSessions;
  /// The session of this process.
  std::function<std::optional<uint32_t>()> ownSession;
  std::function<std::vector<IPAddress>(const std::string& host)> resolve;
};

/// The owner check over those calls: process id 0 (Wine reports no owners),
/// a process missing from the list, or anything unreadable is unknown; another
/// session (another user's, or a service's session 0) is foreign.
ListenerSystem sessionListeners(SessionCalls calls);

}  // namespace kiv::desktop
