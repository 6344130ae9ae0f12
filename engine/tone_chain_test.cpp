// The tone chain's pieces: the partitioned convolver against direct
// convolution, the cabinet's rate conversion, the equaliser's bands, the
// amp model's resampling path and its delay, and the build's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/nam/test_data.h"
#include "engine/tone_chain.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

// The reference the fast path is measured against: the plain sum, gathered in double so that its
// own rounding stays small. Output past the input's length is dropped, as a streaming convolver
// would not have delivered it yet.
std::vector<float> direct_convolution(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double sum = 0;
    // Stopping at k == n treats everything before the first frame as silence and keeps the
    // unsigned n - k from wrapping.
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) sum += static_cast<double>(h[k]) * x[n - k];
    y[n] = static_cast<float>(sum);
  }
  return y;
}

// The same seed gives the same samples on each run, so a failing comparison can be repeated.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> v(n);
  unsigned s = seed;
  for (float& f : v) {
    s = s * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which fit an int without a sign; the remainder minus 1000 lies in
    // -1000 to 1000, so samples lie in -1 to 1 in steps of 0.001.
    f = static_cast<float>(static_cast<int>(s >> 8) % 2001 - 1000) / 1000.0f;
  }
  return v;
}

// Runs the buffer through `step` in calls of the given sizes, in turn.
template <class Step>
void in_calls(std::vector<float>& x, const std::vector<std::size_t>& sizes, Step step) {
  // The sizes repeat until the buffer is used up, and the last call is cut to what is left: 1000
  // frames with {512, 7, 64} run as 512, 7, 64 and 417. The list must not be empty, and it needs a
  // size above 0 for the loop to end.
  std::size_t done = 0, k = 0;
  while (done < x.size()) {
    const std::size_t n = std::min(sizes[k++ % sizes.size()], x.size() - done);
    step(std::span<float>(x.data() + done, n));
    done += n;
  }
}

// A rate of 0 makes the build take the response as already being at the engine rate, so it is used
// unconverted.
std::shared_ptr<PreparedTone> cabinet_tone(std::vector<float> response, std::uint32_t rate = 0) {
  auto t = std::make_shared<PreparedTone>();
  t->id = "test";
  t->cabinet = CabinetResponse{std::move(response), rate};
  return t;
}

// The largest absolute difference over the length of a; b must be at least as long.
float max_error(const std::vector<float>& a, const std::vector<float>& b) {
  float e = 0;
  for (std::size_t i = 0; i < a.size(); ++i) e = std::max(e, std::abs(a[i] - b[i]));
  return e;
}

TEST(PartitionedConvolver, EqualsDirectConvolutionForAnyCallSizes) {
  struct Case {
    std::size_t response;
    std::vector<std::size_t> calls;
  };
  // Response lengths sit just below, on and just above multiples of 64, and the calls both match
  // and straddle that size, so that partly filled blocks and calls spanning several blocks are
  // met.
  const Case cases[] = {
      {1, {64}},          {63, {1}},   {64, {64}}, {65, {37, 100, 3}},
      {300, {512, 7, 64}}, {1000, {4096}}, {129, {63, 65, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<float> h = noise(c.response, 7 + static_cast<unsigned>(c.response));
    std::vector<float> x = noise(6000, 3);
    const std::vector<float> want = direct_convolution(x, h);
    auto conv = PartitionedConvolver::make(h);
    ASSERT_TRUE(conv) << conv.error();
    // Rounded up to whole partitions of 64: 64 samples need one, 65 need two and 129 need three.
    EXPECT_EQ(conv->partitions(), (c.response + 63) / 64);
    testing::reset_rt_violations();
    {
      // Covers the processing alone; making the convolver and the reference happens outside, where
      // allocating is allowed.
      testing::RealtimeScope rt;
      in_calls(x, c.calls, [&](std::span<float> b) { conv->process(b, b); });
    }
    EXPECT_TRUE(testing::rt_clean());
    EXPECT_LT(max_error(x, want), 2e-4f) << "response " << c.response << ", first call " << c.calls[0];
  }
}

TEST(PartitionedConvolver, ClearForgetsTheInputAndRefusesBadResponses) {
  auto conv = PartitionedConvolver::make(noise(200, 1));
  ASSERT_TRUE(conv);
  std::vector<float> loud = noise(1000, 2);
  conv->process(loud, loud);
  conv->clear();
  std::vector<float> silence(500, 0.0f);
  conv->process(silence, silence);
  // Compared with exactly 0: after clear() not even a rounding residue of the loud input may
  // remain in the output.
  EXPECT_EQ(max_error(silence, std::vector<float>(500, 0.0f)), 0.0f);

  EXPECT_EQ(PartitionedConvolver::make({}).error(), "no impulse response");
  const std::vector<float> nan{1.0f, std::nanf("")};
  EXPECT_EQ(PartitionedConvolver::make(nan).error(), "the impulse response holds a sample that is not a number");
}

TEST(ToneChain, CabinetOnlyChainEqualsDirectConvolution) {
  struct Case {
    std::uint32_t cabinet_rate, engine_rate;
  };
  // In turn: no stated cabinet rate, equal rates, a response that gets longer at the lower cabinet
  // rate or shorter at the higher one. The first two must leave the response as it is.
  for (const Case c : {Case{0, 48000}, Case{48000, 48000}, Case{48000, 44100}, Case{44100, 96000}}) {
    const std::vector<float> h = noise(700, 11);
    auto chain = build_tone_chain(cabinet_tone(h, c.cabinet_rate), c.engine_rate);
    ASSERT_TRUE(chain) << chain.error();
    // Repeats the build's own choice of when to convert, so the reference uses the same response
    // as the chain. The comparison also relies on a default tone having neutral gains and EQ.
    const std::vector<float> at_rate =
        c.cabinet_rate == 0 || c.cabinet_rate == c.engine_rate
            ? h
            : resample_response(h, static_cast<double>(c.cabinet_rate) / c.engine_rate);
    std::vector<float> x = noise(9000, 5);
    const std::vector<float> want = direct_convolution(x, at_rate);
    in_calls(x, {256, 1000, 31}, [&](std::span<float> b) { process_tone_chain(*chain, b); });
    EXPECT_LT(max_error(x, want), 1e-3f) << c.cabinet_rate << " Hz on " << c.engine_rate << " Hz";
    EXPECT_EQ(chain->tail, static_cast<std::uint64_t>(0.1 * c.engine_rate) + at_rate.size() + 512);
  }
}

TEST(ToneChain, CabinetAtAnotherRateIsShortenedAndScaled) {
  // 480 frames at 48 kHz become 441 at 44.1 kHz, each scaled by 48000/44100.
  const std::vector<float> ones(480, 1.0f);
  const std::vector<float> r = resample_response(ones, 48000.0 / 44100.0);
  ASSERT_EQ(r.size(), 441u);
  EXPECT_NEAR(r[0], 48000.0 / 44100.0, 1e-6);
  EXPECT_NEAR(r[200], 48000.0 / 44100.0, 1e-6);
  // Shortening alone would lower the sum to 441; the scale of 48000/44100 brings it back to 480,
  // which keeps the response's gain at 0 Hz.
  double sum = 0;
  for (float v : r) sum += v;
  EXPECT_NEAR(sum, 480.0, 1.5);
  // Linear interpolation between frames, 0 past the end.
  const std::vector<float> ramp{0.0f, 1.0f, 2.0f, 3.0f};
  const std::vector<float> half = resample_response(ramp, 0.5);
  ASSERT_EQ(half.size(), 8u);
  EXPECT_FLOAT_EQ(half[1], 0.25f);
  // Output 7 sits at position 3.5, halfway between the last frame, 3, and the 0 after it: 1.5,
  // then scaled by 0.5 to 0.75.
  EXPECT_FLOAT_EQ(half[7], (3.0f + (0.0f - 3.0f) * 0.5f) * 0.5f);
}

// Measures gain as an energy ratio between output and input. It runs the chain and so leaves its
// filter states filled; callers here build a fresh chain for each reading.
double sine_gain_db(ToneChain& chain, double f, double rate) {
  const auto n = static_cast<std::size_t>(rate);  // one second
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * f * i / rate));
  const std::vector<float> in = x;
  in_calls(x, {512}, [&](std::span<float> b) { process_tone_chain(chain, b); });
  double e_in = 0, e_out = 0;
  // The first half second is skipped so that the filters' onset does not count. With a whole
  // number of Hz, the remaining half second holds whole half-periods, so the energy does not
  // depend on where the sine is cut.
  for (std::size_t i = n / 2; i < n; ++i) {
    e_in += static_cast<double>(in[i]) * in[i];
    e_out += static_cast<double>(x[i]) * x[i];
  }
  return 10 * std::log10(e_out / e_in);
}

TEST(ToneChain, EqSectionsLiftTheirOwnBands) {
  // A shelf reaches half its gain at its corner; the peak its whole gain.
  struct Case {
    float low, mid, high;
    double f, want_db, tolerance;
  };
  // Bands are probed at their own frequency and at a neighbour's, which shows both the lift and
  // how little leaks. The cut of -12 dB must read -6 at its corner, and the row of zeros must be
  // transparent.
  const Case cases[] = {
      {6, 0, 0, 120, 3.0, 0.05},   {6, 0, 0, 25, 5.9, 0.15},   {6, 0, 0, 800, 0.1, 0.15},
      {6, 0, 0, 4000, 0.0, 0.02},  {0, 6, 0, 800, 6.0, 0.05},  {0, 6, 0, 120, 0.2, 0.2},
      {0, 0, 6, 4000, 3.0, 0.05},  {0, 0, 6, 800, 0.1, 0.15},  {0, 0, -12, 4000, -6.0, 0.05},
      {0, 0, 0, 1000, 0.0, 0.001},
  };
  for (const Case& c : cases) {
    auto t = std::make_shared<PreparedTone>();
    t->eq_low = c.low;
    t->eq_mid = c.mid;
    t->eq_high = c.high;
    auto chain = build_tone_chain(t, 48000);
    ASSERT_TRUE(chain);
    EXPECT_NEAR(sine_gain_db(*chain, c.f, 48000), c.want_db, c.tolerance)
        << "eq " << c.low << "/" << c.mid << "/" << c.high << " at " << c.f << " Hz";
  }
  // The sections' frequencies are held below 0.45 of the rate.
  auto t = std::make_shared<PreparedTone>();
  t->eq_high = 6;
  auto low_rate = build_tone_chain(t, 8000);
  ASSERT_TRUE(low_rate);
  // 4000 Hz is half of this rate, so the corner is moved to 0.45 * 8000 = 3600 Hz, where a 6 dB
  // shelf must show half its gain. This reads the coefficients directly, with no audio run.
  EXPECT_NEAR(20 * std::log10(low_rate->eq[2].gain_at(3600, 8000)), 3.0, 0.01);
}

TEST(ToneChain, InputAndOutputGainsMultiply) {
  auto t = std::make_shared<PreparedTone>();
  t->input_db = 6;
  t->output_db = -12;
  auto chain = build_tone_chain(t, 44100);
  ASSERT_TRUE(chain);
  std::vector<float> x(100, 0.5f);
  process_tone_chain(*chain, x);
  // The decibels add up to 6 - 12 = -6, so 0.5 becomes about 0.2506.
  EXPECT_NEAR(x[99], 0.5 * std::pow(10.0, -6.0 / 20), 1e-5);
}

TEST(ToneChain, RefusesBadTones) {
  struct Case {
    std::shared_ptr<PreparedTone> tone;
    std::string want;
    bool whole;  // else the start of the text, followed by the shim's reason
  };
  auto model = std::make_shared<PreparedTone>();
  model->amp_model = std::string("not a model");
  // Infinity is refused with the same text as NaN. For the model only the prefix is fixed here, as
  // the reason after it comes from the loader.
  const Case cases[] = {
      {cabinet_tone({}), "Cabinet: no impulse response", true},
      {cabinet_tone({0.5f, std::numeric_limits<float>::infinity()}),
       "Cabinet: the impulse response holds a sample that is not a number", true},
      {model, "Amp model: ", false},
  };
  for (const Case& c : cases) {
    auto chain = build_tone_chain(c.tone, 48000);
    ASSERT_FALSE(chain);
    if (c.whole) {
      EXPECT_EQ(chain.error(), c.want);
    } else {
      EXPECT_EQ(chain.error().rfind(c.want, 0), 0u) << chain.error();
      // Longer than the prefix means that a reason was really passed on.
      EXPECT_GT(chain.error().size(), c.want.size());
    }
  }
}

TEST(ToneChain, LoudnessGainNormalisesToMinus18Db) {
  struct Case {
    bool stated;
    double loudness, want_db;
  };
  // The gain in dB is -18 minus the loudness: -10 gives -8 and -30 gives +12. A loudness of 150
  // would give -168 but yields 0 dB, as do an unstated value and NaN.
  for (const Case c : {Case{true, -10, -8}, Case{true, -18, 0}, Case{true, -30, 12}, Case{true, 150, 0},
                       Case{true, -100, 82}, Case{false, -10, 0}, Case{true, std::nan(""), 0}}) {
    EXPECT_NEAR(20 * std::log10(loudness_gain(c.stated, c.loudness)), c.want_db, 1e-4) << c.loudness;
  }
}

// The resampling path with the model left out: what goes in comes out,
// delay() frames later (within 256), without gaps, and nothing is allocated
// on the way.
TEST(ModelResampler, PassesTheSignalLateByItsStatedDelay) {
  struct Case {
    std::uint32_t engine, model;
  };
  // Pairs go up and down in rate, by simple ratios such as 2 to 1 and by awkward ones such as 147
  // to 160.
  for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{88200, 48000}, Case{96000, 48000},
                       Case{44100, 96000}, Case{192000, 48000}, Case{22050, 48000}}) {
    auto r = ModelResampler::make(c.engine, c.model, nullptr);
    ASSERT_TRUE(r) << r.error();
    const std::size_t delay = r->delay();
    EXPECT_LE(delay, kMostModelDelay) << c.engine << " -> " << c.model;
    const std::size_t at = 3000, n = 4 * c.engine;
    std::vector<float> x(n, 0.0f);
    x[at] = 1.0f;
    // A quiet 441 Hz tone after the click, to show that no frame goes missing.
    const std::size_t tone_from = at + 20000;
    for (std::size_t i = tone_from; i < n; ++i) {
      x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 441 * static_cast<double>(i) / c.engine));
    }
    const std::vector<float> in = x;
    // Built before the real-time scope opens: a braced list passed inside it would construct a
    // vector there, which allocates.
    const std::vector<std::size_t> calls{512, 100, 4096, 1};
    testing::reset_rt_violations();
    {
      testing::RealtimeScope rt;
      in_calls(x, calls, [&](std::span<float> b) { r->process(nullptr, b); });
    }
    EXPECT_TRUE(testing::rt_clean()) << c.engine << " -> " << c.model;
    // The search ends where the tone starts in the input, so the tone cannot be taken for the
    // click.
    std::size_t peak = 0;
    for (std::size_t i = 0; i < tone_from; ++i) {
      if (std::abs(x[i]) > std::abs(x[peak])) peak = i;
    }
    EXPECT_EQ(peak, at + delay) << c.engine << " -> " << c.model;
    // Nothing of the click comes out before its chunk has been gathered.
    for (std::size_t i = 0; i < at + r->least_run() - 1; ++i) ASSERT_EQ(x[i], 0.0f) << i << ", " << c.engine;
    // Every 256-frame window of the delayed tone keeps its level.
    for (std::size_t w = tone_from + delay + 2048; w + 256 <= n; w += 256) {
      double e_in = 0, e_out = 0;
      for (std::size_t i = w; i < w + 256; ++i) {
        // Compared with the same stretch of input, shifted by the delay. A window holds no whole
        // number of periods, but input and output are cut at the same phase, so the ratio still
        // comes to 0 dB.
        e_in += static_cast<double>(in[i - delay]) * in[i - delay];
        e_out += static_cast<double>(x[i]) * x[i];
      }
      ASSERT_NEAR(10 * std::log10(e_out / e_in), 0.0, 0.05) << "window at " << w << ", " << c.engine;
    }
  }
}

// With a model that has a memory, the path's output does not depend on how
// the frames come in buffers: whether the model runs on every small buffer's
// worth or on a whole long buffer, no frame is lost, run twice or run late.
TEST(ModelResampler, BuffersOfAnySizeGiveTheSameSound) {
  const std::string text = nam::testing::reference_model("wavenet_small.nam");
  for (const std::uint32_t rate : {44100u, 88200u, 96000u}) {
    const std::vector<float> in = noise(3 * rate / 2, 5);
    std::vector<float> reference;
    for (const std::vector<std::size_t>& calls : std::vector<std::vector<std::size_t>>{
             {4096}, {1}, {64}, {256}, {512, 100, 4096, 1, 37}, {255, 257, 3000}}) {
      // A fresh model for each list of sizes: one that had already run would start with the
      // previous run's memory and sound different.
      NamModelHandle* model = cv_nam_create(text.data(), text.size(), 4096, nullptr, 0);
      ASSERT_NE(model, nullptr);
      auto r = ModelResampler::make(rate, 48000, model);
      ASSERT_TRUE(r);
      std::vector<float> x = in;
      in_calls(x, calls, [&](std::span<float> b) { r->process(model, b); });
      cv_nam_destroy(model);
      // The first list, whole calls of 4096, becomes the reference for the others. The energy
      // check makes sure that the later comparisons are not between two silent outputs.
      if (reference.empty()) {
        reference = x;
        double energy = 0;
        for (std::size_t i = r->delay() + 1000; i < x.size(); ++i) energy += static_cast<double>(x[i]) * x[i];
        EXPECT_GT(energy, 1.0) << rate;
        continue;
      }
      EXPECT_LT(max_error(x, reference), 1e-5f) << rate << " in calls of " << calls.front();
    }
  }
}

// Through both converters a guitar's band stays flat: a sine comes out at
// its level and in its place, delay() frames late.
TEST(ModelResampler, KeepsTheBandFlatTo18KHz) {
  struct Case {
    std::uint32_t engine, model;
    double hz;
  };
  for (const Case c : {Case{44100, 48000, 1000}, Case{44100, 48000, 18000}, Case{48000, 44100, 18000},
                       Case{96000, 48000, 19000}, Case{44100, 96000, 18000}}) {
    auto r = ModelResampler::make(c.engine, c.model, nullptr);
    ASSERT_TRUE(r);
    const std::size_t n = c.engine / 2;
    auto sine = [&](double i) { return 0.5 * std::sin(2 * std::numbers::pi * c.hz * i / c.engine); };
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sine(static_cast<double>(i)));
    // The whole half second goes in as one call, up to 48000 frames, so a buffer much longer than
    // a strip is covered too.
    r->process(nullptr, x);
    double error = 0, energy = 0;
    for (std::size_t i = n / 2; i < n; ++i) {
      // The expected sine is computed at the delayed position rather than copied from x, which has
      // been overwritten. A difference taken sample by sample catches an error in phase as well as
      // one in level.
      const double want = sine(static_cast<double>(i) - r->delay());
      error += (x[i] - want) * (x[i] - want);
      energy += want * want;
    }
    // Within 0.01 dB in level and about -60 dB of error in all.
    EXPECT_LT(10 * std::log10(error / energy), -60.0) << c.engine << " " << c.hz << " Hz";
  }
}

// Each converter alone: a tone in the band comes out as the same tone,
// delay() late, with no image or alias beside it; a tone the lower rate
// cannot hold is taken out.
TEST(RateConverter, PassesTheBandAndStopsWhatWouldAlias) {
  struct Case {
    std::uint32_t from, to;
    double hz;
    bool passes;
  };
  // The tones to be stopped are at 30 kHz, above half of the 48 kHz output rate. Without
  // filtering, they would fold down to 18 kHz.
  for (const Case c : {Case{44100, 48000, 10000, true}, Case{48000, 44100, 10000, true},
                       Case{96000, 48000, 10000, true}, Case{96000, 48000, 30000, false},
                       Case{48000, 96000, 10000, true}, Case{88200, 48000, 10000, true},
                       Case{88200, 48000, 30000, false}, Case{48000, 88200, 10000, true},
                       Case{192000, 48000, 30000, false}}) {
    RateConverter conv(c.from, c.to, c.from, 256);
    const std::size_t n = c.from / 4;
    auto tone = [&](double seconds) { return 0.5 * std::sin(2 * std::numbers::pi * c.hz * seconds); };
    std::vector<float> x(n), y;
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(tone(static_cast<double>(i) / c.from));
    // In calls of uneven sizes, so that outputs fall on either side of each
    // call's end.
    std::vector<float> made(conv.most_out(256));
    for (std::size_t at = 0, k = 0; at < n; ++k) {
      const std::size_t calls[] = {1, 7, 256, 33, 100};
      const std::size_t len = std::min(calls[k % 5], n - at);
      // How many frames come out can differ from call to call, so only the returned count is
      // appended; the rest of the buffer is left over from before.
      const std::size_t got = conv.process(std::span<const float>(x).subspan(at, len), made);
      y.insert(y.end(), made.begin(), made.begin() + static_cast<std::ptrdiff_t>(got));
      at += len;
    }
    double left = 0, energy = 0;
    for (std::size_t i = y.size() / 2; i < y.size(); ++i) {
      // The delay is counted in input frames, hence divided by the input rate, while i counts
      // output frames. A stopped tone is compared with silence.
      const double want = c.passes ? tone(static_cast<double>(i) / c.to - static_cast<double>(conv.delay()) / c.from) : 0;
      left += (y[i] - want) * (y[i] - want);
      // The mean square of a sine of amplitude 0.5 is 0.5 * 0.5 / 2. Using the constant keeps a
      // level to compare with when the expected output is silence.
      energy += 0.125;
    }
    EXPECT_LT(10 * std::log10(left / energy), -80.0) << c.from << " -> " << c.to << ", " << c.hz << " Hz";
  }
}

TEST(ModelResampler, ClearKeepsTheDelay) {
  auto r = ModelResampler::make(44100, 48000, nullptr);
  ASSERT_TRUE(r);
  std::vector<float> x = noise(5000, 9);
  r->process(nullptr, x);
  r->clear();
  // What the resamplers still hold drains within delay() frames; later input
  // arrives delay() late, as before.
  std::vector<float> y(20000, 0.0f);
  y[10000] = 1.0f;
  r->process(nullptr, y);
  // Starting at 5000 leaves the drained remains of the noise out of the search.
  std::size_t peak = 5000;
  for (std::size_t i = 5000; i < y.size(); ++i) {
    if (std::abs(y[i]) > std::abs(y[peak])) peak = i;
  }
  EXPECT_EQ(peak, 10000 + r->delay());
}

TEST(ModelResampler, RatesItCannotServe) {
  // 0 is what model_rate_of gives for a rate that is not positive, so this is the text such a
  // model ends in when a chain is built.
  EXPECT_EQ(ModelResampler::make(44100, 0, nullptr).error(), "44100 Hz and 0 Hz do not resample in matching chunks");
  EXPECT_EQ(ModelResampler::make(1, 384000, nullptr).error(), "1 Hz and 384000 Hz do not resample in matching chunks");
}

using nam::testing::reference_model;

// The delay a chain reports is the one its sound has: an impulse through a
// model that passes its input peaks model_delay frames later.
TEST(ToneChainModel, ReportsTheDelayItsModelPathHas) {
  auto t = std::make_shared<PreparedTone>();
  t->id = "identity";
  t->amp_model = R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 48000,
                     "config": {"receptive_field": 1, "bias": false}, "weights": [1.0]})";
  for (const std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
    auto chain = build_tone_chain(t, rate);
    ASSERT_TRUE(chain) << chain.error();
    // Equal rates must bypass the resampler, so the delay is 0 at 48000 and at no other rate in
    // the list.
    EXPECT_EQ(chain->model_delay == 0, rate == 48000) << rate;
    EXPECT_LE(chain->model_delay, kMostModelDelay) << rate;
    std::vector<float> x(20000, 0.0f);
    x[5000] = 0.5f;
    in_calls(x, {256, 37}, [&](std::span<float> b) { process_tone_chain(*chain, b); });
    std::size_t peak = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::abs(x[i]) > std::abs(x[peak])) peak = i;
    }
    // The click also passes the DC blocker and the EQ, which must not move its peak.
    EXPECT_EQ(peak, 5000 + chain->model_delay) << rate;
  }
}

TEST(ToneChainModel, AWaveNetChainAt44100And48000) {
  for (const std::uint32_t rate : {44100u, 48000u}) {
    auto t = cabinet_tone(noise(300, 4));
    t->amp_model = reference_model("wavenet_small.nam");
    auto chain = build_tone_chain(t, rate);
    ASSERT_TRUE(chain) << chain.error();
    ASSERT_TRUE(chain->amp_model);
    EXPECT_EQ(chain->amp_model->rate, 48000u);
    EXPECT_EQ(chain->amp_model->resampling.has_value(), rate != 48000);
    // The response states no rate and so stays 300 frames at both engine rates: 4410 + 300 + 512 +
    // 8192 = 13414 at 44100, and 13804 at 48000.
    const std::uint64_t base = static_cast<std::uint64_t>(0.1 * rate) + 300 + 512 + 8192;
    EXPECT_EQ(chain->tail, base);
    EXPECT_EQ(chain->model_delay == 0, rate == 48000);
    EXPECT_LE(chain->model_delay, kMostModelDelay);
    std::vector<float> x(rate);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 196 * i / rate) * std::exp(-3.0 * i / rate));
    }
    x[rate / 2] = 1e30f;  // far beyond what a model expects: it may overflow, the chain must not
    const std::vector<std::size_t> calls{512, 77};
    testing::reset_rt_violations();
    {
      testing::RealtimeScope rt;
      in_calls(x, calls, [&](std::span<float> b) { process_tone_chain(*chain, b); });
    }
    EXPECT_TRUE(testing::rt_clean()) << rate;
    double energy = 0;
    for (float v : x) {
      // Checked on all frames, since one infinite value in a recursive filter's state would spoil
      // the output after it.
      ASSERT_TRUE(std::isfinite(v)) << rate;
      energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy, 0.0) << rate;
  }
}

TEST(ToneChainModel, ModelRefusalsCarryTheShimText) {
  auto t = std::make_shared<PreparedTone>();
  t->amp_model = std::string(R"({"architecture": "Linear", "version": "0.5.4", "config": {}, "weights": []})");
  auto chain = build_tone_chain(t, 48000);
  ASSERT_FALSE(chain);
  // The whole text is compared, so the prefix added by the build and the loader's wording are both
  // fixed by this test.
  EXPECT_EQ(chain.error(), "Amp model: the model's weights do not fit its config: 0 of more");
}

}  // namespace
}  // namespace chordova::engine
