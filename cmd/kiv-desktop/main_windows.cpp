// The launcher's entry on Windows (GUI subsystem).
#ifndef _WIN32
#error "main_windows.cpp is for Windows builds"
#endif

#include "cmd/kiv-desktop/run.h"
#include "internal/foundation/win32.h"

// A GUI-subsystem program: wmain receives the arguments as UTF-16, and they are
// converted to UTF-8 once, here, so a workspace path in any script survives.
int wmain(int argc, wchar_t** argv) { return kiv::desktop::run(kiv::argumentsFromWide(argc, argv)); }
