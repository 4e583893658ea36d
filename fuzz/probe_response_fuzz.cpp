// The health probe's handling of whatever a server sends back: status lines,
// heads, bodies plain and chunked, interim responses, redirects, answers cut
// off anywhere. The input is the server's answer to GET /api/health, after
// which it closes the connection. The bytes 0xFF 0xFE stand for 128 bytes
// short of 1 MiB of 'x', so that heads on either side of the probe's 1 MiB
// head limit, and long bodies, take a few bytes; the answer stops a little
// past the limit. One fill size keeps the fuzzer from collecting slow inputs
// that differ only in length.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/probe/probe_answer.h"
#include "fuzz/fuzz_support.h"

namespace {

using kiv::desktop::ProbeAnswer;
using kiv::fuzz::check;

const std::string kURL = "http://127.0.0.1:30141/api/health";
constexpr size_t kFill = (1 << 20) - 128;
constexpr size_t kMaxAnswer = (1 << 20) + 64 * 1024;

std::string expand(std::string_view input) {
  std::string out;
  for (size_t i = 0; i < input.size() && out.size() < kMaxAnswer; ++i) {
    if (input.substr(i, 2) == "\xFF\xFE") {
      out.append(std::min(kFill, kMaxAnswer - out.size()), 'x');
      ++i;
    } else {
      out += input[i];
    }
  }
  return out;
}

uint64_t hashOf(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

bool same(const ProbeAnswer& a, const ProbeAnswer& b) {
  return a.answered == b.answered && a.status == b.status && a.location == b.location &&
         a.next == b.next && a.nextRequest == b.nextRequest;
}

std::string describe(const ProbeAnswer& a) {
  if (!a.answered) return "no answer";
  return std::to_string(a.status) + " location [" + a.location + "] next [" + a.next + "]";
}

// One request line and one Host field, nothing a server could read as more.
void checkRequest(const std::string& request, std::string_view answer) {
  const std::string_view text = request;
  const size_t lineEnd = text.find("\r\n");
  check(lineEnd != std::string_view::npos && text.substr(0, 4) == "GET ",
        "the next request starts with its request line", answer, request);
  const std::string_view line = text.substr(0, lineEnd);
  check(line.size() > 13 && line.substr(line.size() - 9) == " HTTP/1.1",
        "the request line ends with the version", answer, request);
  for (const char c : line.substr(4, line.size() - 13)) {
    const auto b = static_cast<unsigned char>(c);
    check(b > 0x20 && b < 0x7F, "the request target is printable ASCII without spaces", answer,
          request);
  }
  const std::string_view fields = text.substr(lineEnd + 2);
  check(fields.substr(0, 6) == "Host: " && fields.find("\r\n") == fields.size() - 4 &&
            fields.substr(fields.size() - 4) == "\r\n\r\n",
        "the request has one Host field and ends after it", answer, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer = expand(kiv::fuzz::asText(data, size));
  const ProbeAnswer whole = kiv::desktop::readProbeAnswer(kURL, answer, 0);

  if (whole.answered) {
    check(whole.status > 0 && whole.status <= 999, "a status is a positive code of three digits",
          answer);
    check(whole.status / 100 != 1 || whole.status == 101, "interim responses are skipped", answer);
    check(whole.next.empty() != (kiv::desktop::isFollowedRedirect(whole.status) && !whole.location.empty()),
          "a redirect with a Location is followed, nothing else", answer, whole.location);
  } else {
    check(same(whole, ProbeAnswer{}), "no answer carries nothing", answer);
  }
  if (!whole.nextRequest.empty()) checkRequest(whole.nextRequest, answer);

  // Filled answers are there for the limit, and each read of one takes
  // milliseconds: they are read once.
  if (answer.size() >= kFill) return 0;

  // A socket hands the bytes over in pieces of any size; the answer must not
  // depend on where they fall.
  const uint64_t h = hashOf(answer);
  const size_t piece = 1 + h % 64;
  const ProbeAnswer pieces = kiv::desktop::readProbeAnswer(kURL, answer, piece);
  if (!same(pieces, whole)) {
    check(false, "the answer does not depend on how the bytes arrive", answer,
          describe(pieces) + " in pieces of " + std::to_string(piece) + ", " + describe(whole) +
              " at once");
  }

  // Cut off anywhere: the server may close at any byte. What answers when cut
  // off answers the same way in full, the head being whole in both.
  const size_t cut = (h >> 8) % (answer.size() + 1);
  const ProbeAnswer early = kiv::desktop::readProbeAnswer(kURL, std::string_view(answer).substr(0, cut), 0);
  if (early.answered && !same(early, whole)) {
    check(false, "a whole head answers the same with or without what follows",
          answer.substr(0, cut), describe(early) + " cut off, " + describe(whole) + " in full");
  }
  return 0;
}
