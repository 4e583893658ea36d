// The setup program's helper that brings back the Kiv launchers an upgrade
// closed: the record it keeps of each launcher between closing it and
// starting it again, the command line it starts it with, and whose rights it
// starts it with. Pure text work and decisions, so it is tested on every
// system; the Windows calls are in main_windows.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv::relaunch {

/// A token's TokenElevationType: `standard` (TokenElevationTypeDefault) for
/// a token without a linked one (a standard user, or User Account Control
/// off), `full` for the raised half of an administrator's pair, `limited`
/// for the other half.
enum class Elevation { standard, full, limited };

/// The user and elevation of a process's token.
struct TokenFacts {
  std::string user;  // its SID as text
  Elevation elevation = Elevation::standard;
};

/// One launcher the setup program closed: how it was started, or why that
/// could not be read (then it cannot be started again, and says so).
struct Launcher {
  std::string commandLine;       // as the process was given it, program first
  std::string workingDirectory;  // its current directory when it was closed
  std::string unreadable;        // non-empty: why the two above are unknown
  /// Its environment, NAME=value each, in its own order; none when it could
  /// not be read (then it is started with the helper's own, and says so).
  std::optional<std::vector<std::string>> environment;
  std::string environmentUnreadable;  // why there is no environment
  /// Whose rights it ran with; none when they could not be read.
  std::optional<TokenFacts> token;
};

/// The record of one launcher, to be appended to the list file. Fields end in
/// NUL, which neither a command line, a path nor an environment variable can
/// hold, so nothing is escaped.
std::string encodeLauncher(const Launcher& launcher);

/// Every launcher in a list file's contents, in the order they were appended.
Result<std::vector<Launcher>> decodeLaunchers(std::string_view list);

/// The command line that starts `program` in place of a launcher that was
/// started with `recordedLine`: the program, then -no-open, so that no second
/// browser tab opens (a later -no-open=false of the user's own still wins),
/// then the recorded arguments after the program name, unchanged.
std::string relaunchCommandLine(std::string_view program, std::string_view recordedLine);

/// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT,
/// as UTF-8: each variable followed by NUL, and a NUL more at the end (two
/// for no variables at all).
std::string environmentBlock(const std::vector<std::string>& environment);

/// The rights a launcher is started with.
enum class StartWith {
  ownToken,    ///< this process's, as CreateProcessW gives them
  shellToken,  ///< the signed-in user's, through the shell's token
  nothing,     ///< not started: the user is asked to start Kiv from the Start menu
};

/// What decides whose rights a Kiv is started with.
struct StartFacts {
  bool allUsers = false;  ///< an all-users run (always elevated)
  TokenFacts own;         ///< this process's token
  /// The rights Kiv is to have: the shell's token (the signed-in user's)
  /// where there is a shell, else the closed launcher's as recorded; none
  /// when neither could be read.
  std::optional<TokenFacts> reference;
  bool shellTokenAvailable = false;  ///< a primary token made from the shell's
};

/// Kiv never runs with rights the user did not start it with. This
/// process's token serves when it is the reference's user and not raised
/// above it (full while the reference is not). Otherwise the shell's token,
/// the documented way for an elevated process to start a program as the
/// signed-in user; without it, nothing. An all-users run starts nothing (it
/// is elevated, and other users' Kiv cannot be started as them); with no
/// reference, only a token that is not raised serves.
StartWith chooseStart(const StartFacts& facts);

/// "default", "full", "limited"; and back (none for any other text).
std::string_view elevationName(Elevation elevation);
std::optional<Elevation> elevationNamed(std::string_view name);

}  // namespace kiv::relaunch
