// Helpers for the POSIX build's OS layer; only *_posix.cpp files include
// this. Everything here is a raw system call or plain code around one, so a
// forked child of a multi-threaded process may use it before it execs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace kiv {

/// Owns a file descriptor; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the owned descriptor, if any, and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// A descriptor with a lock (flock) on it, under the name portable code knows
/// it by (process.h).
class LockHandle : public UniqueFd {
 public:
  LockHandle() = default;
  explicit LockHandle(UniqueFd fd) : UniqueFd(std::move(fd)) {}
};

/// Runs `call` again for as long as it fails with EINTR; its last result.
template <typename Call>
auto retryOnEintr(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

/// Reads until `size` bytes have come or the end of file: the number of bytes
/// read, or -1 on an error (errno says which).
inline ssize_t readFully(int fd, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n =
        retryOnEintr([&] { return ::read(fd, static_cast<char*>(buffer) + got, size - got); });
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

/// Writes all `size` bytes unless an error stops it; whether all went.
inline bool writeFully(int fd, const void* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(fd, static_cast<const char*>(data) + sent, size - sent); });
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kiv
