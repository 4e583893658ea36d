// Where a running process came from: whether a launcher's guardian started
// it, which tells a service of ours apart from a process that merely took
// its id or its arguments.
#pragma once

#include <cstdint>

namespace kiv::desktop {

/// Linux: whether the parent of process `pid` is a launcher's guardian: it
/// runs under kGuardianProcessName (in /proc/<pid>/comm), from the same executable file as this program
/// (device and inode), and it and `pid` both belong to this user. False
/// wherever that cannot be told (the parent gone, no /proc), and on Windows.
bool startedByGuardian(int64_t pid);

}  // namespace kiv::desktop
