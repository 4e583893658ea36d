#ifndef _WIN32
#error "probe_windows.cpp is for Windows builds"
#endif

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/http_proxy.h"
#include "cmd/kiv-desktop/probe.h"
#include "internal/foundation/text.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProbeLimit{1000};
constexpr int kMaxRequests = 10;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

std::wstring wide(std::string_view text) {
  const std::u16string u = utf8ToUtf16(text);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view text) {
  return utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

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

struct Target {
  bool secure = false;
  std::wstring scheme;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

std::optional<Target> crackURL(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.scheme = t.secure ? L"https" : L"http";
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment stays with the client.
  t.pathAndQuery = t.pathAndQuery.substr(0, t.pathAndQuery.find(L'#'));
  if (t.pathAndQuery.empty() || t.pathAndQuery[0] != L'/') t.pathAndQuery.insert(0, 1, L'/');
  if (t.host.empty()) return std::nullopt;
  return t;
}

// A redirect's Location resolved against the URL that answered with it.
std::optional<std::wstring> resolveLocation(const std::wstring& base, const std::wstring& location) {
  DWORD size = 1;
  std::wstring out(size, L'\0');
  HRESULT result = UrlCombineW(base.c_str(), location.c_str(), out.data(), &size, 0);
  if (result == E_POINTER) {
    out.assign(size, L'\0');
    result = UrlCombineW(base.c_str(), location.c_str(), out.data(), &size, 0);
  }
  if (FAILED(result)) return std::nullopt;
  out.resize(size);
  return out;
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
  return wide(proxy);
}

std::optional<std::string> getEnv(const char* name) {
  const std::wstring w = wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(w.c_str(), value.data(), size);
  if (n >= size) return std::nullopt;  // changed meanwhile
  value.resize(n);
  return narrow(value);
}

bool isRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) ||
        read == 0) {
      return;
    }
  }
}

}  // namespace

bool probe(const std::string& address) {
  const Clock::time_point deadline = Clock::now() + kProbeLimit;
  std::wstring url = wide(address + std::string(kHealthPath));

  // Redirects are followed here rather than by WinHTTP, so that each hop gets
  // its own proxy decision (a redirect to loopback goes directly) and the
  // count of requests is exactly ours.
  for (int request = 1;; ++request) {
    const std::optional<Target> target = crackURL(url);
    if (!target) return false;

    // The system's proxy configuration is not consulted: like on other
    // systems, the environment decides, and loopback is always direct. A
    // session per request carries that request's proxy.
    const std::string proxy = proxyForRequest(narrow(target->scheme), narrow(target->host), getEnv);
    std::optional<std::wstring> proxyName;
    if (!proxy.empty()) {
      proxyName = winhttpProxy(proxy);
      if (!proxyName) return false;
    }
    const InternetHandle session(
        WinHttpOpen(nullptr, proxyName ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                    proxyName ? proxyName->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                    0));
    if (!session) return false;
    const InternetHandle connection(
        WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return false;
    const InternetHandle req(WinHttpOpenRequest(
        connection.get(), L"GET", target->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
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
    if (isRedirect(status)) {
      if (const std::optional<std::wstring> location = locationHeader(req.get())) {
        if (request == kMaxRequests) return false;
        const std::optional<std::wstring> next = resolveLocation(url, *location);
        if (!next) return false;
        url = *next;
        continue;
      }
    }
    drainBody(req.get(), deadline);
    return status > 0;
  }
}

}  // namespace kiv
