/*
 * Checks the ring against a plain string that keeps everything written and is cut to its last
 * bytes after each write. Table cases and one fixed pair of writes cover bounds and wrapping on a
 * single thread. A last test runs writers and readers together and looks for mixed bytes inside a
 * write.
 */
#include "cmd/kiv-desktop/service/tail_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kiv::desktop {
namespace {

// Bytes whose position shows in their value, so a wrong cut shows.
std::string pattern(size_t n, size_t offset = 0) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (offset + i) % 26);
  return s;
}

TEST(TailBuffer, KeepsTheLastBytesEverWritten) {
  struct Case {
    const char* name;
    size_t max;
    std::vector<size_t> writes;
  };
  // In the wrapping case, 30 then 90 bytes into 100 fill indexes 30 to 99, then put 20 bytes at
  // index 0 and move the start to 20.
  const Case cases[] = {
      {"one write over the bound", 8192, {10000}},
      {"exactly the bound", 8192, {8192}},
      {"one byte more drops the first", 8192, {8192, 1}},
      {"two halves", 8192, {5000, 5000}},
      {"many small writes", 8192, std::vector<size_t>(3000, 7)},
      {"nothing", 8192, {}},
      {"zero-byte write", 8192, {0}},
      {"wrapping several times", 100, {30, 90, 250, 1, 99, 100, 3}},
      {"no room at all", 0, {5, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tailBuffer tail(c.max);
    std::string all;
    for (size_t n : c.writes) {
      // The offset carries the alphabet on across writes, so a chunk at 8192 begins with 'c', not
      // 'a'.
      const std::string chunk = pattern(n, all.size());
      EXPECT_EQ(tail.Write(chunk), n);
      all += chunk;
      const std::string want = all.size() > c.max ? all.substr(all.size() - c.max) : all;
      ASSERT_EQ(tail.String(), want);
    }
    // With no writes the loop above checks nothing.
    if (c.writes.empty()) {
      EXPECT_EQ(tail.String(), "");
    }
  }
}

TEST(TailBuffer, TwoWritesOf5000KeepTheEndOfTheFirstAndAllOfTheSecond) {
  tailBuffer tail(8192);
  const std::string first(5000, 'x'), second(5000, 'y');
  tail.Write(first);
  tail.Write(second);
  EXPECT_EQ(tail.String(), std::string(3192, 'x') + second);
}

// Every write is one byte value repeated; readers must only ever see whole
// writes, apart from the oldest one, which the bound may cut.
TEST(TailBuffer, ReadersNeverSeeHalfAWrite) {
  constexpr size_t kWrite = 100;
  tailBuffer tail(8192);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 4000; ++i) {
        tail.Write(std::string(kWrite, static_cast<char>('A' + (w * 7 + i) % 26)));
      }
    });
  }
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string s = tail.String();
        // A full ring holds 81 whole writes and 92 bytes of an older one; below that, sizes are
        // multiples of 100.
        if (s.size() % kWrite != 0 && s.size() != 8192) ++torn;
        // Steps back from the newest byte, where a write must end, and leaves the cut remainder
        // unchecked.
        for (size_t end = s.size(); end >= kWrite; end -= kWrite) {
          const std::string_view run(s.data() + end - kWrite, kWrite);
          if (run.find_first_not_of(run[0]) != std::string_view::npos) ++torn;
        }
      }
    });
  }
  // Readers keep going until the last writer is done.
  for (std::thread& t : writers) t.join();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(tail.String().size(), 8192u);
}

}  // namespace
}  // namespace kiv::desktop
