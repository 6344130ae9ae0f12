// The heard-position emitter: every 5 ms it drains the status ring into one
// "engine-anchor" event, stamping each record with the wall-clock time at
// which its frame is heard, and frees what the audio thread retired. When
// both rings are empty it sleeps until the audio thread pushes again.
#pragma once

#include <memory>
#include <vector>

#include "app/playback/audio.h"
#include "base/thread.h"
#include "engine/engine_command.h"
#include "engine/output_stream.h"

namespace chordova::app::playback {

inline constexpr std::string_view kEngineAnchorEvent = "engine-anchor";
inline constexpr std::uint64_t kAnchorPeriodNs = 5'000'000;

// One heard position; `clock` is one reading shared by a whole pass.
Json anchor_json(const engine::EngineStatus& status, const engine::OutputClock::Reading& clock);

class AnchorEmitter {
 public:
  AnchorEmitter(std::shared_ptr<Audio> audio, EventOut events);
  ~AnchorEmitter();
  AnchorEmitter(const AnchorEmitter&) = delete;
  AnchorEmitter& operator=(const AnchorEmitter&) = delete;

  // Starts the thread; throws base::SpawnError when it cannot.
  void start();
  void stop();

  // One pass without the sleep: answers the number of anchors sent.
  std::size_t pass();

 private:
  std::shared_ptr<Audio> audio_;
  EventOut events_;
  // The same rings as audio_'s; only their emptiness is read without the lock.
  std::shared_ptr<engine::EngineRings> rings_;
  std::vector<engine::EngineStatus> taken_;
  base::Thread thread_;
};

}  // namespace chordova::app::playback
