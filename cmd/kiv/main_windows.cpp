// The service's entry on Windows.
#ifndef _WIN32
#error "main_windows.cpp is for Windows builds"
#endif

#include "cmd/kiv/run.h"
#include "internal/foundation/win32.h"

int wmain(int argc, wchar_t** argv) { return kiv::service::run(kiv::argumentsFromWide(argc, argv)); }
