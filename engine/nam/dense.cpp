#include "engine/nam/dense.h"

#include <algorithm>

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
// accumulators in registers.
template <int R>
inline void tile(const float* w, int depth, const float* const* x, const float* const* base, const float* bias,
                 float* const* y, int t) noexcept {
  {
    Packet acc0[R], acc1[R];
    for (int r = 0; r < R; ++r) {
      const Packet b = pset1<Packet>(bias != nullptr ? bias[r] : 0.0f);
      if (base != nullptr) {
        acc0[r] = padd(ploadu<Packet>(base[r] + t), b);
        acc1[r] = padd(ploadu<Packet>(base[r] + t + kLanes), b);
      } else {
        acc0[r] = b;
        acc1[r] = b;
      }
    }
    const float* wq = w;
    for (int q = 0; q < depth; ++q, wq += R * kLanes) {
      const Packet x0 = ploadu<Packet>(x[q] + t);
      const Packet x1 = ploadu<Packet>(x[q] + t + kLanes);
      for (int r = 0; r < R; ++r) {
        const Packet wr = pload<Packet>(wq + r * kLanes);
        acc0[r] = padd(acc0[r], pmul(wr, x0));
        acc1[r] = padd(acc1[r], pmul(wr, x1));
      }
    }
    for (int r = 0; r < R; ++r) {
      pstoreu(y[r] + t, acc0[r]);
      pstoreu(y[r] + t + kLanes, acc1[r]);
    }
  }
}

}  // namespace

Dense::Dense(int rows, int depth, const float* row_major) : rows_(rows), depth_(depth) {
  packed_.assign(static_cast<std::size_t>(rows) * depth * kLanes, 0.0f);
  float* out = packed_.data();
  for (int r0 = 0; r0 < rows; r0 += 4) {
    const int tile_rows = std::min(4, rows - r0);
    for (int q = 0; q < depth; ++q) {
      for (int r = 0; r < tile_rows; ++r) {
        const float v = row_major[static_cast<std::size_t>(r0 + r) * depth + q];
        for (int l = 0; l < kLanes; ++l) *out++ = v;
      }
    }
  }
}

void Dense::apply(const float* const* x, const float* const* base, const float* bias, float* const* y,
                  int frames) const noexcept {
  // Frames outermost: one step's inputs and the whole matrix stay in cache.
  const int n = padded(frames);
  for (int t = 0; t < n; t += kFrameStep) {
    const float* w = packed_.data();
    for (int r0 = 0; r0 < rows_; r0 += 4) {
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
}

}  // namespace chordova::nam
