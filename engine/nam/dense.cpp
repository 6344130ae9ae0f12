/*
 * Packs a weight matrix into tiles of up to four rows and multiplies it by rows of frames. The
 * constructor reads the process-wide choice of AVX2 or SSE2 once and keeps it in wide_, because
 * the two packings differ and apply must run the loop that fits. Each tile starts from base and
 * bias, adds up every depth column for one step of frames, then stores. The AVX2 tile applies the
 * finish before storing, while the SSE2 path does it in a second pass over the finished rows.
 */
#include "engine/nam/dense.h"

#include <algorithm>
#include <atomic>
#include <immintrin.h>

#include "engine/nam/activations.h"
#include "engine/nam/wide_math.h"

namespace chordova::nam {

namespace {

using Eigen::internal::padd;
using Eigen::internal::pload;
using Eigen::internal::ploadu;
using Eigen::internal::pmul;
using Eigen::internal::pset1;
using Eigen::internal::pstoreu;
using Packet = Eigen::internal::Packet4f;
constexpr int kLanes = 4;

// One tile of R rows over one step of frames: 2 packets of frames keep 2R
// accumulators in registers (named, so that the compiler keeps them there).
template <int R>
inline void tile(const float* w, int depth, const float* const* x, const float* const* base, const float* bias,
                 float* const* y, int t) noexcept {
  Packet a0, a1, a2, a3, b0, b1, b2, b3;
  // Starts a row's two accumulators from base plus bias, with a null pointer counting as zero.
  // Only the first R rows are started, and the others are never read.
  const auto start = [&](int r, Packet& a, Packet& b) {
    const Packet v = pset1<Packet>(bias != nullptr ? bias[r] : 0.0f);
    if (base != nullptr) {
      a = padd(ploadu<Packet>(base[r] + t), v);
      b = padd(ploadu<Packet>(base[r] + t + kLanes), v);
    } else {
      a = v;
      b = v;
    }
  };
  start(0, a0, b0);
  if constexpr (R > 1) start(1, a1, b1);
  if constexpr (R > 2) start(2, a2, b2);
  if constexpr (R > 3) start(3, a3, b3);
  // The weights come column by column, R rows of four equal lanes each, in the order the
  // constructor wrote them.
  for (int q = 0; q < depth; ++q, w += R * kLanes) {
    const Packet x0 = ploadu<Packet>(x[q] + t);
    const Packet x1 = ploadu<Packet>(x[q] + t + kLanes);
    // An aligned load: packed_ starts on a 64-byte line and w moves in whole packets of 16 bytes.
    // Frame rows use unaligned loads, as t may fall anywhere in a buffer.
    Packet v = pload<Packet>(w);
    a0 = padd(a0, pmul(v, x0));
    b0 = padd(b0, pmul(v, x1));
    if constexpr (R > 1) {
      v = pload<Packet>(w + kLanes);
      a1 = padd(a1, pmul(v, x0));
      b1 = padd(b1, pmul(v, x1));
    }
    if constexpr (R > 2) {
      v = pload<Packet>(w + 2 * kLanes);
      a2 = padd(a2, pmul(v, x0));
      b2 = padd(b2, pmul(v, x1));
    }
    if constexpr (R > 3) {
      v = pload<Packet>(w + 3 * kLanes);
      a3 = padd(a3, pmul(v, x0));
      b3 = padd(b3, pmul(v, x1));
    }
  }
  // Nothing is stored until the whole sum is done, so y may be the base row. It may not be an x
  // row, which later tiles read again for the same frames.
  pstoreu(y[0] + t, a0);
  pstoreu(y[0] + t + kLanes, b0);
  if constexpr (R > 1) {
    pstoreu(y[1] + t, a1);
    pstoreu(y[1] + t + kLanes, b1);
  }
  if constexpr (R > 2) {
    pstoreu(y[2] + t, a2);
    pstoreu(y[2] + t + kLanes, b2);
  }
  if constexpr (R > 3) {
    pstoreu(y[3] + t, a3);
    pstoreu(y[3] + t + kLanes, b3);
  }
}

// The same tile on AVX2: 4 rows x 16 frames, weights broadcast from memory;
// `finish` counts its rows from the tile's first.
template <int R>
__attribute__((target("avx2,fma"))) inline void wide_tile(const float* w, int depth, const float* const* x,
                                                           const float* const* base, const float* bias,
                                                           float* const* y, int t, const Dense::Finish& finish) noexcept {
  // Eight accumulators, two inputs and one weight take 11 of the 16 AVX registers, so a tile of
  // four rows need not spill.
  __m256 a0, a1, a2, a3, b0, b1, b2, b3;
  const auto start = [&](int r, __m256& a, __m256& b) __attribute__((target("avx2,fma"))) {
    const __m256 v = _mm256_set1_ps(bias != nullptr ? bias[r] : 0.0f);
    a = base != nullptr ? _mm256_add_ps(_mm256_loadu_ps(base[r] + t), v) : v;
    b = base != nullptr ? _mm256_add_ps(_mm256_loadu_ps(base[r] + t + 8), v) : v;
  };
  start(0, a0, b0);
  if constexpr (R > 1) start(1, a1, b1);
  if constexpr (R > 2) start(2, a2, b2);
  if constexpr (R > 3) start(3, a3, b3);
  // Here each weight is stored once, so w moves on by R floats, not R packets.
  for (int q = 0; q < depth; ++q, w += R) {
    const __m256 x0 = _mm256_loadu_ps(x[q] + t);
    const __m256 x1 = _mm256_loadu_ps(x[q] + t + 8);
    __m256 v = _mm256_broadcast_ss(w);
    a0 = _mm256_fmadd_ps(v, x0, a0);
    b0 = _mm256_fmadd_ps(v, x1, b0);
    if constexpr (R > 1) {
      v = _mm256_broadcast_ss(w + 1);
      a1 = _mm256_fmadd_ps(v, x0, a1);
      b1 = _mm256_fmadd_ps(v, x1, b1);
    }
    if constexpr (R > 2) {
      v = _mm256_broadcast_ss(w + 2);
      a2 = _mm256_fmadd_ps(v, x0, a2);
      b2 = _mm256_fmadd_ps(v, x1, b2);
    }
    if constexpr (R > 3) {
      v = _mm256_broadcast_ss(w + 3);
      a3 = _mm256_fmadd_ps(v, x0, a3);
      b3 = _mm256_fmadd_ps(v, x1, b3);
    }
  }
  const auto store = [&](int r, __m256 a, __m256 b) __attribute__((target("avx2,fma"))) {
    // The tanh comes before the sum, so y and the sum rows both receive the activated value.
    if (finish.fast_tanh) {
      a = activations::fast_tanh8(a);
      b = activations::fast_tanh8(b);
    }
    _mm256_storeu_ps(y[r] + t, a);
    _mm256_storeu_ps(y[r] + t + 8, b);
    // sum_rows can be zero or negative for tiles below the summed rows, and then nothing is added.
    if (r < finish.sum_rows) {
      float* s = finish.sum[r] + t;
      _mm256_storeu_ps(s, _mm256_add_ps(_mm256_loadu_ps(s), a));
      _mm256_storeu_ps(s + 8, _mm256_add_ps(_mm256_loadu_ps(s + 8), b));
    }
  };
  store(0, a0, b0);
  if constexpr (R > 1) store(1, a1, b1);
  if constexpr (R > 2) store(2, a2, b2);
  if constexpr (R > 3) store(3, a3, b3);
}

__attribute__((target("avx2,fma"))) void wide_apply(const float* packed, int rows, int depth, const float* const* x,
                                                     const float* const* base, const float* bias, float* const* y,
                                                     int n, const Dense::Finish& finish) noexcept {
  for (int t = 0; t < n; t += kFrameStep) {
    const float* w = packed;
    for (int r0 = 0; r0 < rows; r0 += 4) {
      const float* const* b = base != nullptr ? base + r0 : nullptr;
      const float* bi = bias != nullptr ? bias + r0 : nullptr;
      // 10 rows are split into tiles of 4, 4 and 2.
      const int tile_rows = std::min(4, rows - r0);
      Dense::Finish f{finish.fast_tanh, nullptr, 0};
      // Shifts the sum to the tile's first row: with 6 sum rows, the second tile gets 2, so rows 4
      // and 5 are added and 6 and 7 are not.
      if (finish.sum != nullptr) f = {finish.fast_tanh, finish.sum + r0, finish.sum_rows - r0};
      switch (tile_rows) {
        case 4: wide_tile<4>(w, depth, x, b, bi, y + r0, t, f); break;
        case 3: wide_tile<3>(w, depth, x, b, bi, y + r0, t, f); break;
        case 2: wide_tile<2>(w, depth, x, b, bi, y + r0, t, f); break;
        default: wide_tile<1>(w, depth, x, b, bi, y + r0, t, f); break;
      }
      w += static_cast<std::size_t>(tile_rows) * depth;
    }
  }
}

bool processor_is_wide() noexcept {
  // Needed because wide_choice calls this during static initialisation, possibly before the
  // runtime has filled in the processor data.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

std::atomic<bool> wide_choice{processor_is_wide()};

}  // namespace

bool Dense::wide_available() noexcept { return processor_is_wide(); }
// Asking for AVX2 on a processor without it leaves the choice at SSE2, so the wide code is never
// chosen there.
void Dense::use_wide(bool wide) noexcept { wide_choice.store(wide && processor_is_wide()); }
// Also read by the activations on each call, so a change reaches the tanh and sigmoid rows of
// existing models, though their matrices keep their own product.
bool Dense::wide_in_use() noexcept { return wide_choice.load(std::memory_order_relaxed); }

Dense::Dense(int rows, int depth, const float* row_major)
    : rows_(rows), depth_(depth), wide_(wide_choice.load()) {
  const int lanes = wide_ ? 1 : kLanes;
  // One copy of each weight for AVX2, four for SSE2: a 5 x 3 matrix takes 15 or 60 floats.
  packed_.assign(static_cast<std::size_t>(rows) * depth * lanes, 0.0f);
  float* out = packed_.data();
  for (int r0 = 0; r0 < rows; r0 += 4) {
    const int tile_rows = std::min(4, rows - r0);
    for (int q = 0; q < depth; ++q) {
      for (int r = 0; r < tile_rows; ++r) {
        // Turns row order into tile order: for 5 x 3, column 0 of rows 0 to 3, then columns 1 and
        // 2 of the same rows, then row 4 alone.
        const float v = row_major[static_cast<std::size_t>(r0 + r) * depth + q];
        for (int l = 0; l < lanes; ++l) *out++ = v;
      }
    }
  }
}

void Dense::apply(const float* const* x, const float* const* base, const float* bias, float* const* y, int frames,
                  const Finish& finish) const noexcept {
  // Frames outermost: one step's inputs and the whole matrix stay in cache.
  const int n = padded(frames);
  if (wide_) {
    wide_apply(packed_.data(), rows_, depth_, x, base, bias, y, n, finish);
    return;
  }
  // Eight frames per step; n is a multiple of 16, so the last step ends exactly at the padded
  // length.
  for (int t = 0; t < n; t += 2 * kLanes) {
    const float* w = packed_.data();
    for (int r0 = 0; r0 < rows_; r0 += 4) {
      // Moved on to the tile's first row, since a tile counts its rows from 0; null stays null.
      const float* const* b = base != nullptr ? base + r0 : nullptr;
      const float* bi = bias != nullptr ? bias + r0 : nullptr;
      const int tile_rows = std::min(4, rows_ - r0);
      switch (tile_rows) {
        case 4: tile<4>(w, depth_, x, b, bi, y + r0, t); break;
        case 3: tile<3>(w, depth_, x, b, bi, y + r0, t); break;
        case 2: tile<2>(w, depth_, x, b, bi, y + r0, t); break;
        default: tile<1>(w, depth_, x, b, bi, y + r0, t); break;
      }
      w += static_cast<std::size_t>(tile_rows) * depth_ * kLanes;
    }
  }
  // Runs after the whole product, when each y row is complete, and keeps the order of the AVX2
  // tile: tanh first, then the sum.
  for (int r = 0; r < rows_; ++r) {
    if (finish.fast_tanh) activations::tanh_row(true, y[r], n);
    if (r < finish.sum_rows && finish.sum != nullptr) {
      Eigen::Map<Eigen::ArrayXf>(finish.sum[r], n) += Eigen::Map<const Eigen::ArrayXf>(y[r], n);
    }
  }
}

}  // namespace chordova::nam
