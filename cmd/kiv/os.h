// The few things the service does differently per system; the rest of it is
// portable. Implemented in os_posix.cpp and os_windows.cpp.
#pragma once

#include <string_view>

namespace kiv::service {

/// Write the text to standard output / standard error as it is (UTF-8, bare
/// line feeds), unbuffered, so a reader of the pipe sees each line at once.
/// A stream that is not connected drops the text.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

/// Whether the listening socket sets SO_REUSEADDR before it binds.
bool reuseAddressWhenListening();

}  // namespace kiv::service
