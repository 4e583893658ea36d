// Standard output and error on POSIX, for both programs.
#ifdef _WIN32
#error "console_posix.cpp is for POSIX builds"
#endif

#include <unistd.h>

#include "internal/foundation/console.h"
#include "internal/foundation/posix.h"

namespace kiv {

// Where nobody reads, the rest is dropped.
void writeStdout(std::string_view text) { writeFully(STDOUT_FILENO, text.data(), text.size()); }
void writeStderr(std::string_view text) { writeFully(STDERR_FILENO, text.data(), text.size()); }

}  // namespace kiv
