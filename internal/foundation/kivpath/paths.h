// The home directory layout: where the service keeps its data, resolved from
// the environment (KIV_HOME, a portable installation, or the user's home) and
// cached per distinct environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kiv::kivpath {

/// The service's home directory and the standard files and directories in it.
struct GlobalPaths {
  std::string UserHome;
  std::string KivHome;
  std::string SkillsDir;
  std::string MemoriesDir;
  std::string LogsDir;
  std::string ArtifactsDir;
  std::string PromptsDir;
  std::string BrowserDir;
  std::string BinDir;
  std::string SessionsDir;
  std::string ConfigFile;
  std::string MCPConfigFile;
  std::string DatabaseFile;
  std::string LogFile;
  std::string PairingSecretFile;
  std::string RelayFile;
};

/// The layout for the current environment, computed again only when one of
/// KIV_HOME, HOME and USERPROFILE differs from the last computation (unset and
/// empty count as the same). The record is shared by every caller, must not be
/// changed, and stays valid until the process ends. Safe from any thread.
const GlobalPaths& getPaths();

/// getPaths().KivHome.
std::string KivHome();

/// The user's home directory, cleaned: the system's own notion of it (see
/// userHomeVariable), else USERPROFILE, else HOMEDRIVE followed by HOMEPATH
/// when both are set, else HOME, else the working directory, else ".".
std::string resolveUserHome();

/// The service's home directory: a non-empty KIV_HOME value (cleaned, and
/// relative if it was), else the data directory of a portable installation,
/// else userHome / ".kiv".
std::string resolveKivHome(std::string_view userHome, std::string_view envKivHome);

/// The record for a user home and a home directory, paths built with `Rules`
/// (WindowsPath, PosixPath or NativePath).
template <class Rules>
GlobalPaths makeGlobalPaths(std::string_view userHome, std::string_view kivHome) {
  GlobalPaths p;
  p.UserHome = std::string(userHome);
  p.KivHome = std::string(kivHome);
  p.SkillsDir = Rules::join({kivHome, "skills"});
  p.MemoriesDir = Rules::join({kivHome, "memories"});
  p.LogsDir = Rules::join({kivHome, "logs"});
  p.ArtifactsDir = Rules::join({kivHome, "artifacts"});
  p.PromptsDir = Rules::join({kivHome, "prompts"});
  p.BrowserDir = Rules::join({kivHome, "browser"});
  p.BinDir = Rules::join({kivHome, "bin"});
  p.SessionsDir = Rules::join({kivHome, "sessions"});
  p.ConfigFile = Rules::join({kivHome, "config.yaml"});
  p.MCPConfigFile = Rules::join({kivHome, "mcp.json"});
  p.DatabaseFile = Rules::join({kivHome, "kiv.db"});
  p.LogFile = Rules::join({p.LogsDir, "kiv.log"});
  p.PairingSecretFile = Rules::join({p.BrowserDir, "pairing.secret"});
  p.RelayFile = Rules::join({p.BrowserDir, "relay.json"});
  return p;
}

/// For tests: how often getPaths missed the lock-free cache check, and how
/// often it computed the layout, since the process started.
struct PathCacheCounters {
  uint64_t misses = 0;
  uint64_t computations = 0;
};
PathCacheCounters pathCacheCountersForTesting();

/// For tests: an action run at the start of every computation, while the
/// computing thread holds the lock. Set it while no getPaths call is running.
void setComputationHookForTesting(std::function<void()> hook);

}  // namespace kiv::kivpath
