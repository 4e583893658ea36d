// The relaunch helper's mode for the Windows Installer package: ends every
// Kiv launcher and service running from the install's programs before the
// package replaces or removes them. Windows only (end_installed_windows.cpp).
#pragma once

namespace kiv::relaunch {

/// `kiv-relaunch end PROGRAM...`: the install's programs, the launcher
/// first. Exit codes: 0 no process of them runs any more and each can be
/// replaced; 2 one of them is still held, past the wait, by something that is
/// not this install's Kiv (when no Kiv ran from that program, nothing was
/// ended).
int endInstalled(int argc, wchar_t** argv);

}  // namespace kiv::relaunch
