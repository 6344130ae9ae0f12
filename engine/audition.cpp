/*
 * Plays a request's events at exact frames by splitting the span to render at each event: audio up
 * to the event first, then the event, then the rest. The request's `next` index carries the
 * progress from one call to the following one. Once the events are used up, the request object
 * moves to the engine's finished slot.
 */
#include "engine/audition.h"

#include <algorithm>

#include "engine/engine.h"

namespace chordova::engine {

namespace {

void play_on_slot(Engine& e, const AuditionEvent& ev) noexcept {
  Sampler& sampler = *e.instruments;
  const auto id = static_cast<std::int32_t>(ev.note_id);
  // An end event: a stated release in milliseconds overrides the instrument's own, and is at least
  // one frame long.
  if (ev.velocity == 0) {
    if (ev.release > 0) {
      sampler.release_id(kAuditionChannel, id, std::max<std::uint32_t>(1, frames_for(e.rate, ev.release / 1000.0)));
    } else {
      sampler.note_off(kAuditionChannel, id, nullptr);
    }
    return;
  }
  if (!sampler.channel_has_instrument(kAuditionChannel)) return;
  if (ev.string != 0) {
    sampler.choke_string(kAuditionChannel, ev.string, std::max<std::uint32_t>(1, frames_for(e.rate, 0.008)), true);
  }
  VoiceStart v;
  v.channel = kAuditionChannel;
  v.note = ev.key;
  v.string = ev.string;
  v.pluck_id = id;
  sampler.note_on(v, ev.velocity, false);
}

// Events the request really holds; a count past the array is cut to it.
std::uint64_t event_count(const AuditionRequest& r) noexcept {
  return std::min<std::uint64_t>(r.count, kAuditionEvents);
}

// While the finished slot is still occupied the request stays where it is, and a later call tries
// again.
void finish_if_done(Engine& e) noexcept {
  if (e.audition == nullptr || e.finished_audition || e.audition->next < event_count(*e.audition)) return;
  e.finished_audition = e.audition_object;
  e.audition_object = {};
  e.audition = nullptr;
}

}  // namespace

void render_audition(Engine& e, std::uint64_t base, std::uint64_t first, std::uint64_t end,
                     SongClock& clock) noexcept {
  std::uint64_t a = first;
  auto render_to = [&](std::uint64_t to) {
    render_range(e, base, a, to, clock);
    if (clock.present) clock.seconds += static_cast<double>(to - a) * clock.seconds_per_frame;
    a = to;
  };
  while (e.audition != nullptr && e.audition->next < event_count(*e.audition)) {
    AuditionRequest& r = *e.audition;
    const AuditionEvent& ev = r.events[r.next];
    // With start frame 1000 and 48 frames per ms, an event at 10 ms falls on frame 1480; if
    // rendering has already reached 1500 it plays at 1500.
    const std::uint64_t at = std::max(round_frame(ev.time * r.frames_per_ms + r.start_frame), a);
    if (at >= end) break;
    render_to(at);
    ++r.next;
    if (r.target_kind == 1) {
      // Without ready instruments the event is still used up, silently.
      if (e.instruments_ready()) play_on_slot(e, ev);
    } else {
      to_synth_event(e, kAuditionChannel, ev.velocity > 0 ? 0x90 : 0x80, ev.key, ev.velocity);
    }
    // Comes last in the pass because `r` and `ev` refer into the request being handed over.
    finish_if_done(e);
  }
  finish_if_done(e);
  render_to(end);
}

}  // namespace chordova::engine
