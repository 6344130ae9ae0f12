// A mutex around a value that marks itself poisoned when an exception leaves
// while it is held, so later users learn that the value may be half-changed.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>

namespace chordova::base {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

struct PoisonedLock : std::runtime_error {
  PoisonedLock() : std::runtime_error(kPoisonedLock) {}
};

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {
      other.owner_ = nullptr;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Locked(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Throws PoisonedLock when an earlier holder failed inside.
  Locked lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) throw PoisonedLock();
    return Locked(this, std::move(l));
  }

  // Locks whether or not it is poisoned (for the few users that must go on).
  Locked lock_ignoring_poison() { return Locked(this, std::unique_lock<std::mutex>(mutex_)); }

  // Empty when busy; throws PoisonedLock when poisoned.
  std::optional<Locked> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    if (poisoned_) throw PoisonedLock();
    return Locked(this, std::move(l));
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace chordova::base
