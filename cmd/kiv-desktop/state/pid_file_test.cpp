/*
 * Exercises the PID file's parser on its own, then writing, reading and conditional removal
 * against real files. The file tests share a fixture that redirects the cache directory through
 * the environment, so the code under test finds its path as it would in a launch. Several of them
 * plant the file's content directly to reach states that writePIDFile would not produce.
 */
#include "cmd/kiv-desktop/state/pid_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/foundation/fs.h"
#include "tests/support/env_guard.h"
#include "tests/support/pid_file.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

TEST(PIDFileTest, ParsesAPositiveDecimalNumber) {
  struct Case {
    std::string content;
    int64_t id;  // 0: the invalid-content error
  };
  // 9223372036854775807 is the largest int64_t; one more overflows the conversion and is invalid.
  // A single sign is stripped before the digits, so "+42" passes, while "+-3" leaves "-3", which
  // does not start with a digit.
  const Case cases[] = {
      {"1234\n", 1234}, {"1234\r\n", 1234}, {"+42", 42}, {" \t7 \n", 7},
      {"9223372036854775807", 9223372036854775807}, {"0", 0}, {"-5", 0}, {"12ab", 0},
      {"", 0}, {"\n", 0}, {" 1 2", 0}, {"0x10", 0}, {"+", 0}, {"+-3", 0}, {"-0", 0},
      {"9223372036854775808", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Result<int64_t> parsed = parsePIDFileContent(c.content);
    // Zero can stand for the error because the parser refuses it as an id.
    if (c.id == 0) {
      ASSERT_FALSE(parsed.ok()) << parsed.value();
      EXPECT_EQ(parsed.error().message(), "pid 文件内容无效");
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      EXPECT_EQ(parsed.value(), c.id);
    }
  }
}

// Points the user cache directory at a fresh directory, on every system.
class PIDFileInCacheTest : public ::testing::Test {
 protected:
  PIDFileInCacheTest() {
    // LocalAppData is the Windows variable and XDG_CACHE_HOME the one on Linux; setting both
    // spares the tests a platform branch.
    env_.set("LocalAppData", cache_.path());
    env_.set("XDG_CACHE_HOME", cache_.path());
  }

  std::string dir() const { return cache_.join("kiv"); }
  std::string file() const { return cache_.join("kiv/desktop.pid"); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pathFromUtf8(dir()))) {
      names.push_back(pathToUtf8(e.path().filename()));
    }
    return names;
  }

  // Declared before env_ and so destroyed after it: the directory outlasts the guard that holds
  // its path in the environment.
  kivtest::TempDir cache_{"pid-cache"};
  kivtest::EnvGuard env_;
};

TEST_F(PIDFileInCacheTest, WritesReadsAndReplacesTheRecord) {
  EXPECT_EQ(kivtest::pidFilePath(), file());
  writePIDFile(4321);
  EXPECT_EQ(kivtest::readWholeFile(file()), "4321\n");
  Result<int64_t> read = readPIDFile();
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), 4321);

  // Shorter than the record before it: written over "4321\n" without truncation, it would leave
  // "99\n1\n".
  writePIDFile(99);
  EXPECT_EQ(kivtest::readWholeFile(file()), "99\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"desktop.pid"}) << "a temporary file stayed";

  cache_.writeFile("kiv/desktop.pid", "1234\r\n");
  read = readPIDFile();
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), 1234);
}

TEST_F(PIDFileInCacheTest, ReadingWithoutAFileIsAnError) {
  Result<int64_t> read = readPIDFile();
  ASSERT_FALSE(read.ok());
  // A prefix check, since the text after the path comes from the system and varies.
  EXPECT_EQ(read.error().message().rfind("open " + file() + ": ", 0), 0u)
      << read.error().message();
  EXPECT_TRUE(kivtest::removePIDFile().ok()) << "removing a missing file is harmless";
}

TEST_F(PIDFileInCacheTest, RemovesTheFileOnlyWhileItHoldsTheGivenID) {
  writePIDFile(5);
  EXPECT_TRUE(removePIDFileIfHolds(6).ok());
  EXPECT_EQ(kivtest::readWholeFile(file()), "5\n") << "another launcher's record was removed";
  EXPECT_TRUE(removePIDFileIfHolds(5).ok());
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(file())));
  // With the file gone, the read error is passed on, unlike the helper's removal, which accepts a
  // missing file.
  EXPECT_FALSE(removePIDFileIfHolds(5).ok());

  writePIDFile(7);
  EXPECT_TRUE(kivtest::removePIDFile().ok());
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(file())));
}

// What a write of the launcher's own record that could not finish leaves is
// removed with it; whole records of others, and text no write of it left,
// stay.
TEST_F(PIDFileInCacheTest, RemovesWhatItsOwnFailedWriteLeft) {
  struct Case {
    const char* content;
    bool removed;
  };
  // The record of 123 is "123\n". Empty content and "12" are shorter beginnings of it, so they
  // count as its remains; "12\n" has a line feed where the 3 belongs, which makes it the whole
  // record of 12.
  for (const Case& c : {Case{"", true}, Case{"12", true}, Case{"123\n", true},
                        Case{"12\n", false}, Case{"1234\n", false}, Case{"x", false}}) {
    SCOPED_TRACE(std::string("\"") + c.content + "\"");
    cache_.writeFile("kiv/desktop.pid", c.content);
    EXPECT_TRUE(removePIDFileIfHolds(123).ok());
    EXPECT_EQ(std::filesystem::exists(pathFromUtf8(file())), !c.removed);
  }
}

TEST_F(PIDFileInCacheTest, WritingFailsSilentlyWhenTheDirectoryCannotBeMade) {
  // A plain file under the directory's name makes creating the directory fail, so the write ends
  // before any record is attempted.
  cache_.writeFile("kiv", "a file where the directory belongs");
  writePIDFile(8);
  EXPECT_EQ(kivtest::readWholeFile(dir()), "a file where the directory belongs");
  EXPECT_FALSE(readPIDFile().ok());
}

// A record is a few bytes: a file of more than 64 is read no further, is no
// record, and is nobody's to remove. 64 bytes, white space included, still are.
TEST_F(PIDFileInCacheTest, AFileLongerThanARecordIsNone) {
  struct Case {
    std::string content;
    bool valid;
  };
  // The record takes 3 bytes, so 61 spaces reach exactly 64 and are trimmed away, while 62 make 65
  // and fail the read.
  const Case cases[] = {{"42\n" + std::string(61, ' '), true},
                        {"42\n" + std::string(62, ' '), false},
                        {"42\n" + std::string(1 << 20, '\0'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    cache_.writeFile("kiv/desktop.pid", c.content);
    const Result<int64_t> read = readPIDFile();
    EXPECT_EQ(read.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(read.error().message(), "pid 文件内容无效");
    }
    // Succeeds in all three cases, because an oversized file is left alone without an error; only
    // the file's existence tells removal from refusal.
    EXPECT_TRUE(removePIDFileIfHolds(42).ok());
    EXPECT_EQ(std::filesystem::exists(pathFromUtf8(file())), !c.valid);
  }
}

}  // namespace
}  // namespace kiv::desktop
