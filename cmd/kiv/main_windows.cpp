#ifndef _WIN32
#error "main_windows.cpp is for Windows builds"
#endif

#include <string>
#include <vector>

#include "cmd/kiv/run.h"
#include "internal/foundation/text.h"

// wmain receives the arguments as UTF-16; they are converted to UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(kiv::utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return kiv::service::run(args);
}
