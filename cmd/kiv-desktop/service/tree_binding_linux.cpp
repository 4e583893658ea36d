// The service's tree binding on Linux: the guardian of the process module
// (TreeBindingOptions::guardTree) starts it and ends its whole tree.
#ifdef _WIN32
#error "tree_binding_linux.cpp is for Linux builds"
#endif

#include <mutex>

#include "cmd/kiv-desktop/service/tree_binding.h"
#include "cmd/kiv-desktop/timings.h"

namespace kiv::desktop {

struct TreeBinding {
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
std::shared_ptr<TreeBinding> prepareTreeBinding(ProcessOptions& options) {
  options.treeBinding.ownGroup = true;
  options.treeBinding.killOnParentDeath = true;
  options.treeBinding.guardTree = true;
  options.treeBinding.guardianEndLimit = kReleaseLimit;
  return std::make_shared<TreeBinding>();
}

std::function<void()> attachTreeBinding(std::shared_ptr<TreeBinding> binding,
                                        std::shared_ptr<Process> cmd) {
  if (!binding || !cmd) return [] {};
  return [binding = std::move(binding), cmd = std::move(cmd)] {
    std::lock_guard lock(binding->mu);
    if (binding->released) return;
    binding->released = true;
    (void)cmd->killGroup();
  };
}

}  // namespace kiv::desktop
