// A registration that lasts while its owner lives: a callback handed to a
// source of events (a stop request, the stop signals, a slot's listener)
// until the owner goes away.
#pragma once

#include <functional>
#include <utility>

namespace kiv {

/// Owns one registration and undoes it when destroyed, reset or assigned
/// over. Move-only; an empty (default-constructed or moved-from) one undoes
/// nothing. What "undone" promises (for instance that the callback is not
/// running and will not run again) is the registering function's to say.
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  /// `undo` runs once, when this registration ends.
  explicit Registration(std::function<void()> undo) : undo_(std::move(undo)) {}
  Registration(Registration&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      reset();
      undo_ = std::exchange(other.undo_, nullptr);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }

  /// Ends the registration now; nothing happens if there is none.
  void reset() {
    if (undo_) std::exchange(undo_, nullptr)();
  }

 private:
  std::function<void()> undo_;
};

}  // namespace kiv
