/*
 * Converts the wide command line to narrow strings, program name first, and returns helperMain's
 * result as the exit code.
 */
#ifndef _WIN32
#error "process_helper_main_windows.cpp is for Windows builds"
#endif

#include "internal/foundation/win32.h"
#include "tests/process/process_helper.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args{kiv::fromWide(argv[0])};
  for (const std::string& a : kiv::argumentsFromWide(argc, argv)) args.push_back(a);
  return processhelper::helperMain(args);
}
