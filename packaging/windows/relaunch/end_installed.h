// The relaunch helper's mode for the Windows Installer package: ends every
// Kiv launcher and service running from the install's programs before the
// package replaces or removes them. Windows only (end_installed_windows.cpp).
#pragma once

namespace kiv::relaunch {

/// `kiv-relaunch end PROGRAM...`: the install's programs, the launcher
/// first. Exit codes: 0 no process of them runs any more and each can be
/// replaced; 2 one of them is held by something that is not this install's
/// Kiv, past the wait (then nothing was ended when that was clear before).
int endInstalled(int argc, wchar_t** argv);

}  // namespace kiv::relaunch
