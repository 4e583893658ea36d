// The real effects of the -stop command. Portable.
#include "cmd/kiv-desktop/stop_effects.h"

#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/service/service_origin.h"
#include "cmd/kiv-desktop/state/pid_file.h"
#include "internal/foundation/console.h"
#include "internal/foundation/other_process.h"

namespace kiv::desktop {

// Fills each member with a lambda that forwards to the launcher's or the foundation library's own
// function, so a default-built record acts on the real system until a caller replaces a member;
// `clock` is left to its own default.
StopEffects::StopEffects()
    : readPIDFile([] { return desktop::readPIDFile(); }),
      removePIDFile([](int64_t pid) { (void)removePIDFileIfHolds(pid); }),
      probe([](const std::string& address) { return probeAnswers(address); }),
      guardianCommandLine([](int64_t pid) { return desktop::guardianCommandLine(pid); }),
      processCommandLine([](int64_t pid) { return kiv::processCommandLine(pid); }),
      killProcess([](int64_t pid) { return killProcessById(pid); }),
      writeStdout([](std::string_view text) { kiv::writeStdout(text); }),
      writeStderr([](std::string_view text) { kiv::writeStderr(text); }) {}

// Starts from the default record and replaces `clock` alone, so the other effects stay those of
// the constructor. `request` is moved on to clockFor.
StopEffects StopEffects::forRequest(std::shared_ptr<StopRequest> request) {
  StopEffects effects;
  effects.clock = clockFor(std::move(request));
  return effects;
}

}  // namespace kiv::desktop
