// The owner check's rule, the same on every system: the probe's connection is
// looked up from the server's side, and the socket found there, or the
// listener that took it, decides. The lookups themselves are in
// listener_owner_linux.cpp and listener_owner_windows.cpp.
#include "cmd/kiv-desktop/os/listener_owner.h"

#include <memory>
#include <utility>

namespace kiv::desktop {

Result<std::optional<ListenerOwner>> probeOwner(const std::string& address) {
  std::optional<ListenerOwner> owner;
  const Result<bool> answered = probeAnswers(address, [&](const std::optional<Connection>& c) {
    if (owner == ListenerOwner::foreign) return;  // nothing outweighs a stranger
    const ListenerOwner hop = connectionOwner(c);
    owner = !owner || hop == ListenerOwner::foreign ? hop
            : *owner == hop                         ? hop
                                                    : ListenerOwner::unknown;
  });
  if (!answered.ok()) return answered.error();
  if (!answered.value()) return std::optional<ListenerOwner>();
  // An answer that no connection judged here carried (through a proxy, or
  // from another machine) is as little vouched for as one the system names
  // no owner of.
  return std::optional<ListenerOwner>(owner.value_or(ListenerOwner::unknown));
}

ListenerOwner answeringOwner(const Connection& connection, const SocketLookup& lookup,
                             const std::function<ListenerOwner(uint64_t owner)>& classify,
                             ListenerOwner unvouched) {
  using Found = SocketRecord::Found;
  // The server's end has the connection's ends the other way round.
  const SocketRecord end =
      lookup(connection.remote, connection.remotePort, connection.local, connection.localPort);
  if (end.found == Found::unreadable) return unvouched;
  if (end.found == Found::socket && end.held) return classify(end.owner);
  // Closed by its process already, or unknown to the system: the listener
  // that takes connections there is what answered, or nothing that can be
  // vouched for is. A listener closed after accepting leaves none.
  const SocketRecord listener =
      lookup(connection.remote, connection.remotePort, IPAddress{}, 0);
  switch (listener.found) {
    case Found::unreadable:
      return unvouched;
    case Found::none:
      return ListenerOwner::foreign;
    case Found::socket:
      break;
  }
  return listener.held ? classify(listener.owner) : unvouched;
}

std::function<ListenerOwner(uint64_t pid)> sessionClassifier(SessionCalls calls) {
  using Sessions = std::optional<std::unordered_map<uint64_t, uint32_t>>;
  struct State {
    SessionCalls calls;
    std::optional<Sessions> sessions;
    std::optional<std::optional<uint32_t>> ownSession;
  };
  auto state = std::make_shared<State>();
  state->calls = std::move(calls);
  return [state](uint64_t pid) {
    if (pid == 0) return ListenerOwner::unknown;
    if (!state->ownSession) state->ownSession = state->calls.ownSession();
    if (!*state->ownSession) return ListenerOwner::unknown;
    if (!state->sessions) state->sessions = state->calls.processSessions();
    const Sessions& list = *state->sessions;
    if (!list) return ListenerOwner::unknown;
    const auto it = list->find(pid);
    if (it == list->end()) return ListenerOwner::unknown;
    return it->second == **state->ownSession ? ListenerOwner::own : ListenerOwner::foreign;
  };
}

}  // namespace kiv::desktop
