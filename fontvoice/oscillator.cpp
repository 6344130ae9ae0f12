#include "fontvoice/oscillator.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The plain loop where j = i + 1 is known to lie inside the data.
[[gnu::always_inline]] inline int64_t read_run_with_pairs(float* out, int m, const int16_t* wave, int64_t position,
                                                          int64_t step) noexcept {
  // Low 32 bits of the positions of four samples in a row, relative to the first.
  const auto s32 = static_cast<int32_t>(static_cast<uint32_t>(step));
  const __m128i offsets = _mm_setr_epi32(0, s32, static_cast<int32_t>(2u * static_cast<uint32_t>(s32)),
                                         static_cast<int32_t>(3u * static_cast<uint32_t>(s32)));
  int i = 0;
  for (; i + 3 < m; i += 4) _mm_storeu_ps(out + i, next4(wave, position, step, offsets));
  for (; i < m; ++i) out[i] = next(wave, position, step);
  return position;
}

// The same loop; `size` is the length of the data behind `wave`.
using ReadRun = int64_t (*)(float* out, int m, const int16_t* wave, int64_t size, int64_t position,
                            int64_t step) noexcept;

int64_t read_run_plain(float* out, int m, const int16_t* wave, int64_t /*size*/, int64_t position,
                       int64_t step) noexcept {
  return read_run_with_pairs(out, m, wave, position, step);
}

// Up to twice the sample's own speed, four samples in a row and their
// right-hand neighbours lie within eight samples of the first: two such
// windows fill a register, and one byte shuffle picks every sample's pair
// x[i], x[i + 1] out of it.
constexpr int64_t kWindowStep = 2 * SampleCursor::kOne;

__attribute__((target("avx2,fma"))) int64_t read_run_avx2(float* out, int m, const int16_t* wave, int64_t size,
                                                          int64_t position, int64_t step) noexcept {
  int i = 0;
  if (step <= kWindowStep) {
    // Low 32 bits of the positions of eight samples in a row: their fractions,
    // and in the top byte the low byte of each sample's index.
    __m256i lanes = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(position))),
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int32_t>(step))));
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(8 * step)));
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(kMask));
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                            8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i pair_bytes = _mm256_set1_epi32(0x03020100);
    const __m256 fraction_scale = _mm256_set1_ps(1.0f / static_cast<float>(SampleCursor::kOne));
    const __m256i high_half = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256 full_scale = _mm256_set1_ps(1.0f / 2147483648.0f);
    // Positions only grow: when the last window lies inside the data, every one does.
    int windows = m / 8;
    const auto last_window_end = [&](int w) {
      return ((position + (8 * int64_t{w - 1} + 4) * step) >> SampleCursor::kFractionBits) + 8;
    };
    while (windows > 0 && last_window_end(windows) > size) --windows;
    const int64_t half_step = 4 * step;
    for (const int stop = 8 * windows; i < stop; i += 8) {
      // The lower four samples read from `first`, the upper four from `middle`:
      // the indexes of samples 0 and 4.
      const int64_t first = position >> SampleCursor::kFractionBits;
      const int64_t middle = (position + half_step) >> SampleCursor::kFractionBits;
      const __m256i window = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wave + first))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(wave + middle)), 1);
      // Indexes into the window of their half, modulo 256, which the byte shuffle
      // below reads no further than: each lane less lane 0 of its half.
      const __m256i index = _mm256_srli_epi32(lanes, SampleCursor::kFractionBits);
      const __m256i relative = _mm256_sub_epi32(index, _mm256_shuffle_epi32(index, 0));
      // Bytes 2i to 2i + 3 of the window, for each index i.
      const __m256i control = _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_slli_epi32(relative, 1), spread), pair_bytes);
      const __m256i pairs = _mm256_shuffle_epi8(window, control);
      // Both samples taken 2^16 times too large, in the high half of each
      // lane: exact in single precision, and the scale folds into the last product.
      const __m256 a = _mm256_cvtepi32_ps(_mm256_slli_epi32(pairs, 16));
      const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(pairs, high_half));
      const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(lanes, mask)), fraction_scale);
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a), full_scale));
      lanes = _mm256_add_epi32(lanes, advance);
      position += 8 * step;
    }
    // Most runs are whole blocks of windows: no rest to set up for.
    if (i == m) return position;
  }
  return read_run_with_pairs(out + i, m - i, wave, position, step);
}

// Chosen once the program runs, not by a load-time resolver: a resolver runs
// before the sanitizers' runtimes are up and crashes their builds.
const ReadRun best_read_run = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? read_run_avx2 : read_run_plain;
}();

}  // namespace

int64_t SampleCursor::step_for(double ratio) noexcept {
  const double step = ratio * static_cast<double>(kOne);
  if (!(step > 0)) return 0;
  if (step >= static_cast<double>(kMaxStep)) return kMaxStep;
  return static_cast<int64_t>(step);
}

int SampleCursor::render(std::span<float> out, std::span<const int16_t> data, int64_t step, Kernel kernel) noexcept {
  const ReadRun read_run = kernel == Kernel::Best ? best_read_run : read_run_plain;
  const int16_t* wave = data.data();
  const auto size = static_cast<int64_t>(data.size());
  const int n = static_cast<int>(out.size());
  if (!looping) {
    const int64_t end_position = int64_t{end} << kFractionBits;
    if (position >= end_position) return 0;
    const int m = run_length(position, end_position, step, n);
    position = read_run(out.data(), m, wave, size, position, step);
    return m;
  }
  const int64_t loop_end_position = int64_t{loop_end} << kFractionBits;
  const int64_t loop_start_position = int64_t{loop_start} << kFractionBits;
  const int64_t length = loop_end_position - loop_start_position;  // at least one sample: the bank check makes sure
  const int64_t last = loop_end_position - kOne;                    // from here j wraps to the loop start
  int done = 0;
  while (done < n) {
    if (position >= loop_end_position) {
      position -= length;
      // A step longer than the loop: move back as often as needed.
      if (position >= loop_end_position) position = loop_start_position + (position - loop_start_position) % length;
    }
    if (position < last) {
      const int m = run_length(position, last, step, n - done);
      position = read_run(out.data() + done, m, wave, size, position, step);
      done += m;
    } else {
      out[static_cast<size_t>(done++)] = interpolate(wave, position >> kFractionBits, loop_start, position);
      position += step;
    }
  }
  return n;
}

}  // namespace chordova::fontvoice
