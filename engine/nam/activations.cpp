/*
 * Turns an activation's JSON description into a kind with parameters and evaluates it in place
 * over rows of floats. parse_activation reads the process-wide fast switch once, so turning the
 * switch on later leaves a Function already parsed as it was. apply works out the kinds that have
 * parameters and hands the others to apply_plain, which chooses AVX2, SSE2 or Eigen code from the
 * row length and Dense::wide_in_use. The gated, blended and LSTM row functions are built on these
 * two.
 */
#include "engine/nam/activations.h"

#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <stdexcept>

#include "engine/nam/dense.h"
#include "engine/nam/wide_math.h"

namespace chordova::nam::activations {

namespace {

// Atomic, so one thread may turn it on while another parses a model. No function here turns it off
// again.
std::atomic<bool> fast_switch{false};

using Row = Eigen::Map<Eigen::ArrayXf>;
using ConstRow = Eigen::Map<const Eigen::ArrayXf>;

// The rational tanh approximation of the format's fast mode, as array
// expressions so that Eigen vectorises it.
template <typename A>
auto fast_tanh_expr(const A& x) {
  const auto ax = x.abs();
  const auto x2 = x * x;
  // The denominator cannot fall below 2.445, since the product added to it is never negative, so
  // there is no division by zero.
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * (x + 0.814642734961073f * x * ax).abs());
}

// The fast tanh on SSE2 packets, the division by a reciprocal refined once
// (well inside the approximation's own error).
void packet_fast_tanh(float* data, int n) noexcept {
  // -0.0f has only the sign bit set, so andnot with it clears the sign and gives the absolute
  // value.
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 a = _mm_set1_ps(2.45550750702956f), b = _mm_set1_ps(0.893229853513558f);
  const __m128 c = _mm_set1_ps(0.821226666969744f), d = _mm_set1_ps(2.44506634652299f);
  const __m128 e = _mm_set1_ps(0.814642734961073f), two = _mm_set1_ps(2.0f);
  // Loads and stores whole packets of four, so n must be a multiple of 4 or the last step would
  // run past the row. apply_plain checks this first.
  for (int i = 0; i < n; i += 4) {
    const __m128 x = _mm_loadu_ps(data + i);
    const __m128 ax = _mm_andnot_ps(sign, x);
    const __m128 x2 = _mm_mul_ps(x, x);
    const __m128 poly = _mm_add_ps(_mm_mul_ps(_mm_add_ps(b, _mm_mul_ps(c, ax)), x2), _mm_add_ps(a, _mm_mul_ps(a, ax)));
    const __m128 num = _mm_mul_ps(x, poly);
    const __m128 inner = _mm_andnot_ps(sign, _mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(e, x), ax)));
    const __m128 den = _mm_add_ps(d, _mm_mul_ps(_mm_add_ps(d, x2), inner));
    __m128 r = _mm_rcp_ps(den);
    // One Newton step, r * (2 - den * r), squares the relative error of the estimate: for den = 2
    // and r = 0.49 it gives 0.49 * 1.02 = 0.4998.
    r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(den, r)));
    _mm_storeu_ps(data + i, _mm_mul_ps(num, r));
  }
}

// The same on AVX2, for rows padded to whole steps, and tanh and the sigmoid.
__attribute__((target("avx2,fma"))) void wide_fast_tanh(float* data, int n) noexcept {
  // Needs n to be a multiple of 8 and a processor with AVX2 and FMA, as do the two functions
  // below. The caller tests both, the second through Dense::wide_in_use.
  for (int i = 0; i < n; i += 8) _mm256_storeu_ps(data + i, fast_tanh8(_mm256_loadu_ps(data + i)));
}
__attribute__((target("avx2,fma"))) void wide_tanh(float* data, int n) noexcept {
  for (int i = 0; i < n; i += 8) _mm256_storeu_ps(data + i, tanh8(_mm256_loadu_ps(data + i)));
}
__attribute__((target("avx2,fma"))) void wide_sigmoid(float* data, int n) noexcept {
  for (int i = 0; i < n; i += 8) _mm256_storeu_ps(data + i, sigmoid8(_mm256_loadu_ps(data + i)));
}

}  // namespace

void Activation::enable_fast_tanh() noexcept { fast_switch.store(true, std::memory_order_release); }
bool Activation::fast_tanh_enabled() noexcept { return fast_switch.load(std::memory_order_acquire); }

namespace {

// Names match exactly, including case. "Tanh" is the one name whose kind depends on the switch at
// the time of the call.
Kind kind_named(const std::string& name) {
  if (name == "Tanh") return Activation::fast_tanh_enabled() ? Kind::FastTanh : Kind::Tanh;
  if (name == "Fasttanh") return Kind::FastTanh;
  if (name == "Hardtanh") return Kind::Hardtanh;
  if (name == "ReLU") return Kind::ReLU;
  if (name == "LeakyReLU") return Kind::LeakyReLU;
  if (name == "PReLU") return Kind::PReLU;
  if (name == "Sigmoid") return Kind::Sigmoid;
  if (name == "SiLU") return Kind::SiLU;
  if (name == "Hardswish") return Kind::Hardswish;
  if (name == "LeakyHardtanh" || name == "LeakyHardTanh") return Kind::LeakyHardtanh;
  if (name == "Softsign") return Kind::Softsign;
  throw std::runtime_error("the model's activation " + name + " is not known");
}

// A missing key gives the default, while a key that is present must hold a finite number; another
// JSON type makes get throw.
float finite_parameter(const nlohmann::json& object, const char* key, float otherwise) {
  const auto it = object.find(key);
  if (it == object.end()) return otherwise;
  const float v = it->get<float>();
  if (!std::isfinite(v)) throw std::runtime_error(std::string("the model's activation ") + key + " is out of range");
  return v;
}

}  // namespace

Function parse_activation(const nlohmann::json& value) {
  Function f;
  // Anything but an object is taken as a bare name and keeps the default parameters; get throws if
  // it is not a string.
  if (!value.is_object()) {
    f.kind = kind_named(value.get<std::string>());
    return f;
  }
  f.kind = kind_named(value.at("type").get<std::string>());
  // The scalar parameters are read whatever the kind is, so a non-finite max_val is refused even
  // on a ReLU.
  f.negative_slope = finite_parameter(value, "negative_slope", 0.01f);
  // A single negative_slope wins over the list. channel_slopes then stays empty, which apply takes
  // to mean one slope for all channels.
  if (f.kind == Kind::PReLU && !value.contains("negative_slope") && value.contains("negative_slopes")) {
    const auto& slopes = value.at("negative_slopes");
    if (!slopes.is_array() || slopes.empty()) throw std::runtime_error("the model's activation negative_slopes cannot be read");
    for (const auto& s : slopes) {
      const float v = s.get<float>();
      if (!std::isfinite(v)) throw std::runtime_error("the model's activation negative_slopes is out of range");
      f.channel_slopes.push_back(v);
    }
  }
  f.min_val = finite_parameter(value, "min_val", -1.0f);
  f.max_val = finite_parameter(value, "max_val", 1.0f);
  f.min_slope = finite_parameter(value, "min_slope", 0.01f);
  f.max_slope = finite_parameter(value, "max_slope", 0.01f);
  return f;
}

float fast_tanh(float x) noexcept {
  const float ax = std::fabs(x);
  const float x2 = x * x;
  // For x = 1 this is 6.6255 / 8.6966 = 0.7618, where the exact tanh is 0.7616.
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * ax));
}

// For very negative x, such as -100, exp overflows to infinity and the quotient becomes 0, not
// NaN.
float sigmoid(float x) noexcept { return 1.0f / (1.0f + std::exp(-x)); }

namespace {

// The kinds without parameters; the others are apply()'s own.
void apply_plain(Kind kind, float* data, int n) noexcept {
  // A view on the caller's memory, so assigning to x rewrites data itself.
  Row x(data, n);
  switch (kind) {
    case Kind::Tanh:
      if (n % 8 == 0 && Dense::wide_in_use()) wide_tanh(data, n);
      else x = x.tanh();
      break;
    case Kind::FastTanh:
      // With AVX2 in use, 16 values take the wide loop, 12 the SSE2 packets and 5 the Eigen
      // expression, which accepts any length.
      if (n % 8 == 0 && Dense::wide_in_use()) wide_fast_tanh(data, n);
      else if (n % 4 == 0) packet_fast_tanh(data, n);
      else x = fast_tanh_expr(x);
      break;
    case Kind::Hardtanh: x = x.max(-1.0f).min(1.0f); break;
    case Kind::ReLU: x = x.max(0.0f); break;
    case Kind::Sigmoid:
      if (n % 8 == 0 && Dense::wide_in_use()) wide_sigmoid(data, n);
      else x = 1.0f / (1.0f + (-x).exp());
      break;
    case Kind::SiLU: x = x / (1.0f + (-x).exp()); break;
    // x = -4 gives 0, x = 1 gives 1 * 4 / 6 = 0.667, and from x = 3 upwards the value passes
    // unchanged.
    case Kind::Hardswish: x = x * (x + 3.0f).max(0.0f).min(6.0f) * (1.0f / 6.0f); break;
    case Kind::Softsign: x = x / (1.0f + x.abs()); break;
    // apply deals with these kinds before it gets here; listed only to cover the whole enum, they
    // leave the row as it is.
    case Kind::LeakyReLU:
    case Kind::PReLU:
    case Kind::LeakyHardtanh: break;
  }
}

}  // namespace

void apply(const Function& f, float* data, int n, int channel) noexcept {
  Row x(data, n);
  switch (f.kind) {
    case Kind::LeakyReLU:
    case Kind::PReLU: {
      float slope = f.negative_slope;
      if (!f.channel_slopes.empty()) {
        // A list shorter than the channel count repeats: with 2 slopes, channel 5 takes slope 1.
        // The cast needs a channel that is not negative.
        slope = f.channel_slopes[static_cast<std::size_t>(channel) % f.channel_slopes.size()];
      }
      x = (x < 0.0f).select(slope * x, x);
      break;
    }
    case Kind::LeakyHardtanh:
      // The outer lines meet the middle one at the bounds, so there is no jump: with min_val -1
      // and min_slope 0.01, x = -3 gives -2 * 0.01 - 1 = -1.02.
      x = (x < f.min_val)
              .select((x - f.min_val) * f.min_slope + f.min_val,
                      (x > f.max_val).select((x - f.max_val) * f.max_slope + f.max_val, x));
      break;
    default: apply_plain(f.kind, data, n);
  }
}

// The caller's flag decides here, not the global switch, so a cell can keep the mode it was built
// with.
void tanh_row(bool fast, float* data, int n) noexcept { apply_plain(fast ? Kind::FastTanh : Kind::Tanh, data, n); }

void sigmoid_row(bool fast, float* data, int n) noexcept {
  Row x(data, n);
  if (!fast) {
    apply_plain(Kind::Sigmoid, data, n);
    return;
  }
  // x and data are the same memory, so the halving must come before the tanh and the rescaling
  // after it. For 2: halved to 1, tanh 0.7618, result 0.8809.
  x *= 0.5f;
  apply_plain(Kind::FastTanh, data, n);
  x = 0.5f * (1.0f + x);
}

void apply_gated(const Function& f, const Function& second, float* data, float* gate, int n, int channel) noexcept {
  apply(f, data, n, channel);
  apply(second, gate, n, channel);
  Row(data, n) *= ConstRow(gate, n);
}

void apply_blended(const Function& f, const Function& second, float* data, float* gate, int n, int channel) noexcept {
  // The whole gate row is activated first, because the loop below reads it as the mixing factor a.
  apply(second, gate, n, channel);
  // out = a x act(pre) + (1 - a) x pre, a piece at a time beside a copy of pre.
  constexpr int kPiece = 64;
  alignas(32) float activated[kPiece];
  for (int at = 0; at < n; at += kPiece) {
    // A row of 100 is done as 64 and 36. As 64 is a multiple of 8, a row padded to 16 keeps the
    // vector paths in every piece.
    const int m = std::min(kPiece, n - at);
    std::copy_n(data + at, m, activated);
    apply(f, activated, m, channel);
    for (int i = 0; i < m; ++i) {
      const float a = gate[at + i];
      // data still holds the value before activation here: with a = 0.25, an activated 0.8 and an
      // original 2, the result is 0.2 + 1.5 = 1.7.
      data[at + i] = a * activated[i] + (1.0f - a) * data[at + i];
    }
  }
}

}  // namespace chordova::nam::activations
