// Rendering the sampler's voices onto the bus, or into their channels' strips.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/pack_sampler.h"

namespace chordova::engine {

namespace {

double curve_cents(const SamplerVoice& v, double t) noexcept {
  double cents = 0;
  if (v.curve_points > 0) {
    const std::size_t n = v.curve_points;
    if (t <= v.curve_seconds[0]) {
      cents = v.curve_cents[0];
    } else if (t >= v.curve_seconds[n - 1]) {
      cents = v.curve_cents[n - 1];
    } else {
      std::size_t i = 1;
      while (i < n && v.curve_seconds[i] < t) ++i;
      const double t0 = v.curve_seconds[i - 1], t1 = v.curve_seconds[i];
      const double c0 = v.curve_cents[i - 1], c1 = v.curve_cents[i];
      cents = t1 > t0 ? c0 + (c1 - c0) * (t - t0) / (t1 - t0) : c1;
    }
  }
  if (v.vibrato > 0 && v.note_start < v.note_end) {
    const double x = std::clamp((t - v.note_start) * 2 / (v.note_end - v.note_start) - 1, -1.0, 1.0);
    const double window = 1 - std::pow(std::abs(x), x < 0 ? 1.602 : 2.895);
    cents += v.vibrato * 100.0 * window * (std::sin(v.vibrato_clock * 2 * std::numbers::pi * 3.54) + 1) / 2;
  }
  return cents;
}

// Four-point Catmull-Rom through p0..p3 at fraction f; the two halves of
// the cubic are formed side by side.
inline double catmull_rom(double p0, double p1, double p2, double p3, double f) noexcept {
  const double c1 = 0.5 * (p2 - p0);
  const double c2 = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
  const double c3 = 0.5 * (p3 - p0) + 1.5 * (p1 - p2);
  return (p1 + c1 * f) + (f * f) * (c2 + c3 * f);
}

// Frame i-1 is i at the start, frames past the end are 0.
double interpolate(const std::vector<std::int16_t>& s, std::size_t i, double f) noexcept {
  const std::size_t n = s.size();
  const double p1 = s[i];
  const double p0 = i > 0 ? s[i - 1] : p1;
  const double p2 = i + 1 < n ? s[i + 1] : 0.0;
  const double p3 = i + 2 < n ? s[i + 2] : 0.0;
  return catmull_rom(p0, p1, p2, p3, f) / 32768.0;
}

double run_filter(TechniqueFilter& f, double x) noexcept {
  const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  f.y1 = y;
  return f.filtered * y + f.dry * x;
}

// Frames from `position` on whose four taps all lie inside the sample and
// that stay short of `limit`, stepping by `step`; a frame of margin is kept
// against the rounding of repeated sums.
std::size_t frames_before(double position, double limit, double step, std::size_t most) noexcept {
  if (!(step > 0) || !(position >= 1) || !(position < limit)) return 0;
  const double n = std::floor((limit - position) / step) - 1;
  if (!(n > 0)) return 0;
  return n >= static_cast<double>(most) ? most : static_cast<std::size_t>(n);
}

// The plain run in two passes of at most kRun frames: the positions with
// their four taps, one after the other, then the splines side by side in
// single precision, where the compiler can work four frames at once.
constexpr std::size_t kRun = 64;

struct Taps {
  alignas(16) std::int16_t before[kRun], at[kRun], next[kRun], after[kRun];
  alignas(16) float fraction[kRun];
};

double gather_taps(const std::int16_t* data, double position, double step, std::size_t n, Taps& t) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::int64_t>(position);  // at least 1 here: one signed conversion
    t.fraction[k] = static_cast<float>(position - static_cast<double>(i));
    const std::int16_t* p = data + i;
    t.before[k] = p[-1];
    t.at[k] = p[0];
    t.next[k] = p[1];
    t.after[k] = p[2];
    position += step;
  }
  return position;
}

void mix_taps(const Taps& t, float gain, float* out, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    const float p0 = t.before[k], p1 = t.at[k], p2 = t.next[k], p3 = t.after[k], f = t.fraction[k];
    const float c1 = 0.5f * (p2 - p0);
    const float c2 = p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3;
    const float c3 = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
    out[k] += gain * ((p1 + c1 * f) + (f * f) * (c2 + c3 * f));
  }
}

}  // namespace

void PackSampler::render_voice(SamplerVoice& v, float* out, std::size_t frames, const SongClock& clock,
                               std::size_t clock_offset, double bend) noexcept {
  const std::vector<std::int16_t>& s = instruments_[v.instrument].source->samples[v.sample].frames;
  const double size = static_cast<double>(s.size());
  const bool curved = clock.present && (v.curve_points > 0 || v.vibrato > 0);
  const double tick = 1.0 / rate_;
  // Where the plain run below must stop: the last frame with three taps
  // after it, or the loop's end.
  double limit = size - 2;
  if (v.loops) limit = std::min(limit, static_cast<double>(v.loop_end));
  for (std::size_t j = 0; j < frames;) {
    if (curved && v.until_curve == 0) {
      const double t = clock.seconds + static_cast<double>(clock_offset + j) * clock.seconds_per_frame;
      v.pitch = std::pow(2.0, curve_cents(v, t) / 1200.0);
      v.until_curve = 16;
    }
    // The plain run: no filter, fade, release or loop wrap, every tap inside.
    if (!v.filter.on && v.fade_left == 0 && v.release_delay == 0 && v.release_length == 0) {
      const double step = v.pitch * v.step * bend;
      std::size_t m = frames_before(v.position, limit, step, frames - j);
      if (curved) m = std::min<std::size_t>(m, v.until_curve);
      if (m > 0) {
        const auto gain = static_cast<float>(v.gain / 32768.0);
        Taps taps;
        for (std::size_t done = 0; done < m;) {
          const std::size_t n = std::min(kRun, m - done);
          v.position = gather_taps(s.data(), v.position, step, n, taps);
          mix_taps(taps, gain, out + j + done, n);
          done += n;
        }
        if (v.vibrato > 0) {
          for (std::size_t k = 0; k < m; ++k) v.vibrato_clock += tick;
        }
        if (curved) v.until_curve -= static_cast<std::uint32_t>(m);
        j += m;
        continue;
      }
    }
    if (curved) --v.until_curve;
    v.vibrato_clock += tick;
    // Checked as a double first: a huge bend must end the voice, not wrap an index.
    if (!(v.position >= 0 && v.position < size)) {
      v.active = false;
      return;
    }
    const auto i = static_cast<std::size_t>(v.position);
    double value = interpolate(s, i, v.position - static_cast<double>(i));
    if (v.filter.on) {
      value = run_filter(v.filter, value) * v.filter.level;
      v.filter.level *= v.filter.decay;
      if (v.filter.level < 0.00001) {
        v.active = false;
        return;
      }
    }
    value *= v.gain;
    if (v.fade_left > 0) {
      value *= 1.0 - static_cast<double>(v.fade_left) / v.fade_length;
      --v.fade_left;
    }
    bool ends = false;
    if (v.release_delay > 0) {
      --v.release_delay;
    } else if (v.release_length > 0) {
      ends = v.release_left < 2;
      if (v.release_left > 0) --v.release_left;
      value *= static_cast<double>(v.release_left) / v.release_length;
    }
    out[j] += static_cast<float>(value);
    if (ends) {
      v.active = false;
      return;
    }
    v.position += v.pitch * v.step * bend;
    if (v.loops && v.position >= v.loop_end) v.position -= static_cast<double>(v.loop_end - v.loop_start);
    ++j;
  }
}

void PackSampler::render_voices(float* left, float* right, std::size_t offset, std::size_t frames,
                                const SongClock& clock) noexcept {
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(kSubBlock, frames - done);
    rendered_ += n;
    std::array<bool, kChannels> busy{};
    for (const auto& v : voices_) {
      if (v.active) busy[v.channel % kChannels] = true;
    }
    for (std::uint8_t c = 0; c < kChannels; ++c) {
      if (!busy[c]) continue;
      SamplerChannel& ch = channels_[c];
      const double bend = std::pow(2.0, ch.bend_range * (ch.bend / 8192.0) / 12.0);
      // A channel with a strip renders into it; the strip mixes it later.
      Strip& strip = strips_.strips[c];
      const bool into_strip = !strip.buffer.empty() && offset + done + n <= strip.buffer.size();
      float* target = into_strip ? strip.buffer.data() + offset + done : scratch_.data();
      if (!into_strip) std::fill(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
      for (auto& v : voices_) {
        if (v.active && v.channel == c) render_voice(v, target, n, clock, done, bend);
      }
      if (into_strip) {
        strips_.rendered_mask |= std::uint64_t{1} << c;
        // Voices that outlived their strip's tail wake it again.
        if (strip.state == StripState::idle) strip_voice_started(strips_, c);
        continue;
      }
      const auto [gl, gr] = channel_gains({ch.volume, ch.expression, ch.pan});
      float* l = left + offset + done;
      float* r = right + offset + done;
      for (std::size_t j = 0; j < n; ++j) {
        const float g = j < ch.gain_left ? ch.gain + static_cast<float>(j + 1) * ch.gain_step : ch.gain_target;
        l[j] += scratch_[j] * gl * g;
        r[j] += scratch_[j] * gr * g;
      }
    }
    for (auto& ch : channels_) {
      if (ch.gain_left == 0) continue;
      if (ch.gain_left > n) {
        ch.gain += ch.gain_step * static_cast<float>(n);
        ch.gain_left -= static_cast<std::uint32_t>(n);
      } else {
        ch.gain = ch.gain_target;
        ch.gain_step = 0;
        ch.gain_left = 0;
      }
    }
    done += n;
  }
  rendered_offset_ = offset + frames;
}

void PackSampler::begin_block() noexcept {
  rendered_offset_ = 0;
  strips_.rendered_mask = 0;
  for (std::size_t c = 0; c < kChannels; ++c) {
    Strip& s = strips_.strips[c];
    if (!s.chain) continue;
    const SamplerChannel& ch = channels_[c];
    s.ramp = {ch.gain, ch.gain_target, ch.gain_step, ch.gain_left};
    // An idle strip's buffer is already silent.
    if (s.state != StripState::idle) std::fill(s.buffer.begin(), s.buffer.end(), 0.0f);
  }
}

void PackSampler::render_strips(float* left, float* right, std::size_t frames) noexcept {
  std::array<StripLevel, kChannels> levels;
  for (std::size_t c = 0; c < kChannels; ++c) {
    levels[c] = {channels_[c].volume, channels_[c].expression, channels_[c].pan};
  }
  engine::render_strips(strips_, levels, left, right, frames);
  rendered_offset_ = 0;
}

}  // namespace chordova::engine
