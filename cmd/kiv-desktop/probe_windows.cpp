#ifndef _WIN32
#error "probe_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/http_proxy.h"
#include "cmd/kiv-desktop/http_url.h"
#include "cmd/kiv-desktop/probe.h"
#include "internal/foundation/env.h"
#include "internal/foundation/win32.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Milliseconds left before the deadline; 0 when it has passed. WinHTTP reads
// a zero timeout as "wait forever", so callers stop at 0 instead of passing it.
int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// WinHTTP has no overall limit for a request, only limits per step, so every
// step is given what is left of the one deadline. WinHttpSetTimeouts alone
// does not bound the wait for the response head (a silent server kept the
// call waiting for about a minute under Wine); the receive-response timeout
// does.
bool limitTo(HINTERNET request, int ms) {
  if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) return false;
  DWORD value = static_cast<DWORD>(ms);
  return WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
}

// WinHTTP takes an HTTP proxy as "host:port" (port 80 when missing); it
// cannot talk to SOCKS or HTTPS proxies, and such a setting fails the request
// rather than being ignored.
std::optional<std::wstring> winhttpProxy(std::string_view proxy) {
  if (const size_t sep = proxy.find("://"); sep != std::string_view::npos) {
    std::string scheme(proxy.substr(0, sep));
    for (char& c : scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != "http") return std::nullopt;
    proxy.remove_prefix(sep + 3);
  }
  proxy = proxy.substr(0, proxy.find('/'));
  if (const size_t at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  if (proxy.empty()) return std::nullopt;
  return toWide(proxy);
}

std::optional<std::wstring> locationHeader(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Reads and discards the body until it ends, breaks off or the deadline
// passes; none of these changes the answer.
void drainBody(HINTERNET request, Clock::time_point deadline) {
  std::array<char, 8192> buffer;
  for (;;) {
    const int ms = remainingMs(deadline);
    if (ms == 0 || !limitTo(request, ms)) return;
    // A read can wait until it has all it asked for (Wine's does), so ask
    // only for what has arrived: a body that trickles in must not hold the
    // probe past the deadline.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) return;
    DWORD read = 0;
    const DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    if (!WinHttpReadData(request, buffer.data(), want, &read) || read == 0) return;
  }
}

}  // namespace

bool probe(const std::string& address) {
  const Clock::time_point deadline = Clock::now() + kProbeTimeLimit;
  std::string url = address + std::string(kHealthPath);

  // Redirects are followed here rather than by WinHTTP, so that each hop gets
  // its own proxy decision (a redirect to loopback goes directly) and the
  // count of requests is exactly ours.
  for (int request = 1;; ++request) {
    // WinHttpCrackUrl is not used: Wine's cannot split a URL with an IPv6
    // literal.
    const Result<HTTPURL> parsed = parseHTTPURL(url);
    if (!parsed.ok()) return false;
    const HTTPURL& target = parsed.value();

    // The system's proxy configuration is not consulted: like on other
    // systems, the environment decides, and loopback is always direct. A
    // session per request carries that request's proxy.
    const std::string proxy = proxyForRequest(target.scheme, target.host, getEnv);
    std::optional<std::wstring> proxyName;
    if (!proxy.empty()) {
      proxyName = winhttpProxy(proxy);
      if (!proxyName) return false;
    }
    // No user agent: the probe adds no headers of its own.
    const InternetHandle session(WinHttpOpen(
        nullptr, proxyName ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        proxyName ? proxyName->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    const InternetHandle connection(
        WinHttpConnect(session.get(), toWide(target.host).c_str(), target.port, 0));
    if (!connection) return false;
    const InternetHandle req(WinHttpOpenRequest(
        connection.get(), L"GET", toWide(target.target).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return false;
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      return false;
    }

    int ms = remainingMs(deadline);
    if (ms == 0 || !limitTo(req.get(), ms)) return false;
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0)) {
      return false;
    }
    ms = remainingMs(deadline);
    if (ms == 0 || !limitTo(req.get(), ms)) return false;
    if (!WinHttpReceiveResponse(req.get(), nullptr)) return false;

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return false;
    }
    if (isFollowedRedirect(static_cast<long>(status))) {
      if (const std::optional<std::wstring> location = locationHeader(req.get())) {
        if (request == kProbeMaxRequests) return false;
        url = resolveReference(url, fromWide(*location));
        continue;
      }
    }
    drainBody(req.get(), deadline);
    return status > 0;
  }
}

}  // namespace kiv
