// Wait-free single-producer single-consumer ring of trivially copyable records.
// One thread pushes, one thread pops; neither end blocks or allocates after
// construction. Capacity is exact (a ring of N holds N records).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

namespace chordova::engine {

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "ring records are copied as bytes");

 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<T[]>(capacity)) {}

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }

  // Producer side. False when the ring is full; the record is then not queued.
  bool push(const T& record) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_cache_ >= capacity_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head - tail_cache_ >= capacity_) return false;
    }
    slots_[head % capacity_] = record;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: the oldest record without removing it.
  const T* peek() noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_cache_) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (tail == head_cache_) return nullptr;
    }
    return &slots_[tail % capacity_];
  }

  // Consumer side: removes the record peek() returned.
  void discard() noexcept {
    tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  std::optional<T> pop() noexcept {
    const T* front = peek();
    if (front == nullptr) return std::nullopt;
    T record = *front;
    discard();
    return record;
  }

  // Either side; exact only when the other side is idle.
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(head_.load(std::memory_order_acquire) -
                                    tail_.load(std::memory_order_acquire));
  }
  bool empty() const noexcept { return size() == 0; }

 private:
  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  // Producer's line: its position and its cached view of the consumer.
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::uint64_t tail_cache_ = 0;
  // Consumer's line.
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  std::uint64_t head_cache_ = 0;
};

}  // namespace chordova::engine
