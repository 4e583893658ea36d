// A program's standard streams. Texts are written byte for byte (UTF-8,
// bare line feeds) and flushed at once; a stream that is not connected, as for
// a GUI program started from the desktop, drops what is written.
#pragma once

#include <string_view>

namespace kiv {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace kiv
