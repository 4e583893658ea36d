#ifdef _WIN32
#error "service_os_posix.cpp is for POSIX builds"
#endif

#include <atomic>

#include "cmd/kiv-desktop/os/service_os.h"

namespace kiv {

struct JobBinding {};

// The service leads its own process group, so one kill reaches it and what it
// started; the parent-death signal covers a launcher that is killed outright.
std::shared_ptr<JobBinding> prepareJob(ProcessOptions& options) {
  options.ownGroup = true;
  options.killOnParentDeath = true;
  return std::make_shared<JobBinding>();
}

// The Process keeps the service's id reserved until it is destroyed (it is
// observed ended, not reaped), and the action holds it: the group kill cannot
// reach a group that a recycled id leads.
std::function<void()> attachToJob(std::shared_ptr<JobBinding> job, std::shared_ptr<Process> cmd) {
  if (!job || !cmd) return [] {};
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [cmd = std::move(cmd), once] {
    if (once->exchange(true)) return;
    (void)cmd->killGroup();
  };
}

bool environmentNamesIgnoreCase() { return false; }

}  // namespace kiv
