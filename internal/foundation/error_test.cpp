/*
 * Tests the error values and two scope-bound helpers, ScopeGuard and Registration. The error tests
 * follow a message, code and cause through wrap and read both sides of a Result. The helper tests
 * let each callback append a character to a string, so the final text shows which callbacks ran,
 * how often and in what order.
 */
#include "internal/foundation/error.h"

#include <gtest/gtest.h>

#include "internal/foundation/registration.h"
#include "internal/foundation/scope_guard.h"

namespace kiv {
namespace {

TEST(Error, WrapKeepsTheCauseInspectable) {
  const Error cause("The system cannot find the file specified.");
  const Error e = Error::wrap("无法启动 C:\\kiv.exe", cause);
  EXPECT_EQ(e.message(), "无法启动 C:\\kiv.exe: The system cannot find the file specified.");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), cause.message());
  EXPECT_EQ(cause.cause(), nullptr);

  // The code belongs to the error it was given to, not to one that wraps it.
  const Error coded = Error("open a: Permission denied").withCode(ErrorCode::notOpened);
  EXPECT_EQ(coded.code(), ErrorCode::notOpened);
  EXPECT_EQ(e.code(), ErrorCode::none);
  const Error wrapped = Error::wrap("context", coded);
  EXPECT_EQ(wrapped.code(), ErrorCode::none);
  EXPECT_EQ(wrapped.cause()->code(), ErrorCode::notOpened);
}

TEST(Result, HoldsAValueOrAnError) {
  Result<int> good = 42;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 42);

  Result<std::string> bad = Error("pid 文件内容无效");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pid 文件内容无效");

  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = Error("kill: No such process");
  EXPECT_EQ(failed.error().message(), "kill: No such process");
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  Result<int> bad = Error("x");
  // The call runs in a child process, and the pattern is a regular expression matched against its
  // stderr, so the parentheses are escaped.
  EXPECT_DEATH((void)bad.value(), "Result::value\\(\\) on an error");
}

TEST(ScopeGuard, RunsInReverseOrderUnlessDismissed) {
  std::string trace;
  {
    ScopeGuard first([&] { trace += "1"; });
    ScopeGuard second([&] { trace += "2"; });
    ScopeGuard skipped([&] { trace += "x"; });
    skipped.dismiss();
  }
  // Locals are destroyed in reverse order: skipped runs nothing, then second adds "2" and first
  // adds "1".
  EXPECT_EQ(trace, "21");
}

// Each registration is undone exactly once, by whichever owner holds it last.
TEST(Registration, EndsOnceWithItsLastOwner) {
  std::string trace;
  {
    Registration a([&] { trace += "a"; });
    // From here a holds nothing, so its destruction must not add a second "a".
    Registration moved(std::move(a));
    EXPECT_EQ(trace, "");
    Registration b([&] { trace += "b"; });
    b = std::move(moved);  // b's own registration ends here
    EXPECT_EQ(trace, "b");
    b.reset();
    EXPECT_EQ(trace, "ba");
    b.reset();
    Registration empty;
  }
  EXPECT_EQ(trace, "ba");
}

}  // namespace
}  // namespace kiv
