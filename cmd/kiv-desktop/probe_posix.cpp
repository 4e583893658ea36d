#ifdef _WIN32
#error "probe_posix.cpp is for POSIX builds"
#endif

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/http_proxy.h"
#include "cmd/kiv-desktop/probe.h"
#include "internal/foundation/env.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init is not safe to race with itself or with curl_easy_init
// (which would run it implicitly); a function-local static runs it exactly
// once, whichever thread probes first.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

CurlText urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

// One request of the exchange. The status code alone cannot tell whether the
// response head arrived whole (curl records it from the status line), so the
// blank line that ends the head of a final (non-1xx) response is noted here.
struct Exchange {
  CURL* handle = nullptr;
  bool headComplete = false;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) exchange->headComplete = true;
  }
  return length;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool probe(const std::string& address) {
  const Clock::time_point deadline = Clock::now() + kProbeTimeLimit;
  if (!curlReady()) return false;

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  std::unique_ptr<CURLU, URLDeleter> url(curl_url());
  if (!handle || !url) return false;
  const std::string first = address + std::string(kHealthPath);
  if (curl_url_set(url.get(), CURLUPART_URL, first.c_str(), 0) != CURLUE_OK) return false;

  CURL* h = handle.get();
  Exchange exchange{h, false};
  // No signals: the default would time name resolution out with SIGALRM,
  // which is not safe in a program with threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  // Redirects are followed here rather than by curl, so that each hop gets
  // its own proxy decision (a redirect to loopback goes directly) and its
  // share of the one deadline. An empty no-proxy list keeps curl from
  // second-guessing proxyForRequest with its own reading of no_proxy.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");

  for (int request = 1;; ++request) {
    const CurlText scheme = urlPart(url.get(), CURLUPART_SCHEME);
    const CurlText host = urlPart(url.get(), CURLUPART_HOST);
    const CurlText target = urlPart(url.get(), CURLUPART_URL);
    if (!scheme || !host || !target) return false;
    const std::string_view s(scheme.get());
    if (s != "http" && s != "https") return false;

    // An empty proxy tells curl to go directly whatever the environment says.
    const std::string proxy = proxyForRequest(s, host.get(), getEnv);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_URL, target.get());

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return false;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));

    exchange.headComplete = false;
    // The result is not looked at: once the head has arrived, a body that
    // breaks off or runs past the deadline does not change the answer.
    curl_easy_perform(h);
    if (!exchange.headComplete) return false;

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (isFollowedRedirect(status)) {
      char* location = nullptr;  // resolved against the request's URL by curl
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        if (request == kProbeMaxRequests) return false;
        if (curl_url_set(url.get(), CURLUPART_URL, location, 0) != CURLUE_OK) return false;
        continue;
      }
    }
    return status > 0;
  }
}

}  // namespace kiv
