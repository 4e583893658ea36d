// A link shim of the launcher's Linux build: arc4random for a runtime linked in.
//
// The launcher links the C++ runtime in (see CMakeLists.txt), and that copy of
// libstdc++ reaches arc4random through std::random_device, which any use of
// the standard exception classes links along. glibc has arc4random only since
// 2.36; the link sends every call to it here instead (--wrap=arc4random), so
// the program needs no glibc newer than 2.35. The launcher itself draws no
// random numbers.
#ifdef _WIN32
#error "arc4random_linux.cpp is for Linux builds"
#endif

#include <sys/random.h>

#include <cstdint>
#include <cstdlib>

#include "internal/foundation/posix.h"

extern "C" uint32_t __wrap_arc4random(void);

// As glibc's own: the kernel's random pool, never a failure.
extern "C" uint32_t __wrap_arc4random(void) {
  uint32_t value = 0;
  size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = kiv::retryOnEintr(
        [&] { return getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0); });
    if (n < 0) std::abort();
    got += static_cast<size_t>(n);
  }
  return value;
}
