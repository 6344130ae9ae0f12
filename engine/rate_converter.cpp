#include "engine/rate_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include <immintrin.h>

namespace chordova::engine {

namespace {

// One output's phase row, its first input frame and where it goes.
struct Product {
  const float* taps;
  const float* input;
  float* out;
};
// Positions are worked out a batch at a time, then the batch's products in
// one go.
constexpr std::size_t kBatch = 64;

// The filter: half its span in frames of the lower rate and its cutoff as a
// share of the lower rate, under a Kaiser window of beta 8.6.
struct Design {
  double half_span, cutoff;
};
// Flat within 0.001 dB to 0.41 of the lower rate (18.1 kHz at 44.1 kHz), 0.9
// dB down at 0.45, and 90 dB down from 0.55, so only the band above 0.45 of
// it (19.8 kHz) can alias.
constexpr Design kSinc{20, 0.48};
// With the lower rate at 48 kHz or more, a wider transition keeps the alias
// above 0.41 of it (19.7 kHz) with a shorter span, so less delay: flat within
// 0.001 dB to 0.41, 0.34 dB down at 0.45, 6 dB at 0.5, 87 dB at 0.59 and 94
// dB from 0.62. For rates exactly 2:1 this is a half-band filter: every other
// tap of the higher rate falls on a zero of the sinc, so going up every other
// output is an input frame.
constexpr Design kWide{16, 0.5};
constexpr double kBeta = 8.6;
// Rate pairs with more distinct positions than this share the nearest of
// this many (within 1/16384 of a frame).
constexpr std::size_t kMostPhases = 16384;

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// One output frame: the phase's taps against the input.
inline float dot_taps(const float* c, const float* x, std::size_t taps) noexcept {
  float lanes[8] = {};
  for (std::size_t j = 0; j < taps; j += 8) {
    for (std::size_t l = 0; l < 8; ++l) lanes[l] += c[j + l] * x[j + l];
  }
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

void dots_plain(const Product* p, std::size_t n, std::size_t taps) noexcept {
  for (std::size_t i = 0; i < n; ++i) *p[i].out = dot_taps(p[i].taps, p[i].input, taps);
}

// Four outputs at a time, each in its own accumulator, so that the products
// do not wait on one another's sums.
__attribute__((target("avx2,fma"))) void dots_avx2(const Product* p, std::size_t n, std::size_t taps) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t j = 0; j < taps; j += 8) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p[i].taps + j), _mm256_loadu_ps(p[i].input + j), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p[i + 1].taps + j), _mm256_loadu_ps(p[i + 1].input + j), a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(p[i + 2].taps + j), _mm256_loadu_ps(p[i + 2].input + j), a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(p[i + 3].taps + j), _mm256_loadu_ps(p[i + 3].input + j), a3);
    }
    // Lane k of the sum is output k's total.
    const __m256 s = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
    alignas(16) float sums[4];
    _mm_store_ps(sums, _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1)));
    for (std::size_t k = 0; k < 4; ++k) *p[i + k].out = sums[k];
  }
  for (; i < n; ++i) {
    __m256 a = _mm256_setzero_ps();
    for (std::size_t j = 0; j < taps; j += 8) {
      a = _mm256_fmadd_ps(_mm256_loadu_ps(p[i].taps + j), _mm256_loadu_ps(p[i].input + j), a);
    }
    const __m128 h = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 q = _mm_hadd_ps(h, h);
    *p[i].out = _mm_cvtss_f32(_mm_hadd_ps(q, q));
  }
}

// Outputs one input frame apart through the same taps: out[n] is the taps
// against x[n], x[n + 1], ...
void fir_plain(const float* taps, std::size_t n_taps, const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t n = 0; n < count; ++n) {
    float sum = 0;
    for (std::size_t j = 0; j < n_taps; ++j) sum += taps[j] * x[n + j];
    out[n] = sum;
  }
}

// 32 outputs at a time, eight to a register, each tap spread across them;
// even and odd taps sum apart so that twice as many sums are under way.
__attribute__((target("avx2,fma"))) void fir_avx2(const float* taps, std::size_t n_taps, const float* x, float* out,
                                                  std::size_t count) noexcept {
  std::size_t n = 0;
  for (; n + 32 <= count; n += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    std::size_t j = 0;
    for (; j + 2 <= n_taps; j += 2) {
      const __m256 t = _mm256_broadcast_ss(taps + j), u = _mm256_broadcast_ss(taps + j + 1);
      const float* at = x + n + j;
      a0 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at), a0);
      a1 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 8), a1);
      a2 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 16), a2);
      a3 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 24), a3);
      b0 = _mm256_fmadd_ps(u, _mm256_loadu_ps(at + 1), b0);
      b1 = _mm256_fmadd_ps(u, _mm256_loadu_ps(at + 9), b1);
      b2 = _mm256_fmadd_ps(u, _mm256_loadu_ps(at + 17), b2);
      b3 = _mm256_fmadd_ps(u, _mm256_loadu_ps(at + 25), b3);
    }
    if (j < n_taps) {
      const __m256 t = _mm256_broadcast_ss(taps + j);
      const float* at = x + n + j;
      a0 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at), a0);
      a1 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 8), a1);
      a2 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 16), a2);
      a3 = _mm256_fmadd_ps(t, _mm256_loadu_ps(at + 24), a3);
    }
    _mm256_storeu_ps(out + n, _mm256_add_ps(a0, b0));
    _mm256_storeu_ps(out + n + 8, _mm256_add_ps(a1, b1));
    _mm256_storeu_ps(out + n + 16, _mm256_add_ps(a2, b2));
    _mm256_storeu_ps(out + n + 24, _mm256_add_ps(a3, b3));
  }
  for (; n + 8 <= count; n += 8) {
    __m256 a = _mm256_setzero_ps();
    for (std::size_t j = 0; j < n_taps; ++j) a = _mm256_fmadd_ps(_mm256_broadcast_ss(taps + j), _mm256_loadu_ps(x + n + j), a);
    _mm256_storeu_ps(out + n, a);
  }
  fir_plain(taps, n_taps, x + n, out + n, count - n);
}

// Chosen once the program runs, not by a load-time resolver: a resolver runs
// before the sanitizers' runtimes are up and crashes their builds.
const bool fused = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
using Dots = void (*)(const Product*, std::size_t, std::size_t) noexcept;
const Dots dots = fused ? dots_avx2 : dots_plain;
using Fir = void (*)(const float*, std::size_t, const float*, float*, std::size_t) noexcept;
const Fir fir = fused ? fir_avx2 : fir_plain;

// The taps for a position `offset` (0 to 1) frames past tap h.size() / 2 - 1,
// in input frames, summing to 1.
void window_row(double offset, double cutoff, double half_span, std::vector<double>& h) {
  const double window_norm = bessel_i0(kBeta);
  const double reach = static_cast<double>(h.size() / 2);
  double sum = 0;
  for (std::size_t j = 0; j < h.size(); ++j) {
    h[j] = 0;
    // Distance from the position to tap j's frame.
    const double d = offset + reach - 1 - static_cast<double>(j);
    const double u = d / half_span;
    if (std::abs(u) >= 1) continue;
    const double x = 2 * cutoff * d;
    // A tap on a zero of the sinc is exactly 0.
    const bool zero = x != 0 && x == std::round(x);
    const double sinc = x == 0 ? 1 : zero ? 0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    h[j] = 2 * cutoff * sinc * bessel_i0(kBeta * std::sqrt(1 - u * u)) / window_norm;
    sum += h[j];
  }
  for (double& v : h) v /= sum;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

RateConverter::RateConverter(std::uint32_t from, std::uint32_t to, std::uint32_t engine_rate, std::size_t most_in)
    : from_(std::max<std::uint32_t>(1, from)), to_(std::max<std::uint32_t>(1, to)), most_in_(std::max<std::size_t>(1, most_in)) {
  const std::uint32_t common = std::gcd(from_, to_);
  // Positions step by from_ / to_ input frames, kept as a whole part and a
  // remainder in units of 1 / den_.
  den_ = to_ / common;
  step_whole_ = from_ / to_;
  step_rest_ = (from_ % to_) / common;
  phases_ = std::min<std::size_t>(den_, kMostPhases);
  // In input frames: the cutoff, the half span and the taps each side.
  const double lower = std::min(from_, to_);
  const double share = lower / from_;
  const Design design = lower >= 48000 ? kWide : kSinc;
  const double cutoff = design.cutoff * share;
  const double half_span = design.half_span / share;
  reach_ = static_cast<std::size_t>(std::ceil(half_span));
  taps_ = (2 * reach_ + 7) / 8 * 8;
  table_.assign(phases_ * taps_, 0.0f);
  copy_tap_.assign(phases_, -1);
  std::vector<double> h(2 * reach_);
  for (std::size_t k = 0; k < phases_; ++k) {
    float* row = table_.data() + k * taps_;
    window_row(static_cast<double>(k) / static_cast<double>(phases_), cutoff, half_span, h);
    std::transform(h.begin(), h.end(), row, [](double v) { return static_cast<float>(v); });
    // A phase whose only tap is 1 copies its input frame.
    const auto nonzero = std::count_if(row, row + taps_, [](float v) { return v != 0.0f; });
    const auto one = std::find(row, row + taps_, 1.0f);
    if (nonzero == 1 && one != row + taps_) copy_tap_[k] = static_cast<std::int32_t>(one - row);
  }
  // Halving through a half-band filter: only the centre tap (reach_ - 1, odd)
  // and those an odd number of frames from it (the even ones) are not 0.
  if (design.cutoff == 0.5 && from_ == 2 * to_ && reach_ % 2 == 0) {
    halving_ = true;
    centre_tap_ = table_[reach_ - 1];
    half_row_.resize(reach_);
    for (std::size_t i = 0; i < reach_; ++i) half_row_[i] = table_[2 * i];
  }
  // Doubling through it: outputs on input frames copy them, the others are
  // all one phase.
  doubling_ = to_ == 2 * from_ && phases_ == 2 && copy_tap_[0] >= 0 && copy_tap_[1] < 0;

  // The output is late by delay_ engine frames: at least the taps ahead of
  // the position, so that an output never waits for input beyond its time.
  if (engine_rate == from_) {
    delay_ = static_cast<std::uint32_t>(reach_);
  } else {
    delay_ = static_cast<std::uint32_t>(std::ceil(static_cast<double>(reach_) * to_ / from_ - 1e-9));
  }
  // First output at input position -delay / engine_rate seconds, kept as a
  // fraction over to_.
  const std::int64_t start = -static_cast<std::int64_t>(delay_) * (engine_rate == from_ ? to_ : from_);
  index_ = floor_div(start, to_);
  phase_ = static_cast<std::uint64_t>(start - index_ * static_cast<std::int64_t>(to_)) / common;

  // The history starts with silence back to the first output's first tap.
  history_base_ = index_ - static_cast<std::int64_t>(reach_) + 1;
  history_.assign(taps_ + 2 * reach_ + most_in_ + 8, 0.0f);
  if (halving_) halves_.assign(history_.size() + 8, 0.0f);
  if (doubling_) between_.assign(history_.size(), 0.0f);
  history_fill_ = static_cast<std::size_t>(-history_base_);
}

std::size_t RateConverter::most_out(std::size_t frames) const noexcept {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(frames + reach_ + 2) * to_ / from_)) + 2;
}

std::size_t RateConverter::process(std::span<const float> in, std::span<float> out) noexcept {
  std::size_t made = 0;
  while (!in.empty()) {
    const std::size_t n = std::min(in.size(), most_in_);
    made += take(in.first(n), out.subspan(made));
    in = in.subspan(n);
  }
  return made;
}

std::size_t RateConverter::take(std::span<const float> in, std::span<float> out) noexcept {
  // Drop what no output needs any more, then append.
  const std::int64_t first_needed = index_ - static_cast<std::int64_t>(reach_) + 1;
  const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(first_needed - history_base_, 0,
                                                                      static_cast<std::int64_t>(history_fill_)));
  if (drop > 0) {
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(drop),
              history_.begin() + static_cast<std::ptrdiff_t>(history_fill_), history_.begin());
    history_fill_ -= drop;
    history_base_ += static_cast<std::int64_t>(drop);
  }
  const std::size_t room = history_.size() - history_fill_;
  const std::size_t n = std::min(in.size(), room);
  std::copy_n(in.begin(), n, history_.begin() + static_cast<std::ptrdiff_t>(history_fill_));
  history_fill_ += n;

  if (halving_) return make_halving(out);
  return doubling_ ? make_doubling(out) : make(out);
}

std::size_t RateConverter::make(std::span<float> out) noexcept {
  std::array<Product, kBatch> batch;
  // The next output's first input frame, within the history; outputs are
  // made while all their taps have arrived.
  std::int64_t at = index_ - static_cast<std::int64_t>(reach_) + 1 - history_base_;
  const std::int64_t end = static_cast<std::int64_t>(history_fill_) - static_cast<std::int64_t>(2 * reach_) + 1;
  const float* const history = history_.data();
  const std::int32_t* const copy_tap = copy_tap_.data();
  const float* const table = table_.data();
  const bool exact = phases_ == den_;
  const std::size_t taps = taps_, phases = phases_;
  const std::uint64_t den = den_, step_rest = step_rest_;
  const std::int64_t step_whole = step_whole_;
  std::uint64_t phase = phase_;
  std::size_t made = 0;
  while (made < out.size() && at < end) {
    std::size_t queued = 0;
    for (; queued < kBatch && made < out.size() && at < end; ++made) {
      // Exact for the usual rates, whose positions are all whole phases.
      const auto k = exact ? static_cast<std::size_t>(phase) : static_cast<std::size_t>(phase * phases / den);
      const float* x = history + at;
      if (copy_tap[k] >= 0) {
        out[made] = x[copy_tap[k]];
      } else {
        batch[queued++] = {table + k * taps, x, &out[made]};
      }
      at += step_whole;
      phase += step_rest;
      if (phase >= den) {
        phase -= den;
        ++at;
      }
    }
    dots(batch.data(), queued, taps);
  }
  index_ = history_base_ + at + static_cast<std::int64_t>(reach_) - 1;
  phase_ = phase;
  return made;
}

std::size_t RateConverter::make_halving(std::span<float> out) noexcept {
  const std::int64_t at = index_ - static_cast<std::int64_t>(reach_) + 1 - history_base_;
  const std::int64_t end = static_cast<std::int64_t>(history_fill_) - static_cast<std::int64_t>(2 * reach_) + 1;
  if (at >= end || out.empty()) return 0;
  const std::size_t made = std::min(out.size(), static_cast<std::size_t>(end - at + 1) / 2);
  // Outputs two frames apart: the taps besides the centre fall on every other
  // frame from the first, the centres on those between. Each set side by
  // side, the taps run over the first as over consecutive frames.
  const float* const history = history_.data();
  const auto parity = static_cast<std::size_t>(at & 1);
  const std::size_t half = halves_.size() / 2;
  for (std::size_t i = 0; 2 * i + 1 < history_fill_; ++i) {
    halves_[i] = history[2 * i + parity];
    halves_[half + i] = history[2 * i + 1 - parity];
  }
  const auto first = static_cast<std::size_t>(at) / 2;
  fir(half_row_.data(), half_row_.size(), halves_.data() + first, out.data(), made);
  const float* centres = halves_.data() + half + first + (reach_ - 1 + parity) / 2;
  for (std::size_t n = 0; n < made; ++n) out[n] += centre_tap_ * centres[n];
  index_ += 2 * static_cast<std::int64_t>(made);
  return made;
}

std::size_t RateConverter::make_doubling(std::span<float> out) noexcept {
  std::int64_t at = index_ - static_cast<std::int64_t>(reach_) + 1 - history_base_;
  const std::int64_t end = static_cast<std::int64_t>(history_fill_) - static_cast<std::int64_t>(2 * reach_) + 1;
  if (at >= end || out.empty()) return 0;
  // Outputs on the input frames and between them by turns; those between
  // are the second phase's taps over consecutive frames.
  const float* const history = history_.data();
  const float* const between = table_.data() + taps_;
  const auto count = static_cast<std::size_t>(end - at);
  const std::size_t lead = phase_;  // 1: the first output falls between
  const std::size_t made = std::min(out.size(), 2 * count - lead);
  const std::size_t betweens = (made + lead) / 2;
  fir(between, taps_, history + at, between_.data(), betweens);
  const float* const on = history + at + copy_tap_[0];
  std::size_t m = 0, p = 0;
  if (lead == 1) {
    out[m++] = between_[0];
    p = 1;
  }
  for (; m + 2 <= made; m += 2, ++p) {
    out[m] = on[p];
    out[m + 1] = between_[p];
  }
  if (m < made) out[m] = on[p];
  at += static_cast<std::int64_t>((made + lead) / 2);
  phase_ = (made + lead) % 2;
  index_ = history_base_ + at + static_cast<std::int64_t>(reach_) - 1;
  return made;
}

void RateConverter::clear() noexcept { std::fill(history_.begin(), history_.end(), 0.0f); }

}  // namespace chordova::engine
