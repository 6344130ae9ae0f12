/*
 * Splits a chunk at each metronome trigger so that hits fall on their exact frame, and offers two
 * ways of stopping. metronome_step leaves cursor at the last trigger handled; the frames from
 * there to chunk_end are not rendered here.
 */
#include "engine/metronome_mode.h"

#include "engine/engine.h"

namespace chordova::engine {

void metronome_step(Engine& e, std::uint64_t base, std::uint64_t chunk_end, std::uint64_t& cursor) noexcept {
  MetronomeTrigger trigger;
  while (e.metronome.mode() && e.metronome.running() && e.metronome.next(cursor, chunk_end, trigger)) {
    SongClock none;
    // Runs before the hit is triggered, so the frames ahead of it are rendered without it.
    render_audition(e, base, cursor, trigger.frame, none);
    cursor = trigger.frame;
    switch (trigger.sound) {
      case MetronomeTrigger::Sound::Click:
        trigger_hit(e, trigger.frame, Hit{HitKind::Click, trigger.click});
        break;
      case MetronomeTrigger::Sound::Drum:
        trigger_hit(e, trigger.frame, Hit{HitKind::Drum, 0, trigger.key, trigger.velocity});
        break;
      case MetronomeTrigger::Sound::None: break;
    }
    if (trigger.beat) publish_status(e, trigger.frame, false, true, false);
  }
}

void stop_metronome(Engine& e, std::uint64_t f) noexcept {
  if (e.metronome.stop(f)) {
    silence_all(e, f);
    publish_status(e, f, true, false, false);
  }
  // Done even when stop returned false; stop_metronome_quiet neither leaves the mode nor publishes
  // a status.
  e.metronome.leave_mode();
}

void stop_metronome_quiet(Engine& e, std::uint64_t f) noexcept {
  if (e.metronome.stop(f)) silence_all(e, f);
}

}  // namespace chordova::engine
