// Where a running process came from: the marks a launch leaves (the service's
// arguments, its guardian's title), and whether a launcher's guardian started
// it, which tells a service of ours apart from a process that merely took its
// id or its arguments. For the start and the stop command; both systems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::desktop {

/// The arguments the service is started with, after its path.
std::vector<std::string> serviceArguments(std::string_view host, int64_t port);

/// Whether a process's arguments (program first, as processCommandLine gives
/// them) are those of a service started for `port` on any host: a program
/// followed by serviceArguments, or a batch file with them as the command
/// interpreter runs it (cmd.exe /d /s /c "<batch file> <serviceArguments>").
bool isServiceCommandLine(const std::vector<std::string>& args, int64_t port);

/// The command line of the guardian that a service for `port` starts under
/// (POSIX; TreeBindingOptions::guardianTitle): "kiv-guardian port <port>". It is
/// where the stop command reads which port a service was started for.
std::string serviceGuardianTitle(int64_t port);

/// The port a guardian's command line (processCommandLine) names when it is
/// exactly serviceGuardianTitle of one; nothing for any other command line
/// (a guardian whose title did not fit shows only its name, or part of it).
std::optional<int64_t> portOfGuardianTitle(const std::vector<std::string>& commandLine);

/// Linux: when the parent of process `pid` is a launcher's guardian, the
/// guardian's command line (processCommandLine; the title the service's
/// start gave it, serviceGuardianTitle). The parent counts as one when it
/// runs under kGuardianProcessName (in /proc/<pid>/comm), from the same
/// executable file as this program (device and inode), and it and `pid` both
/// belong to this user. Nothing wherever that cannot be told (the parent
/// gone, no /proc), and on Windows.
std::optional<std::vector<std::string>> guardianCommandLine(int64_t pid);

}  // namespace kiv::desktop
