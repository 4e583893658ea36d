// A queue with room for exactly one value: putting never blocks (a value that
// finds the slot full is dropped), taking may.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/foundation/registration.h"

namespace kiv {

template <class T>
class OneSlot {
 public:
  OneSlot() = default;
  OneSlot(const OneSlot&) = delete;
  OneSlot& operator=(const OneSlot&) = delete;

  /// Puts `value` if the slot is empty and tells the listener; never blocks.
  /// Returns whether the value was put.
  bool tryPut(T value) {
    std::function<void()> listener;
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(value));
      listener = listener_;
    }
    cv_.notify_all();
    // Outside the lock, so a listener may look at this slot again.
    if (listener) listener();
    return true;
  }

  /// The value, if there is one, taken out of the slot; does not block.
  std::optional<T> tryTake() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  /// Blocks until there is a value and takes it.
  T take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_.has_value(); });
    return *takeLocked();
  }

  /// Blocks until there is a value or `deadline` has passed.
  std::optional<T> takeUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return value_.has_value(); });
    return takeLocked();
  }

  /// `listener` runs on the putting thread after each put, and at once when
  /// the slot already holds a value, until the returned registration ends
  /// (a put that is already under way may still run it). One listener at a
  /// time. For waiting on several slots together.
  Registration listen(std::function<void()> listener) {
    bool full;
    {
      std::lock_guard lock(mu_);
      listener_ = listener;
      full = value_.has_value();
    }
    if (full && listener) listener();
    return Registration([this] {
      std::lock_guard lock(mu_);
      listener_ = nullptr;
    });
  }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  std::function<void()> listener_;
};

}  // namespace kiv
