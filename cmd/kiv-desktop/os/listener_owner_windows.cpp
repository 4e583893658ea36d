// The owner check's lookups on Windows: the rows of the TCP table
// (GetExtendedTcpTable) with their owning process ids, and each process's
// session from the system's process list. Windows only.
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

// The table of one family, connections and listeners; it may grow between
// the size query and the read.
std::optional<std::vector<unsigned char>> tcpTable(ULONG family) {
  std::vector<unsigned char> buffer(4096);
  for (int attempt = 0; attempt < 5; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD result =
        GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.resize(size + 1024);
  }
  return std::nullopt;
}

struct Row {
  IPAddress local{};
  uint16_t localPort = 0;
  IPAddress remote{};
  uint16_t remotePort = 0;
  bool listening = false;
  uint64_t pid = 0;
};

std::optional<std::vector<Row>> tcpRows(bool ipv4) {
  std::optional<std::vector<unsigned char>> buffer = tcpTable(ipv4 ? AF_INET : AF_INET6);
  if (!buffer) return std::nullopt;
  std::vector<Row> rows;
  if (ipv4) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      Row row;
      row.local[10] = row.local[11] = row.remote[10] = row.remote[11] = 0xff;
      std::memcpy(row.local.data() + 12, &r.dwLocalAddr, 4);  // network byte order
      std::memcpy(row.remote.data() + 12, &r.dwRemoteAddr, 4);
      row.localPort = ntohs(static_cast<u_short>(r.dwLocalPort));
      row.remotePort = ntohs(static_cast<u_short>(r.dwRemotePort));
      row.listening = r.dwState == MIB_TCP_STATE_LISTEN;
      row.pid = r.dwOwningPid;
      rows.push_back(row);
    }
  } else {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = table->table[i];
      Row row;
      std::memcpy(row.local.data(), r.ucLocalAddr, 16);
      std::memcpy(row.remote.data(), r.ucRemoteAddr, 16);
      row.localPort = ntohs(static_cast<u_short>(r.dwLocalPort));
      row.remotePort = ntohs(static_cast<u_short>(r.dwRemotePort));
      row.listening = r.dwState == MIB_TCP_STATE_LISTEN;
      row.pid = r.dwOwningPid;
      rows.push_back(row);
    }
  }
  return rows;
}

bool unspecified(const IPAddress& ip) {
  const size_t from = isIPv4Mapped(ip) ? 12 : 0;
  for (size_t i = from; i < ip.size(); ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

// A connection's row by its exact ends; for a peer port of 0, the listener
// that takes connections to the local end: one on that very address before
// the wildcard of its family.
SocketRecord lookupRow(const IPAddress& local, uint16_t localPort, const IPAddress& peer,
                       uint16_t peerPort) {
  SocketRecord record;
  // A dual-stack socket's IPv4 connections may be listed in the IPv6 table,
  // in their mapped form: both tables are read.
  std::optional<std::vector<Row>> rows = tcpRows(true);
  std::optional<std::vector<Row>> rows6 = tcpRows(false);
  if (!rows && !rows6) return record;
  if (!rows) rows.emplace();
  if (rows6) rows->insert(rows->end(), rows6->begin(), rows6->end());
  record.found = SocketRecord::Found::none;
  const Row* best = nullptr;
  for (const Row& row : *rows) {
    if (row.localPort != localPort) continue;
    if (peerPort != 0) {
      if (!row.listening && row.local == local && row.remote == peer && row.remotePort == peerPort) {
        best = &row;
        break;
      }
    } else if (row.listening) {
      if (row.local == local) {
        best = &row;
        break;
      }
      // The wildcard of the local end's family, else the IPv6 one.
      const bool wildcard = unspecified(row.local) &&
                            (isIPv4Mapped(row.local) == isIPv4Mapped(local) || !isIPv4Mapped(row.local));
      if (wildcard && (best == nullptr || !isIPv4Mapped(best->local))) best = &row;
    }
  }
  if (best == nullptr) return record;
  record.found = SocketRecord::Found::socket;
  record.owner = best->pid;
  record.held = best->pid != 0;
  return record;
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

// Wine's tables name no owner (0) for any socket, so an answer nobody can be
// named for stays unknown here.
ListenerOwner connectionOwner(const std::optional<Connection>& connection) {
  if (!connection) return ListenerOwner::unknown;
  return answeringOwner(*connection, lookupRow,
                        sessionClassifier({.processSessions = processSessions, .ownSession = ownSession}),
                        ListenerOwner::unknown);
}

}  // namespace kiv::desktop
