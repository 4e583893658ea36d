// The rows of the service's home page: the home layout of kivpath. Portable.
#include "cmd/kiv/page.h"
#include "internal/foundation/kivpath/paths.h"

namespace kiv::service {

std::vector<PageRow> homeRows() {
  // Each call builds fresh rows that own their strings, in the order the page shows them, since
  // homePage appends them as given.
  const kivpath::GlobalPaths& p = kivpath::getPaths();
  // The list is written out by hand, so a path newly added to GlobalPaths shows up only once it
  // gets a row here.
  return {
      {"UserHome", p.UserHome},
      {"KivHome", p.KivHome},
      {"SkillsDir", p.SkillsDir},
      {"MemoriesDir", p.MemoriesDir},
      {"LogsDir", p.LogsDir},
      {"ArtifactsDir", p.ArtifactsDir},
      {"PromptsDir", p.PromptsDir},
      {"BrowserDir", p.BrowserDir},
      {"BinDir", p.BinDir},
      {"SessionsDir", p.SessionsDir},
      {"ConfigFile", p.ConfigFile},
      {"MCPConfigFile", p.MCPConfigFile},
      {"DatabaseFile", p.DatabaseFile},
      {"LogFile", p.LogFile},
      {"PairingSecretFile", p.PairingSecretFile},
      {"RelayFile", p.RelayFile},
  };
}

}  // namespace kiv::service
