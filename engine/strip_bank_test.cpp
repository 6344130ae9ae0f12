// Channel strips: tail states, the stop fade and flush, mixing, the shared
// room reverb, and a sampler playing a toned channel through its strip.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/nam/test_data.h"
#include "engine/pack_sampler.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

// Builds a chain whose cabinet is the given response: {1} passes the input through unchanged and
// {0.5} halves it, so expected output can be worked out by hand.
std::shared_ptr<ToneChain> chain_with(std::vector<float> response, float reverb_mix = 0, float reverb_size = 0,
                                      std::uint32_t rate = 48000, float eq_low = 0) {
  auto t = std::make_shared<PreparedTone>();
  t->id = "strip";
  t->cabinet = CabinetResponse{std::move(response), 0};
  t->reverb_mix = reverb_mix;
  t->reverb_size = reverb_size;
  t->eq_low = eq_low;
  auto chain = build_tone_chain(t, rate);
  EXPECT_TRUE(chain) << chain.error();
  return std::make_shared<ToneChain>(std::move(*chain));
}

// Hard left at full level, so the left bus carries exactly the strip's output.
std::array<StripLevel, kChannels> hard_left() {
  std::array<StripLevel, kChannels> levels;
  // Volume and expression at 127 give a gain of 1, and the sine of pan 0 is exactly 0.
  levels.fill({127, 127, 0});
  return levels;
}

// Must be cleared before each buffer, because render_strips adds to what the bus already holds.
struct Bus {
  std::vector<float> left = std::vector<float>(kStripFrames), right = std::vector<float>(kStripFrames);
  void clear() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  }
};

// One output buffer: `input` frames of 1.0 into strip 0 when given, then the strips.
void render(StripBank& bank, Bus& bus, std::size_t n, bool input, const std::array<StripLevel, kChannels>& levels) {
  bus.clear();
  bank.rendered_mask = 0;
  Strip& s = bank.strips[0];
  // The chain works in place, so the buffer still holds the last output. It is erased here, or
  // that output would go through the chain a second time.
  if (s.chain && s.state != StripState::idle) std::fill(s.buffer.begin(), s.buffer.end(), 0.0f);
  if (input) {
    std::fill_n(s.buffer.begin(), n, 1.0f);
    // The bit tells the strip that voices wrote into it, which restarts its tail.
    bank.rendered_mask |= 1;
  }
  testing::RealtimeScope rt;
  render_strips(bank, levels, bus.left.data(), bus.right.data(), n);
}

TEST(StripBank, FeedbackFollowsTheLargestReverbSize) {
  struct Case {
    std::vector<float> sizes;
    float feedback;
  };
  // The largest size counts: 0.9 gives 0.7 + 0.28 x 0.9 = 0.952. NaN is passed over, so 0.5 gives
  // 0.84; 2 is clamped to 1, and a negative size counts as 0.
  const Case cases[] = {
      {{0.2f, 0.9f}, 0.952f}, {{}, 0.7f}, {{std::nanf(""), 0.5f}, 0.84f}, {{2.0f}, 0.98f}, {{-1.0f}, 0.7f},
  };
  for (const Case& c : cases) {
    std::vector<ChannelChain> chains;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      chains.emplace_back(static_cast<std::uint32_t>(i), chain_with({1.0f}, 0.5f, c.sizes[i], 44100));
    }
    const StripBank bank = build_strips(std::move(chains), 44100);
    EXPECT_NEAR(bank.feedback, c.feedback, 1e-6);
    // The right side's longest comb is 1617 + 23 frames at 44.1 kHz.
    EXPECT_EQ(bank.reverb_tail,
              static_cast<std::uint64_t>(std::ceil(-std::log(1000.0) / std::log(static_cast<double>(bank.feedback)) * 1640)));
  }
}

TEST(StripBank, PlacesChainsByChannel) {
  auto a = chain_with({1.0f}), b = chain_with({0.5f}), c = chain_with({0.25f});
  // Channel 64 is one past the last strip and is dropped, while the second pair for channel 3
  // replaces the first.
  const StripBank bank = build_strips({{3, a}, {64, b}, {3, c}}, 48000);
  EXPECT_EQ(bank.strips[3].chain, c);
  EXPECT_EQ(bank.strips[3].buffer.size(), kStripFrames);
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (ch != 3) EXPECT_TRUE(bank.strips[ch].buffer.empty()) << ch;
  }
  const RoomReverb r = room_reverb_new(23, 48000);
  EXPECT_EQ(r.combs[7].line.size(), 1785u);  // round(1640 x 48000 / 44100)
  EXPECT_EQ(r.all_passes[3].line.size(), 270u);
}

TEST(StripBank, AStripIdlesAfterItsTailAndThenCostsNothing) {
  StripBank bank = build_strips({{0, chain_with(std::vector<float>(100, 0.01f))}}, 48000);
  const std::uint64_t tail = bank.strips[0].chain->tail;
  // A tenth of a second at 48 kHz, the response's 100 frames and 512 more: 5412 in all.
  EXPECT_EQ(tail, 4800u + 100 + 512);
  const auto levels = hard_left();
  Bus bus;
  strip_voice_started(bank, 0);
  render(bank, bus, 512, true, levels);
  // A buffer with input leaves the tail full, so the countdown starts with the next one.
  EXPECT_EQ(bank.strips[0].value, tail);
  std::size_t buffers = 0;
  while (bank.strips[0].state == StripState::sounding && buffers < 1000) {
    render(bank, bus, 512, false, levels);
    ++buffers;
  }
  // Rounded up: 5412 frames need eleven buffers of 512, the last only partly used.
  EXPECT_EQ(buffers, (tail + 511) / 512);
  EXPECT_EQ(bank.strips[0].state, StripState::idle);
  // Idle: what lies in its buffer is neither processed nor mixed.
  std::fill(bank.strips[0].buffer.begin(), bank.strips[0].buffer.end(), 1.0f);
  render(bank, bus, 512, false, levels);
  EXPECT_EQ(*std::max_element(bus.left.begin(), bus.left.end()), 0.0f);
}

TEST(StripBank, AStopFadesOverFourMsThenFlushesSilently) {
  // With no reverb mix, the bus carries the strip alone, and the low shelf gives the filters a
  // state that can be seen to be cleared.
  StripBank bank = build_strips({{0, chain_with({1.0f}, 0, 0, 48000, 6)}}, 48000);
  const auto levels = hard_left();
  Bus bus;
  strip_voice_started(bank, 0);
  for (int i = 0; i < 20; ++i) render(bank, bus, 512, true, levels);  // the shelf settles at +6 dB
  const float level = bus.left[511];
  EXPECT_NEAR(level, std::pow(10.0f, 6.0f / 20), 1e-3);

  const std::uint64_t offset = 100, fade = 192;  // 4 ms at 48 kHz
  strip_release_all(bank, offset);
  EXPECT_EQ(bank.strips[0].state, StripState::fading);
  // The input goes on at full level, so any drop in the output is the fade's doing.
  render(bank, bus, 512, true, levels);
  for (std::size_t j = 0; j < 512; ++j) {
    const double k = static_cast<double>(j) - static_cast<double>(offset);
    // Full level up to frame 100, half at 196, and nothing from 292 on.
    const double want = j < offset ? 1.0 : std::max(0.0, static_cast<double>(fade) - k) / static_cast<double>(fade);
    ASSERT_NEAR(bus.left[j], want * level, 2e-3) << j;
  }
  // The fade ended inside the buffer: flushing, the filters cleared.
  EXPECT_EQ(bank.strips[0].state, StripState::flushing);
  const ToneChain& chain = *bank.strips[0].chain;
  for (const Biquad& q : chain.eq) EXPECT_EQ(q.s1 + q.s2, 0.0);

  // Flushing runs the chain for its tail without mixing it, then idles.
  std::size_t buffers = 0;
  while (bank.strips[0].state == StripState::flushing && buffers < 1000) {
    // Input is still written, to show that a flushing strip takes it in without letting it reach
    // the bus.
    render(bank, bus, 512, true, levels);
    EXPECT_EQ(*std::max_element(bus.left.begin(), bus.left.end()), 0.0f);
    ++buffers;
  }
  // The flush lasts one full tail, here 4800 + 1 + 512 = 5313 frames, or eleven buffers.
  EXPECT_EQ(buffers, (chain.tail + 511) / 512);
  EXPECT_EQ(bank.strips[0].state, StripState::idle);
}

TEST(StripBank, ARunningFadeIsOnlyShortened) {
  StripBank bank = build_strips({{0, chain_with({1.0f})}, {1, chain_with({1.0f})}}, 48000);
  strip_voice_started(bank, 0);
  strip_release_channel(bank, 0, 10);
  // Stands for a fade that has already run most of its 192 frames. The later release would ask for
  // 192 again from frame 300, but the smaller count and the first start must stay.
  bank.strips[0].value = 50;
  strip_release_channel(bank, 0, 300);
  EXPECT_EQ(bank.strips[0].value, 50u);
  EXPECT_EQ(bank.strips[0].fade_start, 10u);
  strip_release_channel(bank, 1, 0);  // idle stays idle
  EXPECT_EQ(bank.strips[1].state, StripState::idle);
}

TEST(StripBank, MixesWithLevelPanRampAndFeedsTheReverb) {
  StripBank bank = build_strips({{0, chain_with({1.0f}, 0.5f, 0.5f)}}, 48000);
  std::array<StripLevel, kChannels> levels;
  levels.fill({100, 127, 64});
  // Rises from silence to full level over the buffer, reaching (j + 1) / 512 at frame j, so a ramp
  // applied one frame early or late would show.
  bank.strips[0].ramp = {0.0f, 1.0f, 1.0f / 512, 512};
  Bus bus;
  strip_voice_started(bank, 0);
  render(bank, bus, 512, true, levels);
  // Expression is at 127 and drops out, leaving the square of 100/127, about 0.62.
  const double l = std::pow(100.0 / 127, 2);
  const double angle = 64 / 127.0 * std::numbers::pi / 2;
  for (const std::size_t j : {0u, 255u, 511u}) {
    const double ramp = (j + 1) / 512.0;
    EXPECT_NEAR(bus.left[j], l * std::cos(angle) * ramp, 1e-5) << j;
    EXPECT_NEAR(bus.right[j], l * std::sin(angle) * ramp, 1e-5) << j;
  }
  EXPECT_EQ(bank.reverb_mask, 1u);
  // The buffer fed the reverb, which set the countdown to the full tail before its own 512 frames
  // were taken off.
  EXPECT_EQ(bank.reverb_countdown, bank.reverb_tail - 512);
}

// Renders with a constant feed into the reverb (or none) and answers the
// largest reverb output on the right bus.
float reverb_peak(StripBank& bank, Bus& bus, bool input, std::size_t buffers) {
  static const auto levels = [] {
    std::array<StripLevel, kChannels> l;
    l.fill({127, 127, 0});
    return l;
  }();
  float peak = 0;
  for (std::size_t i = 0; i < buffers; ++i) {
    // Starting a voice each time brings the strip back to sounding after a stop; a strip left
    // flushing would not be mixed and would feed nothing.
    if (input) strip_voice_started(bank, 0);
    render(bank, bus, 1024, input, levels);
    for (float v : bus.right) peak = std::max(peak, std::abs(v));  // hard left: right is only reverb
  }
  return peak;
}

TEST(StripBank, ReverbFadesOnStopAndSoundsAgainAfterwards) {
  StripBank bank = build_strips({{0, chain_with({1.0f}, 1.0f, 0.5f)}}, 48000);
  Bus bus;
  EXPECT_GT(reverb_peak(bank, bus, true, 8), 0.0f);
  strip_release_all(bank, 0);
  // Four milliseconds at 48 kHz.
  EXPECT_EQ(bank.reverb_fade.length, 192u);
  // One buffer of 1024 frames is longer than the fade of 192, so the fade both runs out and clears
  // the reverb within it.
  reverb_peak(bank, bus, false, 1);
  // Faded out: silent from here on while nothing feeds it.
  EXPECT_EQ(reverb_peak(bank, bus, false, 4), 0.0f);
  // A strip that feeds it again is heard through it again.
  EXPECT_GT(reverb_peak(bank, bus, true, 4), 0.0f);
  // The finished fade must be reset, or it would silence the new sound as well.
  EXPECT_FALSE(bank.reverb_fade.set());
}

TEST(StripBank, ReverbStopsAfterItsCountdown) {
  // Size 0 gives the lowest feedback, 0.7, and the low rate gives short lines, which keeps the
  // tail to a few buffers.
  StripBank bank = build_strips({{0, chain_with({1.0f}, 1.0f, 0.0f, 8000)}}, 8000);
  Bus bus;
  reverb_peak(bank, bus, true, 2);
  EXPECT_EQ(bank.reverb_countdown, bank.reverb_tail - 1024);
  std::size_t buffers = 0;
  while (bank.reverb_countdown > 0 && buffers < 10000) {
    reverb_peak(bank, bus, false, 1);
    ++buffers;
  }
  // The convolver's rounding may feed the reverb a little in the first buffer
  // after the input stopped.
  EXPECT_LE(buffers, (bank.reverb_tail + 1023) / 1024);
  // With the countdown at zero no channel counts as feeding the reverb any more, and the lines
  // hold exact zeros rather than a faint remainder.
  EXPECT_EQ(bank.reverb_mask, 0u);
  for (const auto& c : bank.right.combs) EXPECT_EQ(*std::max_element(c.line.begin(), c.line.end()), 0.0f);
}

// The sampler with a toned channel: its voices reach the bus through the
// strip, and a rate change builds the chains again.
struct ToneFixture {
  std::unique_ptr<PackSampler> sampler;
  std::vector<float> left = std::vector<float>(4096), right = std::vector<float>(4096);

  // The instrument is one second of a 220 Hz sine in a single region centred on note 60, the note
  // that play starts, so it sounds at its recorded pitch.
  ToneFixture(std::vector<ChannelChain> chains, std::uint32_t rate) {
    packs::LoadedInstrument inst;
    std::vector<std::int16_t> frames(rate);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      frames[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * i / rate));
    }
    inst.samples.push_back(packs::LoadedSample{std::move(frames), rate});
    packs::LoadedRegion r;
    r.sample = 0;
    r.pitch_keycenter = 60;
    inst.regions.push_back(r);
    std::vector<std::shared_ptr<const packs::LoadedInstrument>> list{
        std::make_shared<const packs::LoadedInstrument>(std::move(inst))};
    sampler = sampler_new(std::move(list), std::move(chains), rate);
    sampler->set_channel_instrument(0, true, 0);
  }

  std::vector<float> play(std::size_t buffers, std::size_t n) {
    std::vector<float> out;
    // Reserved before the guard starts, so that collecting the output does not allocate inside it.
    out.reserve(buffers * n);
    testing::reset_rt_violations();
    {
      testing::RealtimeScope rt;
      VoiceStart v;
      v.note = 60;
      sampler->note_on(v, 100, false);
      for (std::size_t b = 0; b < buffers; ++b) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        sampler->begin_block();
        // The voices are rendered in two parts, as when an event splits a buffer, but the strips
        // run once over the whole. Both parts must therefore land at their own place in the
        // strip's buffer.
        sampler->render_voices(left.data(), right.data(), 0, n / 2, SongClock{});
        sampler->render_voices(left.data(), right.data(), n / 2, n - n / 2, SongClock{});
        sampler->render_strips(left.data(), right.data(), n);
        out.insert(out.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    EXPECT_TRUE(testing::rt_clean());
    return out;
  }
};

TEST(SamplerStrips, AToneChannelPlaysThroughItsChain) {
  // Without a chain the voices go straight to the bus, which gives the reference for the strip's
  // output.
  ToneFixture dry({}, 48000);
  ToneFixture toned({{0, chain_with({0.5f})}}, 48000);
  const std::vector<float> a = dry.play(8, 480);
  const std::vector<float> b = toned.play(8, 480);
  ASSERT_EQ(a.size(), b.size());
  double peak = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Comparing frame by frame shows that the strip applies the same channel gains as the direct
    // path and adds no delay.
    ASSERT_NEAR(b[i], 0.5f * a[i], 1e-5) << i;
    peak = std::max(peak, static_cast<double>(std::abs(a[i])));
  }
  // Two silent outputs would also match, so the reference must be heard.
  EXPECT_GT(peak, 0.01);
  EXPECT_EQ(toned.sampler->strips().strips[0].state, StripState::sounding);
  EXPECT_EQ(toned.sampler->strips().rendered_mask, 1u);
}

TEST(SamplerStrips, ARateChangeBuildsTheChainsAgain) {
  auto t = std::make_shared<PreparedTone>();
  // Ten milliseconds at 48 kHz. At 44.1 kHz the same response takes 441 frames, and the tail
  // becomes 4410 + 441 + 512 = 5363.
  t->cabinet = CabinetResponse{std::vector<float>(480, 0.01f), 48000};
  auto chain = build_tone_chain(t, 48000);
  ASSERT_TRUE(chain);
  ToneFixture f({{0, std::make_shared<ToneChain>(std::move(*chain))}}, 48000);
  f.sampler->set_sample_rate(44100);
  const Strip& s = f.sampler->strips().strips[0];
  ASSERT_TRUE(s.chain);
  EXPECT_EQ(s.chain->rate, 44100u);
  // The chain is new but shares the same tone, which is what it was rebuilt from.
  EXPECT_EQ(s.chain->tone, t);
  EXPECT_EQ(s.chain->cabinet->response_length(), 441u);
  EXPECT_EQ(s.chain->tail, 4410u + 441 + 512);
  EXPECT_EQ(f.sampler->strips().rate, 44100u);
}

using nam::testing::reference_model;

TEST(SamplerStrips, A48kHzModelOnA44100HzOutputAllocatesNothing) {
  auto t = std::make_shared<PreparedTone>();
  t->amp_model = reference_model("wavenet_small.nam");
  t->cabinet = CabinetResponse{std::vector<float>(4800, 0.001f), 48000};
  t->reverb_mix = 0.3f;
  auto chain = build_tone_chain(t, 44100);
  ASSERT_TRUE(chain) << chain.error();
  // Makes sure the resampling path is really in use; without it the run below would not test what
  // the name says.
  ASSERT_TRUE(chain->amp_model && chain->amp_model->resampling);
  ToneFixture f({{0, std::make_shared<ToneChain>(std::move(*chain))}}, 44100);
  // One second in buffers of 441, an odd length that the fixture splits into 220 and 221 frames,
  // so the model is fed blocks that are not a power of two.
  const std::vector<float> out = f.play(100, 441);  // the fixture checks the guard
  double energy = 0;
  for (float v : out) {
    // A single NaN or infinity would spoil the sum, so each frame is checked before it is added.
    ASSERT_TRUE(std::isfinite(v));
    energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace chordova::engine
