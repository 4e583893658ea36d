// What the -stop command (stop.cpp) does to the world, gathered so that tests
// can put fakes in its place: the PID file, the probe, the lookups that tell
// whether a process is a service a launcher started, the kill, the texts it
// writes and the clock. forRequest gives the real ones of a run. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kiv-desktop/clock.h"
#include "internal/foundation/error.h"
#include "internal/foundation/stop_request.h"

namespace kiv::desktop {

struct StopEffects {
  /// The real effects, on the real clock with no request to end.
  StopEffects();

  Clock clock;
  /// readPIDFile.
  std::function<Result<int64_t>()> readPIDFile;
  /// removePIDFileIfHolds, its failure ignored.
  std::function<void(int64_t pid)> removePIDFile;
  /// Whether the service answers at the address (probeAnswers; the error:
  /// the probe could not be made).
  std::function<Result<bool>(const std::string& address)> probe;
  /// guardianCommandLine (service_origin.h).
  std::function<std::optional<std::vector<std::string>>(int64_t pid)> guardianCommandLine;
  /// processCommandLine (other_process.h).
  std::function<Result<std::vector<std::string>>(int64_t pid)> processCommandLine;
  /// killProcessById (other_process.h).
  std::function<Result<void>(int64_t pid)> killProcess;
  /// writeStdout and writeStderr.
  std::function<void(std::string_view text)> writeStdout;
  std::function<void(std::string_view text)> writeStderr;

  /// The real effects, the clock as clockFor(request) gives it.
  static StopEffects forRequest(std::shared_ptr<StopRequest> request);
};

}  // namespace kiv::desktop
