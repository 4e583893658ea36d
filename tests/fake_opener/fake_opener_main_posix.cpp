/*
 * Passes on the arguments without the program name, even when argc is 0.
 */
#ifdef _WIN32
#error "fake_opener_main_posix.cpp is for POSIX builds"
#endif

#include "tests/fake_opener/fake_opener.h"

int main(int argc, char** argv) {
  return fakeopener::fakeOpenerMain(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
