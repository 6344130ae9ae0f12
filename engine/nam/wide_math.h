// Activations on one AVX2 register of 8 values. Call only from code compiled
// for AVX2 and FMA on a processor that has them.
#pragma once

#include <immintrin.h>

namespace chordova::nam::activations {

// The fast tanh approximation. The division is by a reciprocal refined once
// (well inside the approximation's own error), or a true one where a chain
// of dependent steps leaves the divider idle but the multipliers busy.
template <bool TrueDivision = false>
__attribute__((target("avx2,fma"))) inline __m256 fast_tanh8(__m256 x) noexcept {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 a = _mm256_set1_ps(2.45550750702956f), b = _mm256_set1_ps(0.893229853513558f);
  const __m256 c = _mm256_set1_ps(0.821226666969744f), d = _mm256_set1_ps(2.44506634652299f);
  const __m256 e = _mm256_set1_ps(0.814642734961073f), two = _mm256_set1_ps(2.0f);
  const __m256 ax = _mm256_andnot_ps(sign, x);
  const __m256 x2 = _mm256_mul_ps(x, x);
  const __m256 num = _mm256_mul_ps(x, _mm256_fmadd_ps(_mm256_fmadd_ps(c, ax, b), x2, _mm256_fmadd_ps(a, ax, a)));
  const __m256 inner = _mm256_andnot_ps(sign, _mm256_fmadd_ps(_mm256_mul_ps(e, x), ax, x));
  const __m256 den = _mm256_fmadd_ps(_mm256_add_ps(d, x2), inner, d);
  if constexpr (TrueDivision) return _mm256_div_ps(num, den);
  __m256 r = _mm256_rcp_ps(den);
  r = _mm256_mul_ps(r, _mm256_fnmadd_ps(den, r, two));
  return _mm256_mul_ps(num, r);
}

// exp: 2^n through the exponent bits times a degree-6 polynomial of the
// remainder |r| <= ln 2 / 2 (about an ulp); inputs clamped to the normal range,
// NaN kept (min and max answer their second operand when one is NaN).
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) noexcept {
  x = _mm256_min_ps(_mm256_set1_ps(88.3f), _mm256_max_ps(_mm256_set1_ps(-87.3f), x));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 in two parts, the first exact in float, so that n ln 2 leaves no error.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145751953125f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.42860682030941723e-6f), r);
  __m256 p = _mm256_set1_ps(1.0f / 720);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// 1 / (1 + exp(-x)).
__attribute__((target("avx2,fma"))) inline __m256 sigmoid8(__m256 x) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// tanh: (1 - e) / (1 + e) with e = exp(-2 |x|), the sign put back; below
// |x| = 1/4, where that loses relative precision, its odd series to x^9.
__attribute__((target("avx2,fma"))) inline __m256 tanh8(__m256 x) noexcept {
  const __m256 sign = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
  const __m256 ax = _mm256_andnot_ps(sign, x);
  const __m256 e = exp8(_mm256_mul_ps(ax, _mm256_set1_ps(-2.0f)));
  const __m256 large = _mm256_or_ps(_mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(one, e)), _mm256_and_ps(sign, x));
  const __m256 x2 = _mm256_mul_ps(x, x);
  __m256 s = _mm256_set1_ps(62.0f / 2835);
  s = _mm256_fmadd_ps(s, x2, _mm256_set1_ps(-17.0f / 315));
  s = _mm256_fmadd_ps(s, x2, _mm256_set1_ps(2.0f / 15));
  s = _mm256_fmadd_ps(s, x2, _mm256_set1_ps(-1.0f / 3));
  const __m256 small = _mm256_fmadd_ps(_mm256_mul_ps(s, x2), x, x);
  return _mm256_blendv_ps(large, small, _mm256_cmp_ps(ax, _mm256_set1_ps(0.25f), _CMP_LT_OQ));
}

}  // namespace chordova::nam::activations
