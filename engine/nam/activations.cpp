#include "engine/nam/activations.h"

#include <Eigen/Core>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <stdexcept>

#include "engine/nam/dense.h"

namespace chordova::nam::activations {

namespace {

std::atomic<bool> fast_switch{false};

using Row = Eigen::Map<Eigen::ArrayXf>;
using ConstRow = Eigen::Map<const Eigen::ArrayXf>;

// The rational tanh approximation of the format's fast mode, as array
// expressions so that Eigen vectorises it.
template <typename A>
auto fast_tanh_expr(const A& x) {
  const auto ax = x.abs();
  const auto x2 = x * x;
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * (x + 0.814642734961073f * x * ax).abs());
}

// The fast tanh on SSE2 packets, the division by a reciprocal refined once
// (well inside the approximation's own error).
void packet_fast_tanh(float* data, int n) noexcept {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 a = _mm_set1_ps(2.45550750702956f), b = _mm_set1_ps(0.893229853513558f);
  const __m128 c = _mm_set1_ps(0.821226666969744f), d = _mm_set1_ps(2.44506634652299f);
  const __m128 e = _mm_set1_ps(0.814642734961073f), two = _mm_set1_ps(2.0f);
  for (int i = 0; i < n; i += 4) {
    const __m128 x = _mm_loadu_ps(data + i);
    const __m128 ax = _mm_andnot_ps(sign, x);
    const __m128 x2 = _mm_mul_ps(x, x);
    const __m128 poly = _mm_add_ps(_mm_mul_ps(_mm_add_ps(b, _mm_mul_ps(c, ax)), x2), _mm_add_ps(a, _mm_mul_ps(a, ax)));
    const __m128 num = _mm_mul_ps(x, poly);
    const __m128 inner = _mm_andnot_ps(sign, _mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(e, x), ax)));
    const __m128 den = _mm_add_ps(d, _mm_mul_ps(_mm_add_ps(d, x2), inner));
    __m128 r = _mm_rcp_ps(den);
    r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(den, r)));
    _mm_storeu_ps(data + i, _mm_mul_ps(num, r));
  }
}

// The same on AVX2, for rows padded to whole steps.
__attribute__((target("avx2,fma"))) void wide_fast_tanh(float* data, int n) noexcept {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 a = _mm256_set1_ps(2.45550750702956f), b = _mm256_set1_ps(0.893229853513558f);
  const __m256 c = _mm256_set1_ps(0.821226666969744f), d = _mm256_set1_ps(2.44506634652299f);
  const __m256 e = _mm256_set1_ps(0.814642734961073f), two = _mm256_set1_ps(2.0f);
  for (int i = 0; i < n; i += 8) {
    const __m256 x = _mm256_loadu_ps(data + i);
    const __m256 ax = _mm256_andnot_ps(sign, x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 num = _mm256_mul_ps(x, _mm256_fmadd_ps(_mm256_fmadd_ps(c, ax, b), x2, _mm256_fmadd_ps(a, ax, a)));
    const __m256 inner = _mm256_andnot_ps(sign, _mm256_fmadd_ps(_mm256_mul_ps(e, x), ax, x));
    const __m256 den = _mm256_fmadd_ps(_mm256_add_ps(d, x2), inner, d);
    __m256 r = _mm256_rcp_ps(den);
    r = _mm256_mul_ps(r, _mm256_fnmadd_ps(den, r, two));
    _mm256_storeu_ps(data + i, _mm256_mul_ps(num, r));
  }
}

}  // namespace

void Activation::enable_fast_tanh() noexcept { fast_switch.store(true, std::memory_order_release); }
bool Activation::fast_tanh_enabled() noexcept { return fast_switch.load(std::memory_order_acquire); }

Kind parse_activation(const std::string& name) {
  if (name == "Tanh") return Activation::fast_tanh_enabled() ? Kind::FastTanh : Kind::Tanh;
  if (name == "Fasttanh") return Kind::FastTanh;
  if (name == "Hardtanh") return Kind::Hardtanh;
  if (name == "ReLU") return Kind::ReLU;
  if (name == "LeakyReLU") return Kind::LeakyReLU;
  if (name == "Sigmoid") return Kind::Sigmoid;
  if (name == "SiLU") return Kind::SiLU;
  if (name == "Softsign") return Kind::Softsign;
  throw std::runtime_error("the model's activation " + name + " is not known");
}

float fast_tanh(float x) noexcept {
  const float ax = std::fabs(x);
  const float x2 = x * x;
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * ax));
}

float sigmoid(float x) noexcept { return 1.0f / (1.0f + std::exp(-x)); }

void apply(Kind kind, float* data, int n) noexcept {
  Row x(data, n);
  switch (kind) {
    case Kind::Tanh: x = x.tanh(); break;
    case Kind::FastTanh:
      if (n % 8 == 0 && Dense::wide_in_use()) wide_fast_tanh(data, n);
      else if (n % 4 == 0) packet_fast_tanh(data, n);
      else x = fast_tanh_expr(x);
      break;
    case Kind::Hardtanh: x = x.max(-1.0f).min(1.0f); break;
    case Kind::ReLU: x = x.max(0.0f); break;
    case Kind::LeakyReLU: x = (x < 0.0f).select(0.01f * x, x); break;
    case Kind::Sigmoid: x = 1.0f / (1.0f + (-x).exp()); break;
    case Kind::SiLU: x = x / (1.0f + (-x).exp()); break;
    case Kind::Softsign: x = x / (1.0f + x.abs()); break;
  }
}

void tanh_row(bool fast, float* data, int n) noexcept { apply(fast ? Kind::FastTanh : Kind::Tanh, data, n); }

void sigmoid_row(bool fast, float* data, int n) noexcept {
  Row x(data, n);
  if (!fast) {
    x = 1.0f / (1.0f + (-x).exp());
    return;
  }
  x *= 0.5f;
  apply(Kind::FastTanh, data, n);
  x = 0.5f * (1.0f + x);
}

void apply_gated(Kind kind, float* data, const float* gate, int n) noexcept {
  apply(kind, data, n);
  Row x(data, n);
  ConstRow g(gate, n);
  x = x / (1.0f + (-g).exp());
}

}  // namespace chordova::nam::activations
