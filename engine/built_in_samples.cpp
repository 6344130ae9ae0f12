/*
 * Builds seven short sounds in memory as WAV images and turns them back into mono float samples. A
 * recipe's channel count, rate and length drive synthesise(), make_wav() packs the result as
 * 16-bit PCM, and built_in_wav() keeps the images. On the way back, decode_samples() runs each
 * image through read_wav_mono() and sends the first two through shape_click() as well. Both the
 * images and the decoded samples sit in function-local statics, made on first use and only read
 * afterwards.
 */
#include "engine/built_in_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "base/panic.h"
#include "engine/wav_reader.h"

namespace chordova::engine {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic noise: a 32-bit xorshift, mapped to [-1, 1).
struct Noise {
  // Must not be zero: xorshift maps zero to itself, so next() would return -1 for ever.
  std::uint32_t state;
  double next() noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

// Length is counted in frames, not in samples: 26113 frames at 44100 Hz last about 0.59 s,
// whatever the channel count.
struct Recipe {
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint32_t frames;
};

// Roles in index order: accent click, click, kick, snare, closed hat, open hat, crash.
constexpr std::array<Recipe, kBuiltInSampleCount> kRecipes{{
    {2, 48000, 2137},
    {2, 48000, 2152},
    {1, 44100, 26113},
    {1, 44100, 20891},
    {1, 44100, 34424},
    {1, 44100, 58226},
    {1, 44100, 392721},
}};

std::vector<double> synthesise(std::size_t index) {
  const Recipe& r = kRecipes[index];
  const double rate = r.rate;
  std::vector<double> out(r.frames);
  // Each index gets its own non-zero seed, so the sounds differ in their noise yet come out the
  // same on every run.
  Noise noise{0x9E3779B9u + static_cast<std::uint32_t>(index) * 7919u};
  // Filter memory carried from frame to frame, which is why it lives outside the loop.
  double hp_prev_in = 0, hp_prev_out = 0, lp = 0;
  for (std::uint32_t j = 0; j < r.frames; ++j) {
    const double t = j / rate;
    double v = 0;
    switch (index) {
      case 0:  // accent: bright two-partial tick
        v = (0.7 * std::sin(2 * kPi * 2000 * t) + 0.3 * std::sin(2 * kPi * 4100 * t)) * std::exp(-t / 0.006);
        break;
      case 1:
        v = (0.7 * std::sin(2 * kPi * 1300 * t) + 0.3 * std::sin(2 * kPi * 2700 * t)) * std::exp(-t / 0.005) * 0.8;
        break;
      case 2: {  // pitch-swept sine, 150 Hz falling to 45 Hz
        // This is the integral of the frequency 45 + 105 * exp(-t / 0.035), which keeps the phase
        // continuous as the pitch falls: 150 Hz at t = 0, about 84 Hz after 35 ms.
        const double phase = 2 * kPi * (45 * t + (150 - 45) * 0.035 * (1 - std::exp(-t / 0.035)));
        v = std::sin(phase) * std::exp(-t / 0.18) + 0.3 * noise.next() * std::exp(-t / 0.002);
        break;
      }
      case 3: {
        // One-pole low-pass: lp moves 35% of the way to each new noise value, which dulls the
        // hiss.
        lp += 0.35 * (noise.next() - lp);
        v = 0.55 * lp * std::exp(-t / 0.09) + 0.45 * std::sin(2 * kPi * 190 * t) * std::exp(-t / 0.05);
        break;
      }
      case 4:
      case 5:
      case 6: {
        // High-passed noise with a few inharmonic partials for the metal.
        const double in = noise.next();
        // One-pole high-pass: only changes in the input feed it, so a constant input dies away.
        const double hp = 0.92 * (hp_prev_out + in - hp_prev_in);
        hp_prev_in = in;
        hp_prev_out = hp;
        // Seconds for the level to fall to 1/e, the main difference between the three cymbal
        // sounds.
        const double decay = index == 4 ? 0.045 : index == 5 ? 0.35 : 1.9;
        const double metal = std::sin(2 * kPi * 3170 * t) + std::sin(2 * kPi * 4533 * t) + std::sin(2 * kPi * 5911 * t);
        v = (0.8 * hp + 0.07 * metal) * std::exp(-t / decay);
        if (index == 6) v *= 1 - std::exp(-t / 0.003);
        break;
      }
      default: break;
    }
    out[j] = v;
  }
  // Last frames fall to silence so every hit ends cleanly.
  const std::uint32_t tail = std::min<std::uint32_t>(r.frames, static_cast<std::uint32_t>(rate * 0.002));
  // k counts back from the end, so the last frame becomes 0. At 44100 Hz the tail is 88 frames,
  // and the earliest of them is scaled by 87/88.
  for (std::uint32_t k = 0; k < tail; ++k) out[r.frames - 1 - k] *= static_cast<double>(k) / tail;
  return out;
}

// WAV fields are little-endian, so the low byte goes first; put32 sends its low half first for the
// same reason, giving 44 AC 00 00 for 44100.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}

std::vector<std::uint8_t> make_wav(std::size_t index) {
  const Recipe& r = kRecipes[index];
  const std::vector<double> mono = synthesise(index);
  const std::uint32_t data_bytes = r.frames * r.channels * 2u;
  std::vector<std::uint8_t> b;
  b.reserve(44 + data_bytes);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes, hence 36 and not the full 44-byte header.
  put32(b, 36 + data_bytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);
  put16(b, r.channels);
  put32(b, r.rate);
  // Bytes per second: 48000 * 2 channels * 2 bytes = 192000 for a click.
  put32(b, r.rate * r.channels * 2u);
  put16(b, static_cast<std::uint16_t>(r.channels * 2u));
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data_bytes);
  for (double v : mono) {
    // A value of 1.0 becomes 29490, leaving headroom. Sums beyond about 1.11 would pass the 16-bit
    // range, and the clamp keeps the integer conversion defined.
    const double scaled = std::clamp(std::round(v * 0.9 * 32767.0), -32768.0, 32767.0);
    // Every channel gets the same value, so the averaging in read_wav_mono() gives it back
    // unchanged.
    for (std::uint16_t c = 0; c < r.channels; ++c) put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  return b;
}

std::uint32_t rounded_frames(double seconds, std::uint32_t rate) {
  return static_cast<std::uint32_t>(std::round(seconds * rate));
}

}  // namespace

base::Expected<BuiltInSample, std::string> read_wav_mono(std::span<const std::uint8_t> bytes) {
  auto wav = read_wav(bytes);
  if (!wav) return base::unexpected(wav.error());
  BuiltInSample out;
  out.sample_rate = wav->sample_rate;
  const std::size_t frames = wav->frames();
  out.frames.resize(frames);
  const std::uint16_t channels = wav->channels;
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) sum += wav->samples[i * channels + c];
    out.frames[i] = sum / static_cast<float>(channels);
  }
  return out;
}

// The first call builds all the images, whichever index is asked for. The reference stays valid
// until the statics are destroyed at exit, and an index of 7 or more throws from at().
const std::vector<std::uint8_t>& built_in_wav(std::size_t index) {
  static const std::array<std::vector<std::uint8_t>, kBuiltInSampleCount> images = [] {
    std::array<std::vector<std::uint8_t>, kBuiltInSampleCount> all;
    for (std::size_t i = 0; i < kBuiltInSampleCount; ++i) all[i] = make_wav(i);
    return all;
  }();
  return images.at(index);
}

base::Expected<BuiltInSample, std::string> shape_click(BuiltInSample click) {
  const std::uint32_t rate = click.sample_rate;
  const std::size_t n = std::min<std::size_t>(click.frames.size(), rounded_frames(0.04, rate));
  click.frames.resize(n);
  // Two frames are the least the fade-out can take: it divides by b - 1, and its clamp needs n to
  // be at least 2.
  if (n < 2) return base::unexpected(std::string("click shorter than 2 frames"));
  const std::size_t a = std::clamp<std::size_t>(rounded_frames(0.003, rate), 1, n);
  // At 48000 Hz, a is 144: frame 0 is silenced and frame 143 is scaled by 143/144. The lower bound
  // of 1 avoids dividing by zero at very low rates.
  for (std::size_t j = 0; j < a; ++j) click.frames[j] *= static_cast<float>(j) / static_cast<float>(a);
  // At 48000 Hz the last 384 frames run from 383/383 down to 0. In a very short click both fades
  // overlap and their factors multiply.
  const std::size_t b = std::clamp<std::size_t>(rounded_frames(0.008, rate), 2, n);
  for (std::size_t k = 0; k < b; ++k) {
    click.frames[n - b + k] *= static_cast<float>(b - 1 - k) / static_cast<float>(b - 1);
  }
  return click;
}

std::vector<BuiltInSample> decode_samples(const std::vector<std::vector<std::uint8_t>>& images) {
  std::vector<BuiltInSample> all;
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto sample = read_wav_mono(images[i]);
    if (!sample) base::panic("bundled sample decodes: " + sample.error());
    if (i < 2) {
      sample = shape_click(std::move(*sample));
      if (!sample) base::panic("bundled sample decodes: " + sample.error());
    }
    all.push_back(std::move(*sample));
  }
  return all;
}

const std::vector<BuiltInSample>& decode_built_in_samples() {
  static const std::vector<BuiltInSample> samples = [] {
    std::vector<std::vector<std::uint8_t>> images;
    for (std::size_t i = 0; i < kBuiltInSampleCount; ++i) images.push_back(built_in_wav(i));
    return decode_samples(images);
  }();
  return samples;
}

}  // namespace chordova::engine
