// The service's tree binding on Windows: a kill-on-close job that only the
// launcher holds.
#ifndef _WIN32
#error "tree_binding_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "cmd/kiv-desktop/service/tree_binding.h"
#include "internal/foundation/win32.h"

namespace kiv::desktop {

struct TreeBinding {
  std::mutex mu;
  UniqueHandle job;
};

// An anonymous job that kills its members when its last handle closes. The
// launcher holds the only handle, so both the release action and the end of
// the launcher, however it ends, end the service. The process module creates
// the service inside the job, so not even its first child starts outside it,
// and a launcher killed mid-start leaves nothing behind.
std::shared_ptr<TreeBinding> prepareTreeBinding(ProcessOptions& options) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return nullptr;
  }
  auto binding = std::make_shared<TreeBinding>();
  binding->job = std::move(job);
  options.treeBinding.windowsJob = reinterpret_cast<std::uintptr_t>(binding->job.get());
  return binding;
}

std::function<void()> attachTreeBinding(std::shared_ptr<TreeBinding> binding,
                                        std::shared_ptr<Process> cmd) {
  if (!binding) return [] {};
  if (!cmd || !cmd->inJob()) {
    std::lock_guard lock(binding->mu);
    binding->job.reset();
    return [] {};
  }
  return [binding = std::move(binding)] {
    std::lock_guard lock(binding->mu);
    binding->job.reset();
  };
}

}  // namespace kiv::desktop
