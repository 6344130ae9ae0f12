/*
 * Plays a synthesised plucked string through a tone chain and writes it as a stereo WAV, calling
 * the sampler directly instead of going through an output device. The tone gets a made cabinet
 * response, the gains and reverb from the options and, if one is given, an amp model read from a
 * file. Its chain sits on channel 0 of the sampler. In each block the voices are rendered in
 * pieces between plucks, then the strips run once over the whole block, and the result is
 * interleaved and written.
 */
#include "tools/render/render_tone.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "engine/pack_sampler.h"
#include "platform/audio/wav_file.h"

namespace chordova::render {

namespace {

// The rate of the made string and cabinet; the render has its own rate in the options.
constexpr std::uint32_t kSampleRate = 48000;

// A plucked string: two seconds of a decaying, softening harmonic series.
packs::LoadedSample pluck_sample() {
  std::vector<std::int16_t> frames(2 * kSampleRate);
  const double f0 = 110.0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      // Higher harmonics start weaker and die sooner: the first decays at 2.3 per second, the
      // twelfth at 11.1.
      v += std::sin(2 * std::numbers::pi * f0 * h * t) / h * std::exp(-t * (1.5 + 0.8 * h));
    }
    frames[i] = static_cast<std::int16_t>(std::clamp(v * 0.4, -1.0, 1.0) * 32767);
  }
  return {std::move(frames), kSampleRate};
}

std::shared_ptr<const packs::LoadedInstrument> pluck_instrument() {
  auto inst = std::make_shared<packs::LoadedInstrument>();
  inst->samples.push_back(pluck_sample());
  packs::LoadedRegion r;
  r.sample = 0;
  // Key 45 is 110 Hz, the f0 of the sample. The two must change together or the notes play out of
  // tune.
  r.pitch_keycenter = 45;
  r.release = 0.2f;
  inst->regions.push_back(r);
  return inst;
}

base::Expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::unexpected("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::vector<float> made_cabinet() {
  std::vector<float> h(kSampleRate / 10);
  // A fixed seed gives the same response on each run, so renders can be compared.
  unsigned seed = 12345;
  float low = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The remainder is 0 to 2000, so white runs from -1 to 1. The shift leaves 23 bits, which
    // keeps the int from being negative.
    const float white = static_cast<float>(static_cast<int>(seed >> 9) % 2001 - 1000) / 1000.0f;
    low += 0.2f * (white - low);
    // The noise decays with a time constant of 576 samples; after the full 4800 it is down to
    // about 0.00024 of its start, so the cut at the end is not heard as a step.
    h[i] = low * std::exp(-static_cast<float>(i) / (0.012f * kSampleRate)) * 0.3f;
  }
  // The direct sound, on top of the noise tail.
  h[0] += 0.5f;
  return h;
}

base::Expected<RenderReport, std::string> render_tone(const ToneRenderOptions& options,
                                                      const std::filesystem::path& wav) {
  auto tone = std::make_shared<engine::PreparedTone>();
  tone->id = "render";
  tone->cabinet = engine::CabinetResponse{made_cabinet(), kSampleRate};
  tone->input_db = options.input_db;
  tone->output_db = options.output_db;
  tone->reverb_mix = options.reverb_mix;
  tone->reverb_size = options.reverb_size;
  if (options.model) {
    auto text = read_text(*options.model);
    if (!text) return base::unexpected(text.error());
    tone->amp_model = std::move(*text);
  }
  const std::uint32_t rate = options.sample_rate;
  auto chain = engine::build_tone_chain(tone, rate);
  if (!chain) return base::unexpected(chain.error());
  std::vector<engine::ChannelChain> chains;
  chains.emplace_back(0, std::make_shared<engine::ToneChain>(std::move(*chain)));
  auto sampler = engine::sampler_new({pluck_instrument()}, std::move(chains), rate);
  sampler->set_channel_instrument(0, true, 0);

  auto writer = platform::audio::WavWriter::create(
      wav, rate, 2, options.pcm16 ? platform::audio::WavEncoding::Pcm16 : platform::audio::WavEncoding::Float32);
  if (!writer) return base::unexpected(writer.error());

  const auto total = static_cast<std::uint64_t>(options.seconds * rate);
  // At least 1, since a block of 0 frames would leave the loop below without progress.
  const std::size_t n = std::clamp<std::size_t>(options.buffer_frames, 1, engine::kStripFrames);
  const std::uint64_t every = rate / 2;  // a pluck each half second, up and down a minor pentatonic
  const std::uint8_t notes[] = {45, 48, 50, 52, 55, 57, 55, 52, 50, 48};
  std::vector<float> left(n), right(n), frames(2 * n);
  std::uint64_t done = 0, next_pluck = 0;
  std::size_t pluck = 0;
  const auto began = std::chrono::steady_clock::now();
  while (done < total) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - done));
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    sampler->begin_block();
    std::size_t at = 0;
    // Splits the block so that a pluck starts on its exact frame. At 48 kHz with blocks of 256,
    // the pluck at frame 24000 is 192 frames into the block from 23808: 192 frames are rendered,
    // the note starts, and the other 64 follow.
    while (next_pluck < done + len) {
      const auto offset = static_cast<std::size_t>(next_pluck - done);
      sampler->render_voices(left.data(), right.data(), at, offset - at, {});
      at = offset;
      // No new pluck starts in the last second, which leaves the string time to ring out.
      if (next_pluck + rate < total) {
        engine::VoiceStart v;
        v.note = notes[pluck % std::size(notes)];
        v.pluck_id = static_cast<std::int32_t>(pluck);
        // Releases the pluck before this one. On the first pass the id is -1, which no pluck has.
        sampler->note_off(0, static_cast<std::int32_t>(pluck) - 1, nullptr);
        sampler->note_on(v, 100, pluck % 2 == 1);
        ++pluck;
      }
      next_pluck += every;
    }
    sampler->render_voices(left.data(), right.data(), at, len - at, {});
    sampler->render_strips(left.data(), right.data(), len);
    for (std::size_t j = 0; j < len; ++j) {
      frames[2 * j] = left[j];
      frames[2 * j + 1] = right[j];
    }
    if (auto w = writer->write({frames.data(), 2 * len}); !w) return base::unexpected(w.error());
    done += len;
  }
  if (auto f = writer->finish(); !f) return base::unexpected(f.error());
  RenderReport report;
  report.frames = total;
  report.audio_seconds = static_cast<double>(total) / rate;
  // The time covers writing and finishing the file as well as the sound, but not building the tone
  // chain.
  report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  report.realtime_factor = report.wall_seconds > 0 ? report.audio_seconds / report.wall_seconds : 0;
  return report;
}

}  // namespace chordova::render
