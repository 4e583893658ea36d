// The console control handler's decision, called directly: under Wine only
// Ctrl+C reaches a program, so Ctrl+Break, close, log-off and shutdown are
// checked here rather than end to end.
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include "cmd/kiv/stop_signals.h"
#include "cmd/kiv/stop_signals_windows.h"

namespace kiv::service {
namespace {

TEST(StopSignals, ConsoleEventsThatEndTheProcessPostAStop) {
  struct Case {
    const char* name;
    unsigned long event;
    bool stops;
  };
  const Case cases[] = {
      {"CTRL_C_EVENT", CTRL_C_EVENT, true},
      {"CTRL_BREAK_EVENT", CTRL_BREAK_EVENT, true},
      {"CTRL_CLOSE_EVENT", CTRL_CLOSE_EVENT, true},
      {"CTRL_LOGOFF_EVENT", CTRL_LOGOFF_EVENT, true},
      {"CTRL_SHUTDOWN_EVENT", CTRL_SHUTDOWN_EVENT, true},
      {"unknown event 3", 3, false},
      {"unknown event 7", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    int stops = 0;
    Result<std::unique_ptr<StopRequests>> watch = StopRequests::watch(io, [&] { ++stops; });
    ASSERT_TRUE(watch.ok()) << watch.error().message();
    EXPECT_EQ(postStopRequest(c.event), c.stops);
    io.poll();  // the stop is posted at once, so it is ready now
    EXPECT_EQ(stops, c.stops ? 1 : 0);
  }
}

TEST(StopSignals, WithoutAWatchEventsGoToTheSystem) {
  boost::asio::io_context io;
  {
    Result<std::unique_ptr<StopRequests>> watch = StopRequests::watch(io, [] {});
    ASSERT_TRUE(watch.ok()) << watch.error().message();
    Result<std::unique_ptr<StopRequests>> second = StopRequests::watch(io, [] {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "stop requests are already being watched");
  }
  EXPECT_FALSE(postStopRequest(CTRL_C_EVENT));
  EXPECT_FALSE(postStopRequest(CTRL_CLOSE_EVENT));
}

}  // namespace
}  // namespace kiv::service
