#ifdef _WIN32
#error "child_posix.cpp is for POSIX builds"
#endif

#include <csignal>

#include "tests/support/child.h"
#include "tests/support/child_os.h"

namespace kivtest {

// The process is not reaped before its owner goes away, so its id cannot
// belong to another process yet, ended or not.
void sendInterrupt(kiv::Process& process) { ::kill(process.pid(), SIGINT); }

bool interruptNeedsOwnGroup() { return false; }

void sendTermination(kiv::Process& process) { ::kill(process.pid(), SIGTERM); }

std::string builtProgram(std::string_view cmakePath) { return std::string(cmakePath); }

}  // namespace kivtest
