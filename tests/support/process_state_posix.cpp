#ifdef _WIN32
#error "process_state_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "tests/support/process_state.h"

namespace kivtest {

// A child of a process that died is reaped by whoever adopts it, which in a
// container may be nobody: a zombie has ended all the same.
bool processGone(int pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace kivtest
