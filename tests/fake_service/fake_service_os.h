// The fake service's few system-specific operations, in fake_service_posix.cpp
// and fake_service_windows.cpp. Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "internal/foundation/error.h"

namespace fakeservice {

/// The fake's program, given its arguments with the program itself first.
int fakeServiceMain(const std::vector<std::string>& argv);

/// Starts this program again with this process's environment, standard
/// streams and working directory, without waiting for it. Returns its id.
kiv::Result<int> startSelf();

/// From now on interrupt and termination requests (SIGINT and SIGTERM; the
/// console control events on Windows) are ignored.
void ignoreTermination();

}  // namespace fakeservice
