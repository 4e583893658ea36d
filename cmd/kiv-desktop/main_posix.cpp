#ifdef _WIN32
#error "main_posix.cpp is for POSIX builds"
#endif

#include <string>
#include <vector>

#include "cmd/kiv-desktop/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::run(args);
}
