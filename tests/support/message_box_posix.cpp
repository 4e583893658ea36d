/*
 * Answers every call with an error at once, so a caller never waits out the timeout.
 */
#ifdef _WIN32
#error "message_box_posix.cpp is for POSIX builds"
#endif

#include "tests/support/message_box.h"

namespace kivtest {

kiv::Result<std::string> dismissMessageBox(int, const std::string&, std::chrono::milliseconds) {
  return kiv::Error("message boxes exist only on Windows");
}

}  // namespace kivtest
