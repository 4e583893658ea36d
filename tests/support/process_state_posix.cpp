#ifdef _WIN32
#error "process_state_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

int parentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 4 >= line.size()) return -1;
  return std::atoi(line.c_str() + paren + 4);
}

}  // namespace kivtest
