// The end of what the service printed: a byte sink that keeps only the most
// recent bytes written to it, for the messages shown when the service fails.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::desktop {

/// The bound the launcher uses for the service's output.
inline constexpr size_t kOutputTailBytes = 8192;

/// After every write it holds exactly the last `max` bytes ever written (or
/// all of them while fewer were written). A fixed ring: a chatty writer costs
/// no copying beyond its own bytes. Safe from any thread; a reader never sees
/// half of a write.
class tailBuffer {
 public:
  explicit tailBuffer(size_t max);
  tailBuffer(const tailBuffer&) = delete;
  tailBuffer& operator=(const tailBuffer&) = delete;

  /// Appends `bytes`; always reports their full length as written.
  size_t Write(std::string_view bytes);
  /// A copy of the retained bytes, oldest first, as they are (no decoding).
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::vector<char> ring_;  // capacity max, allocated once
  size_t start_ = 0;        // index of the oldest byte
  size_t size_ = 0;         // bytes held
};

}  // namespace kiv::desktop
