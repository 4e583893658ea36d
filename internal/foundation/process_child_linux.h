// The child's set-up between fork and exec (process_child_linux.cpp), shared
// by the plain start and the guardian; process_linux.cpp and
// process_tree_binding_linux.cpp include it.
#pragma once

#include <sys/types.h>

namespace kiv {

/// What the child reports through the status pipe when it cannot exec.
struct StartFailure {
  int step;
  int error;
};
enum : int { kStepChdir = 1, kStepExec = 2, kStepSetup = 3, kStepFork = 4, kStepGuardian = 5 };

const char* stepName(int step);

/// Closes the descriptors from `first` to `last`; one by one below `maxFd`
/// where close_range is refused.
void closeFrom(int first, int last, int maxFd);

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* workDir;  // null: keep
  int stdinFd;          // -1: inherit
  int stdoutFd;         // -1: inherit
  int stderrFd;         // -1: inherit
  int statusFd;
  bool ownGroup;
  bool killOnParentDeath;
  pid_t parent;
  int maxFd;
};

[[noreturn]] void childAfterFork(const ChildPlan& plan);

}  // namespace kiv
