#include "engine/reader_wake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace chordova::engine {
namespace {

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) noexcept {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void ReaderWake::notify() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with wait_until()
  if (waiting_.load(std::memory_order_relaxed) != 0) wake();
}

void ReaderWake::wake() noexcept {
  waiting_.store(0, std::memory_order_release);
  futex(waiting_, FUTEX_WAKE_PRIVATE, INT_MAX);
}

void ReaderWake::sleep() noexcept {
  // Returns at once when the word is no longer 1 (woken before the sleep);
  // a spurious return only costs another pass of the reader.
  futex(waiting_, FUTEX_WAIT_PRIVATE, 1);
}

}  // namespace chordova::engine
