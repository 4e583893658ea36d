// What the launcher's flow does to the world, gathered so that tests can put
// fakes in its place: the probe, the clock, sleeping, message boxes and the
// browser.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "cmd/kiv-desktop/probe/probe.h"
#include "internal/foundation/error.h"

namespace kiv {

struct Seams {
  std::function<bool(const std::string& address)> probe = [](const std::string& a) {
    return kiv::probe(a);
  };
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  std::function<void(std::string_view title, std::string_view message)> alert =
      [](std::string_view t, std::string_view m) { kiv::alert(t, m); };
  std::function<Result<void>(const std::string& address)> openBrowser =
      [](const std::string& a) { return kiv::openBrowser(a); };
};

}  // namespace kiv
