/*
 * Turns a prepared tone into a runnable chain for one engine rate and pushes audio through it.
 * Building does the costly work ahead of time: it loads the model, joins it to a resampler when
 * the rates differ, converts the cabinet response and computes the filter coefficients; a refusal
 * comes back as text instead of a chain. Processing then works in place and keeps its history
 * inside the chain, so successive buffers must arrive in order. Clearing drops that history and
 * leaves gains and coefficients ready for use.
 */
#include "engine/tone_chain.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace chordova::engine {

namespace {

constexpr int kModelBlock = 4096;
constexpr std::size_t kErrorBytes = 512;

// The negated test sends NaN to 0 along with zero and negative rates. The upper bound is tested
// before the cast because converting an out-of-range double is undefined. A result of 0 cannot
// equal the engine rate, which is at least 1, so such a model goes to the resampler's refusal.
std::uint32_t model_rate_of(double expected) noexcept {
  if (!(expected > 0)) return 0;
  const double r = std::round(expected);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(r);
}

base::Expected<AmpModel, std::string> make_amp_model(const std::string& text, std::uint32_t rate,
                                                     std::vector<float>& scratch) {
  char error[kErrorBytes] = {};
  AmpModel model;
  model.handle.reset(cv_nam_create(text.data(), text.size(), kModelBlock, error, sizeof error));
  // The buffer starts zeroed, so it is a terminated string even if nothing was written to it.
  if (!model.handle) return base::unexpected(fmt::format("Amp model: {}", error));
  model.rate = model_rate_of(cv_nam_expected_rate(model.handle.get()));
  if (model.rate != rate) {
    auto resampling = ModelResampler::make(rate, model.rate, model.handle.get());
    if (!resampling) return base::unexpected(std::move(resampling.error()));
    model.resampling.emplace(std::move(*resampling));
  } else {
    // Whatever the model sets up on its first block happens here.
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    // Reads kModelBlock samples, so the scratch must hold that many: it has kStripFrames, also
    // 4096, and the two must change together.
    cv_nam_process(model.handle.get(), scratch.data(), kModelBlock);
  }
  double loudness = 0;
  const bool stated = cv_nam_loudness(model.handle.get(), &loudness) == 1;
  model.loudness_gain = loudness_gain(stated, loudness);
  return model;
}

}  // namespace

double Biquad::gain_at(double f, double rate) const noexcept {
  // z1 is one sample of delay at f, so this evaluates the transfer function on the unit circle
  // without touching s1 and s2.
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

Biquad cookbook_section(EqShape shape, double f, double gain_db, double rate) noexcept {
  // Keeps the corner below half the rate, where the sine would reach 0 and the section collapse:
  // 4000 Hz at a rate of 8000 becomes 3600.
  f = std::min(f, 0.45 * rate);
  const double w = 2 * std::numbers::pi * f / rate;
  // The square root of the linear gain, as the peak applies it twice: 6 dB gives a = 1.413 and a *
  // a = 1.995. At 0 dB a is 1, numerator equals denominator and the section passes its input
  // unchanged.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double cw = std::cos(w), sw = std::sin(w);
  double b0, b1, b2, a0, a1, a2;
  if (shape == EqShape::peak) {
    const double alpha = sw / 1.4;
    b0 = 1 + alpha * a;
    b1 = -2 * cw;
    b2 = 1 - alpha * a;
    a0 = 1 + alpha / a;
    a1 = -2 * cw;
    a2 = 1 - alpha / a;
  } else {
    const double alpha = sw / std::numbers::sqrt2;
    const double k = 2 * std::sqrt(a) * alpha;
    const double s = shape == EqShape::low_shelf ? 1.0 : -1.0;  // the high shelf mirrors the low one
    b0 = a * ((a + 1) - s * (a - 1) * cw + k);
    b1 = s * 2 * a * ((a - 1) - s * (a + 1) * cw);
    b2 = a * ((a + 1) - s * (a - 1) * cw - k);
    a0 = (a + 1) + s * (a - 1) * cw + k;
    a1 = -s * 2 * ((a - 1) + s * (a + 1) * cw);
    a2 = (a + 1) + s * (a - 1) * cw - k;
  }
  Biquad q;
  // run() has no a0 term, so all five coefficients are divided by it here.
  q.b0 = b0 / a0;
  q.b1 = b1 / a0;
  q.b2 = b2 / a0;
  q.a1 = a1 / a0;
  q.a2 = a2 / a0;
  return q;
}

std::vector<float> resample_response(std::span<const float> x, double ratio) {
  const auto length = static_cast<std::size_t>(std::ceil(static_cast<double>(x.size()) / ratio));
  std::vector<float> out(length);
  // Frames past the end read as 0, so the last interpolated values fall towards silence instead of
  // reading outside x.
  auto at = [&](std::size_t k) { return k < x.size() ? static_cast<double>(x[k]) : 0.0; };
  for (std::size_t i = 0; i < length; ++i) {
    const double position = static_cast<double>(i) * ratio;
    const auto k = static_cast<std::size_t>(position);
    const double frac = position - static_cast<double>(k);
    out[i] = static_cast<float>((at(k) + (at(k + 1) - at(k)) * frac) * ratio);
  }
  return out;
}

base::Expected<ToneChain, std::string> build_tone_chain(std::shared_ptr<const PreparedTone> tone,
                                                        std::uint32_t rate) {
  rate = std::max<std::uint32_t>(1, rate);
  ToneChain chain;
  chain.rate = rate;
  chain.scratch.assign(kStripFrames, 0.0f);

  // 1-3. The model, its rate and its loudness.
  if (tone->amp_model) {
    auto model = make_amp_model(*tone->amp_model, rate, chain.scratch);
    if (!model) return base::unexpected(std::move(model.error()));
    chain.amp_model.emplace(std::move(*model));
    if (chain.amp_model->resampling) chain.model_delay = chain.amp_model->resampling->delay();
  }

  // 4. The cabinet at the engine rate.
  std::size_t response_length = 0;
  if (tone->cabinet) {
    const CabinetResponse& cab = *tone->cabinet;
    if (cab.frames.empty()) return base::unexpected(std::string("Cabinet: no impulse response"));
    // Declared outside the branch below so that the span still points at live samples when the
    // convolver is made.
    std::vector<float> resampled;
    std::span<const float> response = cab.frames;
    if (cab.rate != 0 && cab.rate != rate) {
      resampled = resample_response(cab.frames, static_cast<double>(cab.rate) / rate);
      response = resampled;
    }
    auto convolver = PartitionedConvolver::make(response);
    if (!convolver) return base::unexpected(fmt::format("Cabinet: {}", convolver.error()));
    response_length = response.size();
    chain.cabinet.emplace(std::move(*convolver));
  }

  // 5. Gains, DC blocker, tail and EQ.
  chain.tone = std::move(tone);
  // The parameter is empty after the move, so the settings are read through the chain's own
  // pointer.
  const PreparedTone& t = *chain.tone;
  chain.input_gain = static_cast<float>(std::pow(10.0, t.input_db / 20.0));
  chain.output_gain = static_cast<float>(std::pow(10.0, t.output_db / 20.0));
  chain.dc.r = static_cast<float>(1.0 - 2 * std::numbers::pi * 5 / rate);
  // In frames: a 300-frame response at 48000 Hz gives 4800 + 300 + 512 = 5612, and 13804 with a
  // model.
  chain.tail = static_cast<std::uint64_t>(0.1 * rate) + response_length + 512;
  if (chain.amp_model) chain.tail += 8192;
  chain.eq[0] = cookbook_section(EqShape::low_shelf, 120, t.eq_low, rate);
  chain.eq[1] = cookbook_section(EqShape::peak, 800, t.eq_mid, rate);
  chain.eq[2] = cookbook_section(EqShape::high_shelf, 4000, t.eq_high, rate);
  return chain;
}

void process_tone_chain(ToneChain& chain, std::span<float> buffer) noexcept {
  // The scratch holds kStripFrames, so frames beyond that stay untouched; a longer buffer has to
  // be passed in pieces.
  const std::span<float> b = buffer.first(std::min(buffer.size(), kStripFrames));
  for (float& v : b) v *= chain.input_gain;
  if (chain.amp_model) {
    AmpModel& model = *chain.amp_model;
    run_amp_model(model, b);
    DcBlocker& dc = chain.dc;
    for (float& v : b) {
      const float x = v * model.loudness_gain;
      // Passes changes of x while a constant input decays by r per frame; the two stored values
      // carry this across buffers.
      const float y = dc.r * dc.y_prev + x - dc.x_prev;
      dc.x_prev = x;
      dc.y_prev = y;
      v = y;
    }
  }
  if (chain.cabinet) {
    chain.cabinet->process(b, {chain.scratch.data(), b.size()});
    std::copy_n(chain.scratch.begin(), b.size(), b.begin());
  }
  for (float& v : b) {
    float y = v;
    for (Biquad& q : chain.eq) y = q.run(y);
    v = y * chain.output_gain;
  }
}

void clear_tone_chain(ToneChain& chain) noexcept {
  if (chain.amp_model && chain.amp_model->resampling) chain.amp_model->resampling->clear();
  chain.dc.x_prev = 0;
  chain.dc.y_prev = 0;
  if (chain.cabinet) chain.cabinet->clear();
  for (Biquad& q : chain.eq) q.s1 = q.s2 = 0;
}

}  // namespace chordova::engine
