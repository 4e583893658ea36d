// The guardian (process_tree_binding_linux.cpp): a process between the owner and
// its child that ends the child's whole tree once the owner is done or gone.
#pragma once

#include <cstdint>
#include <vector>
#include <sys/types.h>

#include "internal/foundation/error.h"
#include "internal/foundation/posix.h"
#include "internal/foundation/process_child_linux.h"

namespace kiv {

/// One message from a guardian to its owner, small enough that a pipe carries
/// it whole: the child's id once it has exec'd, why it could not start, or
/// how it ended.
struct GuardReport {
  int32_t kind;
  int32_t a;  // Started: the id; Failed: the step; Ended: the exit code
  int32_t b;  // Failed: the errno value; Ended: the signal
};
enum : int32_t { kReportStarted = 1, kReportFailed = 2, kReportEnded = 3 };

struct GuardPlan {
  ChildPlan child;
  int controlFd;     // read end; end of file means: end the tree
  int reportFd;      // write end of the GuardReport pipe
  int statusReadFd;  // read end of the child's exec status pipe
  int nullFd;
  int heldFd;        // TreeBindingOptions::guardianHolds, or -1
  const char* title;  // TreeBindingOptions::guardianTitle, never empty
};

/// Runs in the guardian, a fork of the owner; it never returns.
[[noreturn]] void guardianAfterFork(GuardPlan plan);

/// The guardian's first report: the child's id once it has exec'd, or why it
/// could not start (the guardian has ended then, and `control` is closed).
/// 0 when `abandon` (a descriptor; -1: none) is readable before the report
/// has come, or with it: nothing is done to the guardian then.
Result<pid_t> awaitGuardianReport(pid_t guardian, UniqueFd& control, int report, int abandon);

/// The children of process `parent` (a process of one thread, as a guardian
/// is), from /proc; none where that cannot be read. For an owner that must end
/// a guardian's children itself.
std::vector<pid_t> childrenOf(pid_t parent);

/// The parent of process `pid`, from /proc; -1 if unknown.
pid_t parentOf(pid_t pid);

}  // namespace kiv
