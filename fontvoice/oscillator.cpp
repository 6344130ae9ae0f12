#include "fontvoice/oscillator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// With GCC the reading loop is also built for x86-64-v3 (AVX2, FMA) and the
// better one picked when the program loads.
#if defined(__x86_64__) && !defined(__clang__)
#define FONTVOICE_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define FONTVOICE_CLONES
#endif

namespace chordova::fontvoice {

namespace {
constexpr float kScale = 1.0f / static_cast<float>(int64_t{1} << 39);  // 2^-24 × 2^-15
constexpr int64_t kMask = SampleCursor::kOne - 1;

// Samples whose position stays below `limit`, at most `room`.
[[gnu::always_inline]] inline int run_length(int64_t position, int64_t limit, int64_t step, int room) noexcept {
  // Most blocks stay clear of the limit: no 64-bit division for them.
  if (step <= 0 || position + static_cast<int64_t>(room - 1) * step < limit) return room;
  const int64_t m = (limit - position + step - 1) / step;
  return static_cast<int>(std::min<int64_t>(m, room));
}

// x[i] + (x[j] − x[i]) × fraction, in 64-bit integers as the format's 24-bit
// cursor suggests: one conversion to float per sample instead of three.
[[gnu::always_inline]] inline float interpolate(const int16_t* wave, int64_t i, int64_t j, int64_t position) noexcept {
  const int64_t a = wave[i];
  const int64_t b = wave[j];
  const int64_t v = a * SampleCursor::kOne + (b - a) * (position & kMask);
  return static_cast<float>(v) * kScale;
}

[[gnu::always_inline]] inline float next(const int16_t* wave, int64_t& position, int64_t step) noexcept {
  const int64_t i = position >> SampleCursor::kFractionBits;
  const float s = interpolate(wave, i, i + 1, position);
  position += step;
  return s;
}

// Four samples at once: each sample's two neighbours x[i], x[i + 1] come in
// one 32-bit load, and the interpolation runs in one SSE2 register.
[[gnu::always_inline]] inline __m128 next4(const int16_t* wave, int64_t& position, int64_t step,
                                           __m128i offsets) noexcept {
  const int64_t p0 = position;
  __m128i w[4];
  for (__m128i& v : w) {
    int32_t pair;
    std::memcpy(&pair, wave + (position >> SampleCursor::kFractionBits), 4);
    v = _mm_cvtsi32_si128(pair);
    position += step;
  }
  const __m128i pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w[0], w[1]), _mm_unpacklo_epi32(w[2], w[3]));
  const __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
  const __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
  const __m128i low = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(p0)), offsets);
  const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(low, _mm_set1_epi32(static_cast<int32_t>(kMask)))),
                              _mm_set1_ps(1.0f / static_cast<float>(SampleCursor::kOne)));
  const __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
  return _mm_mul_ps(v, _mm_set1_ps(1.0f / 32768.0f));
}

// The plain loop where j = i + 1 is known to lie inside the data, filtered
// on the fly so the filter's feedback chain overlaps the reading.
template <bool kFiltered>
[[gnu::always_inline]] inline int64_t read_run(float* out, int m, const int16_t* wave, int64_t position, int64_t step,
                        BiquadKernel& k) noexcept {
  // Low 32 bits of the positions of four samples in a row, relative to the first.
  const auto s32 = static_cast<int32_t>(static_cast<uint32_t>(step));
  const __m128i offsets = _mm_setr_epi32(0, s32, static_cast<int32_t>(2u * static_cast<uint32_t>(s32)),
                                         static_cast<int32_t>(3u * static_cast<uint32_t>(s32)));
  int i = 0;
  for (; i + 3 < m; i += 4) {
    alignas(16) float s[4];
    _mm_store_ps(s, next4(wave, position, step, offsets));
    if constexpr (kFiltered) {
      k.two(s[0], s[1], out[i], out[i + 1]);
      k.two(s[2], s[3], out[i + 2], out[i + 3]);
    } else {
      _mm_storeu_ps(out + i, _mm_load_ps(s));
    }
  }
  for (; i < m; ++i) {
    const float s = next(wave, position, step);
    out[i] = kFiltered ? k.one(s) : s;
  }
  return position;
}

template <bool kFiltered>
[[gnu::always_inline]] inline int render_with(SampleCursor& c, std::span<float> out, const int16_t* wave, int64_t step, BiquadKernel& k) noexcept {
  const int n = static_cast<int>(out.size());
  int done = 0;
  if (c.looping) {
    const int64_t loop_end = int64_t{c.loop_end} << SampleCursor::kFractionBits;
    const int64_t loop_start = int64_t{c.loop_start} << SampleCursor::kFractionBits;
    const int64_t length = loop_end - loop_start;  // at least one sample: the bank check makes sure
    const int64_t last = loop_end - SampleCursor::kOne;  // from here j wraps to the loop start
    while (done < n) {
      if (c.position >= loop_end) {
        c.position -= length;
        // A step longer than the loop: move back as often as needed.
        if (c.position >= loop_end) c.position = loop_start + (c.position - loop_start) % length;
      }
      if (c.position < last) {
        const int m = run_length(c.position, last, step, n - done);
        c.position = read_run<kFiltered>(out.data() + done, m, wave, c.position, step, k);
        done += m;
      } else {
        const float s = interpolate(wave, c.position >> SampleCursor::kFractionBits, c.loop_start, c.position);
        out[static_cast<size_t>(done++)] = kFiltered ? k.one(s) : s;
        c.position += step;
      }
    }
    return n;
  }
  const int64_t end = int64_t{c.end} << SampleCursor::kFractionBits;
  if (c.position >= end) return 0;
  const int m = run_length(c.position, end, step, n);
  c.position = read_run<kFiltered>(out.data(), m, wave, c.position, step, k);
  return m;
}
}  // namespace

int64_t SampleCursor::step_for(double ratio) noexcept {
  const double step = ratio * static_cast<double>(kOne);
  if (!(step > 0)) return 0;
  if (step >= static_cast<double>(kMaxStep)) return kMaxStep;
  return static_cast<int64_t>(step);
}

FONTVOICE_CLONES int SampleCursor::render(std::span<float> out, const int16_t* wave, int64_t step, LowPassFilter& filter) noexcept {
  if (!filter.on()) {
    BiquadKernel unused;
    return render_with<false>(*this, out, wave, step, unused);
  }
  BiquadKernel k = filter.kernel();
  const int written = render_with<true>(*this, out, wave, step, k);
  filter.kernel() = k;
  return written;
}

void SampleCursor::prefetch(const int16_t* wave, int64_t step, int n) const noexcept {
  const int64_t first = position >> kFractionBits;
  const int64_t span = std::min<int64_t>((step * n) >> kFractionBits, 256) + 2;
  const int64_t limit = looping ? loop_end : end;
  const int64_t last = std::min<int64_t>(first + span, limit);
  for (int64_t i = first; i <= last; i += 32) __builtin_prefetch(wave + i);
  if (first <= last) __builtin_prefetch(wave + last);
}

}  // namespace chordova::fontvoice
