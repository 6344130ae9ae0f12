/*
 * Keeps the bank status behind a mutex that waiters can block on, and carries engine commands from
 * the control side to the ring. `send_engine_command` takes the rings lock and hands over to
 * `push_locked`, which callers already holding that lock use directly.
 */
#include "app/playback/audio.h"

#include <utility>

namespace chordova::app::playback {

void BankStatus::set(Value value) {
  {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  changed_.notify_all();
}

BankStatus::Value BankStatus::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

BankStatus::Value BankStatus::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return value_.state != State::Unknown; });
  return value_;
}

// The initializers copy the shared pointers out of `out` first; the body then moves the record
// away.
Audio::Audio(std::optional<std::filesystem::path> path, engine::Output out)
    : saved_path(std::move(path)),
      rings(RingEnds{out.rings, out.resume}),
      clock(out.clock),
      wake(out.wake) {
  *output.lock() = std::move(out);
}

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) noexcept {
  // A failed exchange reloads `seen`, so the loop ends once the counter has reached `value`: 3
  // leaves a counter at 5 alone.
  std::uint64_t seen = counter.load();
  while (seen < value && !counter.compare_exchange_weak(seen, value)) {
  }
}

std::optional<std::string> push_locked(RingEnds& ends, engine::EngineCommand command) {
  // push_command retries against a fresh read of the consumer and destroys
  // the carried object when the ring stays full.
  if (!engine::push_command(*ends.rings, command)) return std::string(kQueueFull);
  if (ends.resume) ends.resume->resume();
  return std::nullopt;
}

std::optional<std::string> send_engine_command(Audio* audio, engine::EngineCommand command) {
  if (audio == nullptr) {
    command.destroy_owned();
    return std::string(kNoAudioOutput);
  }
  auto ends = audio->rings.lock_ignoring_poison();
  return push_locked(*ends, command);
}

}  // namespace chordova::app::playback
