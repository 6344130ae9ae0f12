/*
 * Turns settings into a stream of timed triggers, working in beat positions that are converted to
 * frames only when a tick is due. Main beats drive everything: a beat takes over pending settings,
 * fixes the tempo, and then lays out the subdivisions or groove hits that sound before the next
 * beat. Those wait in the state until later calls of next() reach them. Starting, stopping and a
 * change of sample rate edit the same state between such calls.
 */
#include "engine/beats/metronome.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chordova::engine {
namespace {

constexpr std::uint32_t kCountInClicks = 4;

// Rounds half away from zero to a frame; negative values give frame 0.
std::uint64_t to_frame(double exact) noexcept {
  if (!(exact > 0)) return 0;
  const double rounded = std::round(exact);
  // This is the largest double below 2^64. Converting 2^64 or more to the integer would be
  // undefined, so the result saturates from here on.
  if (rounded >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

bool is_crash(std::uint8_t key) noexcept { return key == 49 || key == 52 || key == 55 || key == 57; }

// Relies on hits sorted by tick: the search ends at the first hit past beat one.
bool first_beat_has_crash(const ShippedBeat& groove) noexcept {
  const std::uint64_t end = groove.beat_ticks();
  for (const auto& hit : groove.hits) {
    if (hit.tick >= end) break;
    if (is_crash(hit.key)) return true;
  }
  return false;
}

// The index matters only for grooves; two click settings with different indices sound the same.
bool same_sound(const MetronomeParams& a, const MetronomeParams& b) noexcept {
  if (a.sound_kind != b.sound_kind) return false;
  return a.sound_kind != static_cast<std::uint8_t>(MetronomeSoundKind::Groove) || a.sound_index == b.sound_index;
}

}  // namespace

Metronome::Metronome(std::span<const ShippedBeat> beats, double sample_rate) noexcept
    : beats_(beats), rate_(sample_rate) {}

const ShippedBeat* Metronome::groove() const noexcept {
  // A null result means clicks, so an index past the list falls back to clicks too.
  if (params_.sound_kind != static_cast<std::uint8_t>(MetronomeSoundKind::Groove)) return nullptr;
  if (params_.sound_index >= beats_.size()) return nullptr;
  const ShippedBeat& beat = beats_[params_.sound_index];
  // Records that could stall the player count as no groove.
  if (beat.hits.empty() || beat.bars == 0 || beat.beat_ticks() == 0) return nullptr;
  return &beat;
}

std::uint32_t Metronome::beats_per_bar(const ShippedBeat* groove) const noexcept {
  if (groove != nullptr) return std::max<std::uint32_t>(groove->beats_per_bar, 1);
  // Eight is also the number of accent bits that sound_click_beat() looks at.
  return std::clamp<std::uint32_t>(params_.beats, 1, 8);
}

double Metronome::tempo() const noexcept {
  if (params_.ramp_present == 0) return params_.bpm;
  // Whole steps only: from 80 bpm, rising 5 every 2 bars to 120, bar 5 has made 2 steps and plays
  // at 90, while bar 20 would reach 130 and is held at 120.
  const std::uint64_t steps = bar_ / std::max<std::uint16_t>(params_.ramp_every, 1);
  const double ramped = params_.ramp_start + static_cast<double>(steps) * params_.ramp_increase;
  return std::min<double>(params_.ramp_target, ramped);
}

std::uint64_t splitmix64_next(std::uint64_t& state) noexcept {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void Metronome::start(std::uint64_t frame, std::uint64_t seed, const MetronomeParams& params) noexcept {
  mode_ = running_ = true;
  params_ = params;
  pending_.reset();
  seed_ = seed;
  frame_origin_ = static_cast<double>(frame);
  beat_origin_ = 0;
  beat_length_ = 1.0;  // the first beat sounds at `frame` and sets the real length
  beat_counter_ = 0;
  bar_ = params.start_bar;
  groove_bar_ = 0;
  groove_next_ = groove_end_ = 0;
  part_ = 0;
  count_in_beat_ = 0;
  beat_in_bar_ = 0;
  reported_beat_ = -1;
  counting_in_ = params.count_in != 0;
  first_beat_pending_ = true;
  // tempo() reads the settings and the bar number, so both must be set before this.
  bpm_ = tempo();
  first_beat_frame_ = static_cast<double>(frame);
  // An estimate that count-in clicks refine: at 120 bpm and 48000 Hz, four clicks put the first
  // main beat 96000 frames later.
  if (counting_in_) first_beat_frame_ += kCountInClicks * 60.0 / std::max(bpm_, 1.0) * rate_;
}

void Metronome::update(const MetronomeParams& params) noexcept {
  if (running_) {
    // Replaces an update that is still waiting, including a sound held back for a bar end.
    pending_ = params;
  } else {
    params_ = params;
  }
}

bool Metronome::stop(std::uint64_t frame) noexcept {
  if (!running_) return false;
  frozen_ms_ = rate_ > 0 ? (static_cast<double>(frame) - first_beat_frame_) / rate_ * 1000.0 : 0;
  running_ = false;
  pending_.reset();
  part_ = 0;
  groove_next_ = groove_end_ = 0;
  return true;
}

void Metronome::set_sample_rate(double rate, std::uint64_t pivot) noexcept {
  if (!(rate > 0) || !std::isfinite(rate)) return;
  if (running_ && rate != rate_ && rate_ > 0) {
    const double ratio = rate / rate_;
    const double at = static_cast<double>(pivot);
    // Distances from the pivot are scaled, so ticks keep their time from it. Going from 48000 to
    // 96000 Hz at pivot 48000, a beat due at frame 72000 moves to 96000, still half a second away.
    frame_origin_ = at + (frame_origin_ - at) * ratio;
    first_beat_frame_ = at + (first_beat_frame_ - at) * ratio;
    beat_length_ *= ratio;
  }
  rate_ = rate;
}

// At a main beat, a pending update takes effect, or all of it but the sound
// does and the sound waits for a bar end or a whole quarter note.
void Metronome::take_pending() noexcept {
  if (!pending_) return;
  const MetronomeParams wanted = *pending_;
  pending_.reset();
  if (same_sound(wanted, params_)) {
    params_ = wanted;
    return;
  }
  // No bar is under way during the count-in, so a new sound can be taken at once.
  if (counting_in_) {
    params_ = wanted;
    groove_bar_ = 0;
    return;
  }
  const ShippedBeat* current = groove();
  // `beat_in_bar_` counts the beats already sounded in this bar, as next() has not yet wrapped it.
  const bool complete = beat_in_bar_ >= beats_per_bar(current);
  // With a beat unit of 8, two beats played give 8 % 8 = 0, a whole quarter, so the switch
  // happens; three give 12 % 8 = 4 and it waits.
  const bool now = current == nullptr || complete || (beat_in_bar_ * 4u) % current->beat_unit == 0;
  if (!now) {
    MetronomeParams partial = wanted;
    partial.sound_kind = params_.sound_kind;
    partial.sound_index = params_.sound_index;
    params_ = partial;
    // Kept whole, so the following main beat tests the sound again.
    pending_ = wanted;
    return;
  }
  params_ = wanted;
  groove_bar_ = 0;
  groove_next_ = groove_end_ = 0;
  if (beat_in_bar_ != 0) {  // the bar ends early
    // Counted here because the reset to 0 below keeps next() from seeing the full bar.
    if (complete) ++bar_;
    beat_in_bar_ = 0;
  }
}

void Metronome::sound_groove_beat(const ShippedBeat& groove, double position, bool first,
                                  MetronomeTrigger& out) noexcept {
  // Only one sound fits in a trigger, so the opening crash goes out with the beat itself and the
  // groove's own hits follow as separate triggers, even at the same frame.
  if (first && params_.muted == 0 && !first_beat_has_crash(groove)) {
    out.sound = MetronomeTrigger::Sound::Drum;
    out.key = 49;
    out.velocity = 127;
  }
  const std::uint64_t length = groove.beat_ticks();
  const std::uint64_t bar_in_groove = groove_bar_ % groove.bars;
  // With 4 beats per bar and 2 bars, groove bar 3 repeats bar 1, so beat 1 has index 5. At 480
  // ticks per beat its hits run from tick 2400 up to, but not including, 2880.
  const std::uint64_t index = beat_in_bar_ + std::uint64_t{beats_per_bar(&groove)} * bar_in_groove;
  groove_tick_origin_ = index * length;
  groove_beat_origin_ = position;
  const auto by_tick = [](const BeatHit& hit, std::uint64_t tick) { return hit.tick < tick; };
  const auto begin = groove.hits.begin();
  groove_next_ = static_cast<std::size_t>(
      std::lower_bound(begin, groove.hits.end(), groove_tick_origin_, by_tick) - begin);
  groove_end_ = static_cast<std::size_t>(
      std::lower_bound(begin, groove.hits.end(), groove_tick_origin_ + length, by_tick) - begin);
}

void Metronome::sound_click_beat(double position, MetronomeTrigger& out) noexcept {
  const bool accented = ((params_.accents >> (beat_in_bar_ % 8)) & 1u) != 0;
  if (!accented && beat_in_bar_ != 0 && params_.skip_percent != 0) {
    // The generator advances only for beats that may be skipped: neither accented nor first in the
    // bar. At 30 percent, rolls 0 to 29 drop the beat, which next() still reports as a beat.
    const std::uint64_t roll = splitmix64_next(seed_) % 100;
    if (params_.skip_percent > roll) return;  // left out: no sound, no subdivision
  }
  if (params_.muted == 0) {
    out.sound = MetronomeTrigger::Sound::Click;
    out.click = accented ? kAccentClick : kPlainClick;
  }
  // Set up when muted as well; next() then steps through the parts silently, so unmuting can take
  // effect between beats only through a main beat.
  if (params_.subdivision != 0) {
    parts_ = params_.subdivision == 2 ? 3 : 2;
    subdivision_base_ = position;
    part_ = 1;
  }
}

bool Metronome::next(std::uint64_t cursor, std::uint64_t chunk_end, MetronomeTrigger& out) noexcept {
  if (!mode_ || !running_ || !(rate_ >= 1.0) || !std::isfinite(rate_)) return false;
  for (;;) {
    // Position of the next tick, in beats: a subdivision, a groove hit or the next beat.
    const ShippedBeat* current = groove();
    enum class Tick { Part, Hit, Beat } tick = Tick::Beat;
    double position = static_cast<double>(beat_counter_);
    if (part_ != 0) {
      tick = Tick::Part;
      // Part 1 of 3 after beat 4 lies at 4.33, before the next main beat, which is why pending
      // parts and hits are served first.
      position = static_cast<double>(part_) / parts_ + subdivision_base_;
    } else if (groove_next_ < groove_end_ && current != nullptr && groove_next_ < current->hits.size()) {
      tick = Tick::Hit;
      const std::uint64_t offset = current->hits[groove_next_].tick - groove_tick_origin_;
      position = static_cast<double>(offset) / static_cast<double>(current->beat_ticks()) + groove_beat_origin_;
    }

    // Its frame; a tick at or past the chunk end waits for a later chunk.
    const double exact = (position - beat_origin_) * beat_length_ + frame_origin_;
    // A late tick sounds at the cursor, but `exact` stays unclamped for the timing below, so
    // lateness does not carry over to later beats.
    const std::uint64_t frame = std::max(to_frame(exact), cursor);
    // Leaves before the tick's state is touched, so the next chunk finds the same tick.
    if (frame >= chunk_end) return false;
    cursor = frame;
    out = MetronomeTrigger{};
    out.frame = frame;

    if (tick == Tick::Part) {
      // Returns to 0 after the last part, which lets the next main beat come up.
      part_ = (part_ + 1) % parts_;
      if (params_.muted != 0) continue;
      out.sound = MetronomeTrigger::Sound::Click;
      out.click = kPlainClick;
      return true;
    }
    if (tick == Tick::Hit) {
      const BeatHit& hit = current->hits[groove_next_];
      ++groove_next_;
      if (params_.muted != 0) continue;
      out.sound = MetronomeTrigger::Sound::Drum;
      out.key = hit.key;
      out.velocity = hit.velocity;
      return true;
    }

    // A main beat.
    out.beat = true;
    ++beat_counter_;
    // Must precede the tempo and sound choices so that an update applies to this very beat; it can
    // change the groove, hence the fresh lookup below.
    take_pending();
    double length = 0;
    if (counting_in_) {
      const double t = tempo();
      length = 60.0 / std::max(t, 1.0) * rate_;
      bpm_ = t;
      out.sound = MetronomeTrigger::Sound::Click;  // sounds also when muted
      out.click = count_in_beat_ == 0 ? kAccentClick : kPlainClick;
      reported_beat_ = static_cast<std::int32_t>(count_in_beat_);
      // The beats still to come, this click included: four lengths ahead at the first click, one
      // at the last.
      first_beat_frame_ = (kCountInClicks - count_in_beat_) * length + exact;
      if (++count_in_beat_ >= kCountInClicks) counting_in_ = false;
    } else {
      current = groove();
      const std::uint32_t per_bar = beats_per_bar(current);
      if (beat_in_bar_ == per_bar) {
        beat_in_bar_ = 0;
        ++bar_;
        ++groove_bar_;
      } else if (beat_in_bar_ > per_bar) {
        beat_in_bar_ = 0;  // the count shrank; no bar is counted
      }
      // Read after the bar count moves, so a ramp step starts on the first beat of its bar.
      const double t = tempo();
      bpm_ = t;
      length = 60.0 / std::max(t, 1.0) * rate_;
      // The tempo counts quarter notes: at 120 bpm and 48000 Hz a quarter is 24000 frames, and a
      // beat unit of 8 makes the beat 12000.
      if (current != nullptr) length *= 4.0 / current->beat_unit;
      const bool first = first_beat_pending_;
      if (first) {
        first_beat_frame_ = exact;
        first_beat_pending_ = false;
      }
      if (current != nullptr) {
        sound_groove_beat(*current, position, first, out);
      } else {
        sound_click_beat(position, out);
      }
      reported_beat_ = static_cast<std::int32_t>(beat_in_bar_);
      // Advanced only after the sound functions and the report value have used it as this beat's
      // index.
      ++beat_in_bar_;
    }

    // A new tempo counts from this beat on: it sounded at the old spacing.
    if (length != beat_length_) {
      // Rebasing here leaves this beat in place: at position 8 and frame 192000, a new length of
      // 20000 puts beat 9 at 212000. With an unchanged length the old origin stays, so rounding
      // does not add up beat by beat.
      frame_origin_ = exact;
      beat_origin_ = position;
      beat_length_ = length;
    }
    return true;
  }
}

MetronomeReport Metronome::report(std::uint64_t frame) const noexcept {
  MetronomeReport report;
  report.mode = mode_;
  report.playing = running_;
  if (running_) {
    // With the first beat due at frame 96000 and a rate of 48000, frame 0 reports -2000 ms.
    report.score_ms = rate_ > 0 ? (static_cast<double>(frame) - first_beat_frame_) / rate_ * 1000.0 : 0;
  } else {
    report.score_ms = frozen_ms_;
  }
  report.bpm = bpm_;
  report.beat = reported_beat_;
  report.bar = static_cast<std::uint32_t>(std::min<std::uint64_t>(bar_, std::numeric_limits<std::uint32_t>::max()));
  return report;
}

}  // namespace chordova::engine
