// Dense weight blocks and the one product the models are built from: rows of
// frames times a weight matrix, over a whole block of frames at once.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <new>
#include <vector>

namespace chordova::nam {

// Storage that starts on a cache line: loads of whole registers at multiples
// of 8 frames from a row's start then never straddle two lines, whatever
// place the heap gives a model.
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kLine); }
  friend bool operator==(const LineAllocator&, const LineAllocator&) noexcept { return true; }
};
using AlignedFloats = std::vector<float, LineAllocator<float>>;

// Frames are processed in steps of this many; buffers are padded to it.
inline constexpr int kFrameStep = 16;
inline int padded(int frames) { return (frames + kFrameStep - 1) / kFrameStep * kFrameStep; }

// A rows x depth matrix (read row by row from the weights). On processors
// with AVX2 and FMA the product runs on 8-frame registers with fused
// multiply-adds; elsewhere on SSE2 packets, with every weight repeated across
// a packet so that the product loads instead of shuffling.
class Dense {
 public:
  // What apply() does to each result before it stores it: the fast tanh,
  // then the (activated) result also added onto `sum` rows below
  // `sum_rows`. Done while the result is still in registers.
  struct Finish {
    bool fast_tanh = false;
    float* const* sum = nullptr;
    int sum_rows = 0;
  };

  Dense() = default;
  Dense(int rows, int depth, const float* row_major);

  // Whether matrices made from now on use the AVX2 product (the processor
  // must have it); on by default where it is available.
  static bool wide_available() noexcept;
  static void use_wide(bool wide) noexcept;
  static bool wide_in_use() noexcept;

  int rows() const { return rows_; }
  int depth() const { return depth_; }

  // y[r][t] = (base ? base[r][t] : 0) + (bias ? bias[r] : 0) + sum_q w[r][q] x[q][t]
  // for t < padded(frames), then `finish`; y may be a base row, never an x
  // row or a sum row.
  void apply(const float* const* x, const float* const* base, const float* bias, float* const* y, int frames,
             const Finish& finish) const noexcept;
  void apply(const float* const* x, const float* const* base, const float* bias, float* const* y,
             int frames) const noexcept {
    apply(x, base, bias, y, frames, Finish{});
  }

 private:
  int rows_ = 0;
  int depth_ = 0;
  bool wide_ = false;
  AlignedFloats packed_;  // per tile of 4 rows: per q, 4 rows (x 4 lanes unless wide)
};

}  // namespace chordova::nam
