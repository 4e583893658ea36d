#ifdef _WIN32
#error "process_helper_main_posix.cpp is for POSIX builds"
#endif

#include "tests/process/process_helper.h"

int main(int argc, char** argv) {
  return processhelper::helperMain(std::vector<std::string>(argv, argv + argc));
}
