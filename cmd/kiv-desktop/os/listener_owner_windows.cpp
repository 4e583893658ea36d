#ifndef _WIN32
#error "listener_owner_windows.cpp is for Windows builds"
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "cmd/kiv-desktop/os/listener_owner.h"
#include "internal/foundation/win32.h"

namespace kiv::desktop {
namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The table of one family; it may grow between the size query and the read.
template <typename Table>
std::optional<std::vector<unsigned char>> tcpTable(ULONG family) {
  std::vector<unsigned char> buffer(sizeof(Table));
  for (int attempt = 0; attempt < 5; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD result =
        GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.resize(size + 1024);
  }
  return std::nullopt;
}

std::optional<std::vector<ListeningSocket>> tcpListeners() {
  std::vector<ListeningSocket> sockets;
  bool read = false;
  if (auto v4 = tcpTable<MIB_TCPTABLE_OWNER_PID>(AF_INET)) {
    read = true;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      ListeningSocket s;
      s.address[10] = s.address[11] = 0xff;
      std::memcpy(s.address.data() + 12, &row.dwLocalAddr, 4);  // network byte order
      s.port = ntohs(static_cast<u_short>(row.dwLocalPort));
      s.owner = row.dwOwningPid;
      sockets.push_back(s);
    }
  }
  if (auto v6 = tcpTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6)) {
    read = true;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      ListeningSocket s;
      std::memcpy(s.address.data(), row.ucLocalAddr, 16);
      s.port = ntohs(static_cast<u_short>(row.dwLocalPort));
      s.owner = row.dwOwningPid;
      sockets.push_back(s);
    }
  }
  if (!read) return std::nullopt;
  return sockets;
}

// The system's process list (what the task list shows) carries each
// process's session id. ProcessIdToSessionId would need a handle with
// PROCESS_QUERY_INFORMATION, which another user's process refuses.
std::optional<std::unordered_map<uint64_t, uint32_t>> processSessions() {
  std::vector<unsigned char> buffer(256 * 1024);
  NTSTATUS status = kInfoLengthMismatch;
  for (int attempt = 0; attempt < 5 && status == kInfoLengthMismatch; ++attempt) {
    ULONG needed = 0;
    status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) buffer.resize(std::max<size_t>(needed, buffer.size()) * 2);
  }
  if (status < 0) return std::nullopt;
  std::unordered_map<uint64_t, uint32_t> sessions;
  for (size_t at = 0;;) {
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
    sessions[reinterpret_cast<uintptr_t>(entry->UniqueProcessId)] = entry->SessionId;
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  return sessions;
}

std::optional<uint32_t> ownSession() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

}  // namespace

ListenerSystem systemListeners() {
  return sessionListeners({.listeningSockets = tcpListeners,
                           .processSessions = processSessions,
                           .ownSession = ownSession,
                           .resolve = resolveHost});
}

}  // namespace kiv::desktop
