// The requests to end the service: SIGINT and SIGTERM on POSIX, the console
// control events on Windows. Implemented in stop_signals_posix.cpp and
// stop_signals_windows.cpp.
#pragma once

#include <functional>
#include <memory>

#include "internal/foundation/error.h"

namespace boost::asio {
class io_context;
}

namespace kiv::service {

/// While it exists, each request to end the process (interrupt or
/// termination) runs `stop` on the thread that runs `io`, instead of ending
/// the process. Destroy it before `io`.
class StopRequests {
 public:
  static Result<std::unique_ptr<StopRequests>> watch(boost::asio::io_context& io,
                                                     std::function<void()> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  struct Os;

 private:
  explicit StopRequests(std::unique_ptr<Os> os);
  std::unique_ptr<Os> os_;
};

}  // namespace kiv::service
