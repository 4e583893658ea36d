// Where a running process came from: whether a launcher's guardian started
// it, and what that guardian keeps of the launch, which tells a service of
// ours apart from a process that merely took its id or its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::desktop {

/// Linux: when the parent of process `pid` is a launcher's guardian, the
/// guardian's command line (processCommandLine; the title the service's
/// start gave it, serviceGuardianTitle). The parent counts as one when it
/// runs under kGuardianProcessName (in /proc/<pid>/comm), from the same
/// executable file as this program (device and inode), and it and `pid` both
/// belong to this user. Nothing wherever that cannot be told (the parent
/// gone, no /proc), and on Windows.
std::optional<std::vector<std::string>> guardianCommandLine(int64_t pid);

}  // namespace kiv::desktop
