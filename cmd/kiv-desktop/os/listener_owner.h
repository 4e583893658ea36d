// Whose server answered the probe. An answer is reused, or taken as the
// started service being ready, only when it cannot be another user's: on a
// shared machine anyone may bind the port first. The question is asked of the
// probe's own connection while it is open, so the socket that answered is the
// one judged, whatever the listeners on the port do meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "cmd/kiv-desktop/probe/probe.h"
#include "internal/foundation/error.h"

namespace kiv::desktop {

enum class ListenerOwner {
  unknown,  ///< the system names no owner (Wine: owner id 0)
  own,      ///< this user's (Linux: the effective uid; Windows: this session)
  foreign,  ///< another user's (or another session's), or not to be told apart from one
};

/// Whether something answers a probe of `address` and, if so, whose socket
/// answered; nullopt when nothing answers. Every connection of the probe
/// that reached this machine is judged (connectionOwner), the redirects'
/// too: one other user's is enough for foreign, and the answer is own only
/// when all of them are. An answer that no judged connection carried (one
/// through an HTTP proxy, or from another machine) is unknown. The error:
/// the probe could not be made at all (probeAnswers).
Result<std::optional<ListenerOwner>> probeOwner(const std::string& address);

/// Whose socket is at the other end of `connection`, a connection of this
/// process that is still open, or whose it is taken to be when its ends
/// could not be read (nullopt): Linux foreign, Windows unknown
/// (listener_owner_linux.cpp, listener_owner_windows.cpp).
ListenerOwner connectionOwner(const std::optional<Connection>& connection);

/// What the system says of one TCP socket looked up by its ends.
struct SocketRecord {
  enum class Found {
    socket,      ///< a socket with these ends (or, for a peer of port 0, the listener that takes them)
    none,        ///< the system knows no such socket
    unreadable,  ///< the system could not be asked
  };
  Found found = Found::unreadable;
  /// Linux: the uid; Windows: the owning process id.
  uint64_t owner = 0;
  /// Whether a process still holds the socket. Linux: one its process closed
  /// (or one in TIME_WAIT) has no inode, and its uid says nothing. Windows:
  /// owner id 0, as for TIME_WAIT rows and for every row under Wine.
  bool held = false;
};

/// Looks up the TCP socket whose local end is `local`:`localPort` and whose
/// peer is `peer`:`peerPort`; a peer port of 0 asks for the listener that
/// takes connections to that local end.
using SocketLookup = std::function<SocketRecord(const IPAddress& local, uint16_t localPort,
                                                const IPAddress& peer, uint16_t peerPort)>;

/// The rule over the lookup: the server's end of the connection decides by
/// its owner. One that no process holds any more (a server that closes after
/// answering) stands for the listener that took it, which then decides.
/// Where the system knows neither, the answer cannot be vouched for:
/// foreign. A system that cannot be asked, or names no owner, gives
/// `unvouched`: foreign where the system always names one (Linux), so that
/// nothing fails open; unknown where it may name none at all (Windows under
/// Wine).
ListenerOwner answeringOwner(const Connection& connection, const SocketLookup& lookup,
                             const std::function<ListenerOwner(uint64_t owner)>& classify,
                             ListenerOwner unvouched);

/// The Windows calls behind the owner check. The owner of a socket is a
/// process id; it is this user's when that process runs in this session.
struct SessionCalls {
  /// Every process's session id, by process id, from the system's process
  /// list (no process is opened for it).
  std::function<std::optional<std::unordered_map<uint64_t, uint32_t>>()> processSessions;
  /// The session of this process.
  std::function<std::optional<uint32_t>()> ownSession;
};

/// Whose a Windows process id is, over those calls: a process missing from
/// the list, or anything unreadable, is unknown; another session (another
/// user's, or a service's session 0) is foreign. Each call is made once, on
/// first need.
std::function<ListenerOwner(uint64_t pid)> sessionClassifier(SessionCalls calls);

}  // namespace kiv::desktop
