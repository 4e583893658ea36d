// The service's tree binding: when the launcher lets go of the service, or
// ends in any way, the service and everything it started end too. Linux: the
// guardian (tree_binding_linux.cpp); Windows: a kill-on-close job.
#pragma once

#include <functional>
#include <memory>

#include "internal/foundation/process.h"

namespace kiv::desktop {

/// What a binding needs to keep between the start and the attach.
struct TreeBinding;

/// Prepares the binding of a service that is about to start with `options`,
/// adding what the start needs (Linux: a guardian process that starts the
/// service and ends its whole tree with the launcher, see
/// TreeBindingOptions::guardTree; Windows: a kill-on-close job). Best effort and
/// silent: a binding that cannot be prepared gives null, and the service then
/// runs unbound.
std::shared_ptr<TreeBinding> prepareTreeBinding(ProcessOptions& options);

/// The release action for the started service: it ends the service and every
/// process it started inside the binding (Windows: closes the launcher's only
/// handle of the job; Linux: has the guardian end every descendant of the
/// service, whatever group or session it moved to, and returns once they are
/// gone). Does nothing when the binding did not take. Safe to run more than
/// once; only the first run acts.
std::function<void()> attachTreeBinding(std::shared_ptr<TreeBinding> binding,
                                        std::shared_ptr<Process> cmd);

}  // namespace kiv::desktop
