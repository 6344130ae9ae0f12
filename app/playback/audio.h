// The shared output state of the control side: the rings lock with the
// control ends of the engine's rings, the output lock with the Output record,
// and the General MIDI bank status. Lock order: output before rings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/strict_json.h"
#include "engine/engine_command.h"
#include "engine/output_stream.h"

namespace chordova::app::playback {

using base::Json;

inline constexpr std::string_view kNoAudioOutput = "no audio output";
inline constexpr std::string_view kQueueFull = "the engine's queue is full";
inline constexpr std::string_view kNoOutputDevice = "no output device";
inline constexpr std::string_view kAudioTarget = "chordova_lib::audio";
inline constexpr std::string_view kPlaybackTarget = "chordova_lib::playback";

// The command producer and the status and disposal consumers. The rings
// themselves are shared with the audio thread, which holds the other ends.
struct RingEnds {
  std::shared_ptr<engine::EngineRings> rings;
  // Each queued command brings a resting stream back to apply it.
  std::shared_ptr<engine::StreamResume> resume;
};

// Not yet known until the bank loader settles it once.
class BankStatus {
 public:
  enum class State { Unknown, Loaded, Failed };
  struct Value {
    State state = State::Unknown;
    std::string error;
  };

  void set(Value value);
  Value get() const;
  // Waits while the status is not yet known, at most `timeout` in all.
  Value wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Value value_;
};

struct Audio {
  Audio(std::optional<std::filesystem::path> saved_path, engine::Output output);

  const std::optional<std::filesystem::path> saved_path;  // audio-output.json
  base::Guarded<RingEnds> rings;
  base::Guarded<engine::Output> output;
  BankStatus bank;
  // Shared with the output record; readable without the output lock.
  const std::shared_ptr<engine::OutputClock> clock;
  const std::shared_ptr<engine::WakeSignal> wake;
};

// Registered once at start: holds nothing when no output could be opened.
struct AudioSlot {
  std::shared_ptr<Audio> audio;
};

// The newest engine_load generation announced; only ever raised.
struct NewestLoad {
  std::atomic<std::uint64_t> loads{0};
};

// Raises `counter` to at least `value` (an unsigned compare-and-swap maximum).
void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) noexcept;

// Queues one command under the rings lock (taken even when poisoned). On
// failure the command's object is destroyed and the error text returned.
std::optional<std::string> send_engine_command(Audio* audio, engine::EngineCommand command);
// The same with the rings lock already held.
std::optional<std::string> push_locked(RingEnds& ends, engine::EngineCommand command);

// Builds with `build(rate)` (an Expected) for the output's rate outside the
// locks, then under the output lock, with the rings lock inside, pushes
// `command(built)` while that rate still holds. A rate that moved meanwhile
// gets a fresh build; the stale one is freed after the lock is released.
template <class Build, class Command>
std::optional<std::string> push_built_for_output_rate(Audio& audio, const Build& build, const Command& command) {
  std::uint32_t rate = audio.output.lock_ignoring_poison()->sample_rate;
  while (true) {
    if (rate == 0) return std::string(kNoOutputDevice);
    auto built = build(rate);
    if (!built) return std::string(built.error());
    auto output = audio.output.lock_ignoring_poison();
    if (output->sample_rate == rate) {
      auto ends = audio.rings.lock_ignoring_poison();
      return push_locked(*ends, command(std::move(*built)));
    }
    rate = output->sample_rate;
  }
}

// Where events leave for every window; a failure to send is dropped.
using EventOut = std::function<void(std::string_view event, const base::Json& payload)>;

// Registered by the reports side to keep the latest output description.
struct OutputDescriptionSink {
  std::function<void(const std::string&)> store;
};

}  // namespace chordova::app::playback
