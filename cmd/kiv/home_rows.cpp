#include "cmd/kiv/page.h"

namespace kiv::service {

// The home layout is not wired into the service yet; when it is, its rows
// (home directory, configuration file, database, logs) are returned here.
std::vector<PageRow> homeRows() { return {}; }

}  // namespace kiv::service
