// The home layout (GlobalPaths) from KIV_HOME, the portable marker or the
// user's home, computed once per environment. Portable.
#include "internal/foundation/kivpath/paths.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/kivpath/portable.h"
#include "internal/foundation/lexpath.h"

namespace kiv::kivpath {
namespace {

// One computed layout and the variables it was computed from. Never changed
// once published.
struct pathCache {
  std::string envKivHome;
  std::string envHome;
  std::string envUserProfile;
  GlobalPaths paths;
};

// Readers load the slot without the lock. A published cache is never freed:
// callers keep references to its record, and a new one appears only when the
// environment changes, which a process does a handful of times at most. The
// list keeps the replaced ones reachable (and so not reported as leaks).
std::atomic<const pathCache*> slot{nullptr};
std::mutex computeLock;
std::vector<std::unique_ptr<const pathCache>>* published = nullptr;  // guarded by computeLock

std::atomic<uint64_t> misses{0};
std::atomic<uint64_t> computations{0};
std::function<void()> computationHook;  // guarded by computeLock

bool matches(const pathCache* cache, const std::string& envKivHome, const std::string& envHome,
             const std::string& envUserProfile) {
  return cache != nullptr && cache->envKivHome == envKivHome && cache->envHome == envHome &&
         cache->envUserProfile == envUserProfile;
}

}  // namespace

const GlobalPaths& getPaths() {
  const std::string envKivHome = getEnvOrEmpty("KIV_HOME");
  const std::string envHome = getEnvOrEmpty("HOME");
  const std::string envUserProfile = getEnvOrEmpty("USERPROFILE");

  if (const pathCache* c = slot.load(std::memory_order_acquire);
      matches(c, envKivHome, envHome, envUserProfile)) {
    return c->paths;
  }
  misses.fetch_add(1, std::memory_order_relaxed);

  const std::lock_guard lock(computeLock);
  // Another thread may have computed this environment's layout while this one
  // waited for the lock.
  if (const pathCache* c = slot.load(std::memory_order_acquire);
      matches(c, envKivHome, envHome, envUserProfile)) {
    return c->paths;
  }
  computations.fetch_add(1, std::memory_order_relaxed);
  if (computationHook) computationHook();

  const std::string userHome = resolveUserHome();
  const std::string kivHome = resolveKivHome(userHome, envKivHome);
  auto cache = std::make_unique<const pathCache>(pathCache{
      envKivHome, envHome, envUserProfile, makeGlobalPaths<NativePath>(userHome, kivHome)});
  const pathCache* fresh = cache.get();
  if (published == nullptr) published = new std::vector<std::unique_ptr<const pathCache>>();
  published->push_back(std::move(cache));
  slot.store(fresh, std::memory_order_release);
  return fresh->paths;
}

std::string KivHome() { return getPaths().KivHome; }

std::string resolveUserHome() {
  const std::string drive = getEnvOrEmpty("HOMEDRIVE");
  const std::string path = getEnvOrEmpty("HOMEPATH");
  const std::string candidates[] = {
      getEnvOrEmpty(userHomeVariable()),
      getEnvOrEmpty("USERPROFILE"),
      !drive.empty() && !path.empty() ? drive + path : std::string(),
      getEnvOrEmpty("HOME"),
  };
  for (const std::string& candidate : candidates) {
    if (!candidate.empty()) return NativePath::clean(candidate);
  }
  if (Result<std::string> cwd = workingDirectory(); cwd.ok() && !cwd.value().empty()) {
    return NativePath::clean(cwd.value());
  }
  return ".";
}

std::string resolveKivHome(std::string_view userHome, std::string_view envKivHome) {
  if (!envKivHome.empty()) return NativePath::clean(envKivHome);
  if (std::optional<std::string> portable = portableKivHome()) return *portable;
  return NativePath::join({userHome, ".kiv"});
}

PathCacheCounters pathCacheCountersForTesting() {
  return {misses.load(std::memory_order_relaxed), computations.load(std::memory_order_relaxed)};
}

void setComputationHookForTesting(std::function<void()> hook) {
  const std::lock_guard lock(computeLock);
  computationHook = std::move(hook);
}

}  // namespace kiv::kivpath
