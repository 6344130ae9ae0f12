/*
 * Turns decoded command arguments into the records the engine takes. Metronome numbers outside
 * their range are clamped and not refused; audition notes that cannot be played are dropped, and
 * only a program number out of range refuses the whole request. Each accepted note becomes a start
 * and an end event sharing one note id, with velocity 0 marking the end, and the events are then
 * sorted by time.
 */
#include "app/playback/metronome_packing.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace chordova::app::playback {
namespace {

std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// IEEE total order as a signed integer key.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  // For a negative number the two shifts give a mask of ones below the sign bit, so the XOR
  // reverses the order of magnitudes and -2 sorts below -1. Other numbers pass unchanged.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Velocity 0 is out because build_audition_request uses it to mark an end event.
bool playable(const AuditionNoteJson& n) {
  return n.key < 128 && n.velocity >= 1 && n.velocity <= 127 && std::isfinite(n.offset_ms) && n.offset_ms >= 0 &&
         std::isfinite(n.length_ms) && n.length_ms > 0 && std::isfinite(n.release_ms) && n.release_ms >= 0;
}

}  // namespace

engine::MetronomeParams pack_metronome(const MetronomeJson& s) {
  engine::MetronomeParams p;
  p.bpm = static_cast<std::uint16_t>(clamp(s.bpm, 30, 300));
  p.beats = static_cast<std::uint8_t>(clamp(s.beats, 2, 8));
  p.accents = 0;
  // Flags beyond the clamped beats are ignored, and with at most 8 beats the shift stays within
  // the eight bits of accents. The flags true, false, true pack to 0b101.
  const std::size_t flags = std::min<std::size_t>(s.accents.size(), p.beats);
  for (std::size_t i = 0; i < flags; ++i) {
    if (s.accents[i]) p.accents = static_cast<std::uint8_t>(p.accents | (1u << i));
  }
  p.subdivision = s.subdivision;
  p.sound_kind = s.sound.kind;
  p.sound_index = s.sound.index;
  p.count_in = s.count_in ? 1 : 0;
  p.muted = s.muted ? 1 : 0;
  // Adding 2 before the integer division rounds to the nearest multiple of 5: 12 becomes 14 and
  // gives 10, 13 becomes 15 and gives 15. Clamping first keeps the addition from overflowing.
  p.skip_percent = static_cast<std::uint8_t>((clamp(s.skip_percent, 0, 70) + 2) / 5 * 5);
  p.start_bar = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.start_bar, 4294967295u));
  p.ramp_present = 0;
  p.ramp_start = p.ramp_target = p.ramp_increase = p.ramp_every = 0;
  if (s.ramp) {
    p.ramp_present = 1;
    const std::int64_t start = clamp(s.ramp->start, 30, 300);
    p.ramp_start = static_cast<std::uint16_t>(start);
    // The target is raised to at least the start, so a ramp from 200 to 100 packs as 200 to 200
    // and never descends.
    p.ramp_target = static_cast<std::uint16_t>(std::max(clamp(s.ramp->target, 30, 300), start));
    p.ramp_increase = static_cast<std::uint16_t>(clamp(s.ramp->increase, 1, 50));
    p.ramp_every = static_cast<std::uint16_t>(clamp(s.ramp->every, 1, 32));
  }
  return p;
}

std::uint64_t metronome_seed() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns <= 0 ? 1 : static_cast<std::uint64_t>(ns);
}

base::Expected<std::unique_ptr<engine::AuditionRequest>, std::string> build_audition_request(
    const std::vector<AuditionNoteJson>& notes, const std::optional<AuditionTargetJson>& target) {
  auto request = std::make_unique<engine::AuditionRequest>();
  request->target_kind = 0;
  request->target = kDefaultAuditionProgram;
  if (target) {
    if (target->kind == AuditionTargetJson::Kind::Program) {
      // The limit holds for programs only; slot 200 is passed on as it is.
      if (target->number >= 128) return base::unexpected(fmt::format("No General-MIDI program {}", target->number));
      request->target = target->number;
    } else {
      request->target_kind = 1;
      request->target = target->number;
    }
  }
  std::size_t count = 0;
  std::uint32_t accepted = 0;
  for (const AuditionNoteJson& n : notes) {
    // Counts accepted notes, so dropped ones use up none of the 64 places. A full request holds
    // 128 events.
    if (accepted == kMaxAuditionNotes) break;
    if (!playable(n)) continue;
    // total_order_key tells -0 from +0, so without this two equal times could compare as
    // different.
    const double start = n.offset_ms + 0.0;  // -0 becomes +0
    request->events[count++] = {start, n.release_ms, accepted, n.key, n.velocity, n.string};
    request->events[count++] = {start + n.length_ms, n.release_ms, accepted, n.key, 0, n.string};
    ++accepted;
  }
  std::sort(request->events.begin(), request->events.begin() + static_cast<std::ptrdiff_t>(count),
            [](const engine::AuditionEvent& a, const engine::AuditionEvent& b) {
              // At equal times the lower velocity goes first, so a key struck again just as it
              // ends is released before its new start.
              const auto ka = total_order_key(a.time), kb = total_order_key(b.time);
              if (ka != kb) return ka < kb;
              return a.velocity < b.velocity;
            });
  request->count = count;
  request->next = 0;
  request->start_frame = 0;
  request->frames_per_ms = 0;
  return request;
}

}  // namespace chordova::app::playback
