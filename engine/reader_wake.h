// Lets the reader of the status and disposal rings sleep while nothing comes:
// the writer's notify() makes a system call only when the reader waits, so
// the audio thread pays nothing while the reader is busy.
#pragma once

#include <atomic>
#include <cstdint>

namespace chordova::engine {

class ReaderWake {
 public:
  // Writer, after its push: wakes the reader if it waits.
  void notify() noexcept;
  // Reader: sleeps until notify() unless `ready()` already holds once it is
  // marked waiting; a notify() between that check and the sleep is not lost.
  template <class Ready>
  void wait_until(const Ready& ready) noexcept {
    waiting_.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with notify()
    if (!ready()) sleep();
    waiting_.store(0, std::memory_order_relaxed);
  }
  // Wakes the reader whether or not anything came (to stop it).
  void wake() noexcept;
  // Whether the reader is inside wait_until().
  bool waiting() const noexcept { return waiting_.load(std::memory_order_relaxed) != 0; }

 private:
  void sleep() noexcept;
  std::atomic<std::uint32_t> waiting_{0};
};

}  // namespace chordova::engine
