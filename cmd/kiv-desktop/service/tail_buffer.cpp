// The last bytes of the service's output, kept for the alerts. Portable.
#include "cmd/kiv-desktop/service/tail_buffer.h"

#include <algorithm>

namespace kiv::desktop {

tailBuffer::tailBuffer(size_t max) : ring_(max) {}

size_t tailBuffer::Write(std::string_view bytes) {
  const size_t max = ring_.size();
  if (max == 0) return bytes.size();
  // Only the last `max` bytes of a write can survive it.
  std::string_view keep = bytes.size() > max ? bytes.substr(bytes.size() - max) : bytes;
  std::lock_guard lock(mu_);
  while (!keep.empty()) {
    const size_t end = (start_ + size_) % max;
    const size_t n = std::min(keep.size(), max - end);
    std::copy_n(keep.data(), n, ring_.data() + end);
    keep.remove_prefix(n);
    const size_t grown = size_ + n;
    if (grown > max) {
      start_ = (start_ + grown - max) % max;
      size_ = max;
    } else {
      size_ = grown;
    }
  }
  return bytes.size();
}

std::string tailBuffer::String() const {
  std::lock_guard lock(mu_);
  std::string out;
  out.reserve(size_);
  const size_t max = ring_.size();
  const size_t first = std::min(size_, max - start_);
  out.append(ring_.data() + start_, first);
  out.append(ring_.data(), size_ - first);
  return out;
}

}  // namespace kiv::desktop
