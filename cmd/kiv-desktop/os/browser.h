// Opening the service's page in the user's default browser.
#pragma once

#include <string>

#include "internal/foundation/error.h"

namespace kiv::desktop {

/// Asks the system to open `address` with the default handler for its scheme
/// and returns once that request has been launched (its outcome is not
/// awaited). The error is that of finding or starting the opener.
Result<void> openBrowser(const std::string& address);

}  // namespace kiv::desktop
