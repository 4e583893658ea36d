/*
 * Converts the wide arguments to strings and exits with what fakeOpenerMain returns.
 */
#ifndef _WIN32
#error "fake_opener_main_windows.cpp is for Windows builds"
#endif

#include "internal/foundation/win32.h"
#include "tests/fake_opener/fake_opener.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = kiv::argumentsFromWide(argc, argv);
  return fakeopener::fakeOpenerMain(args);
}
