// The fast tanh approximation on one AVX2 register of 8 values, the division
// by a reciprocal refined once (well inside the approximation's own error).
// Call only from code compiled for AVX2 and FMA on a processor that has them.
#pragma once

#include <immintrin.h>

namespace chordova::nam::activations {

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
  __m256 r = _mm256_rcp_ps(den);
  r = _mm256_mul_ps(r, _mm256_fnmadd_ps(den, r, two));
  return _mm256_mul_ps(num, r);
}

}  // namespace chordova::nam::activations
