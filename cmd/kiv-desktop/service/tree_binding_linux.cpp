#ifdef _WIN32
#error "tree_binding_linux.cpp is for Linux builds"
#endif

#include <mutex>

#include "cmd/kiv-desktop/service/tree_binding.h"
#include "cmd/kiv-desktop/timings.h"

namespace kiv::desktop {

struct JobBinding {
  std::mutex mu;
  bool released = false;
};

// The service starts under a guardian that ends it and all it started, in
// whatever group or session, when the launcher releases it or ends in any
// way (killed outright too, by id, by name or by group: the guardian has a
// name and a group of its own). The service's own group keeps a terminal's
// Ctrl+C to the launcher, which then ends the service itself, and keeps what
// the service started within reach of one signal where nothing else finds it
// (no /proc, or a guardian killed on its own).
std::shared_ptr<JobBinding> prepareJob(ProcessOptions& options) {
  options.ownGroup = true;
  options.killOnParentDeath = true;
  options.guardTree = true;
  options.guardianEndLimit = kReleaseLimit;
  return std::make_shared<JobBinding>();
}

std::function<void()> attachToJob(std::shared_ptr<JobBinding> job, std::shared_ptr<Process> cmd) {
  if (!job || !cmd) return [] {};
  return [job = std::move(job), cmd = std::move(cmd)] {
    std::lock_guard lock(job->mu);
    if (job->released) return;
    job->released = true;
    (void)cmd->killGroup();
  };
}

}  // namespace kiv::desktop
