/*
 * Filters and fades voices eight at a time and adds them into the output buffers. For each group,
 * put_lane() spreads the voices over a Group's lanes, a kernel adds their gained samples to the
 * partial sums in lanes_, and take_lane() hands the filter state back. add_to() then folds the
 * eight partial sums of each sample into one. The first group of a chunk overwrites lanes_, so it
 * must be flagged as first, and add_to() needs the same n as the groups, since n sets where each
 * output's sums begin.
 */
#include "fontvoice/block_mix.h"

#include <algorithm>
#include <cstring>

namespace chordova::fontvoice {

namespace {

// The helpers taking and giving vectors are always inlined into the kernels,
// so no call ever passes one by value between differently built code.
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight lanes: one voice each while mixing, one sample each while summing.
// GCC's vector type, so that one kernel builds both for any x86-64 and for AVX2.
using Lanes = float __attribute__((vector_size(32)));
constexpr size_t kLanes = BlockMixer::kLanes;
constexpr size_t kMostOutputs = 5;

[[gnu::always_inline]] inline Lanes load(const float* p) noexcept {
  Lanes v;
  // Copying through memcpy asks for no 32-byte alignment, which vector<float> storage and the
  // callers' sample pointers do not promise.
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(float* p, Lanes v) noexcept { std::memcpy(p, &v, sizeof v); }

// Rows r[0..7] become columns: c[k][v] = r[v][k].
[[gnu::always_inline]] inline void transpose(const Lanes* r, Lanes* c) noexcept {
  // Three rounds, the first two working within each half of four lanes. t0 starts r0[0], r1[0],
  // r0[1], r1[1]; u0 starts r0[0], r1[0], r2[0], r3[0]; c[0] joins that to the same half of u4 and
  // so holds element 0 of all eight rows.
  const Lanes t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes t5 = __builtin_shufflevector(r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes t7 = __builtin_shufflevector(r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  const Lanes u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  const Lanes u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
  const Lanes u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
  c[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
  c[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
  c[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
  c[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
  c[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
  c[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
  c[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
  c[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Up to eight voices laid out lane by lane.
struct Group {
  // Each pointer must be readable for n samples, in lanes without a voice too, because the kernel
  // loads all eight.
  const float* samples[kLanes];
  float b0[kLanes], b1[kLanes], b2[kLanes], a1[kLanes], a2[kLanes];
  float x1[kLanes], x2[kLanes], y1[kLanes], y2[kLanes];
  // With two outputs just the first two rows are filled; the others stay uninitialised and must
  // not be read.
  float gain_start[kMostOutputs][kLanes], gain_delta[kMostOutputs][kLanes];
  const float* fades;  // kLanes factors per sample, or null
};

// Filter, fade and gains of one group; lanes[o] holds output o's partial
// sums, which the first group writes rather than adds to.
template <size_t kOutputs, bool kFade, bool kFirst>
[[gnu::always_inline]] inline void mix_group(Group& g, size_t n, float* lanes) noexcept {
  // Coefficients and state live in locals during the loop; the state goes back into the group
  // once, at the end.
  const Lanes b0 = load(g.b0), b1 = load(g.b1), b2 = load(g.b2), a1 = load(g.a1), a2 = load(g.a2);
  Lanes x1 = load(g.x1), x2 = load(g.x2), y1 = load(g.y1), y2 = load(g.y2);
  Lanes start[kOutputs], delta[kOutputs];
  for (size_t o = 0; o < kOutputs; ++o) {
    start[o] = load(g.gain_start[o]);
    delta[o] = load(g.gain_delta[o]);
  }
  // The sample's index as a float in every lane, counted up rather than
  // converted each sample; exact for any block length.
  Lanes t = {};
  const Lanes one = t + 1.0f;
  const auto sample = [&](Lanes x, size_t i) __attribute__((always_inline)) {
    // Only the last term waits for the previous output.
    const Lanes y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
    // The older value moves first: swapping these lines would put the new sample into both x1 and
    // x2. The same holds for y.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    // The state keeps the filter's output before the fade, so fading does not feed back into the
    // filter.
    Lanes out = y;
    if constexpr (kFade) out *= load(g.fades + i * kLanes);
    for (size_t o = 0; o < kOutputs; ++o) {
      // Sums lie by output, then sample, then lane, with n as the stride: for n = 64, output 1,
      // sample 2 starts at float (64 + 2) × 8 = 528.
      float* acc = lanes + o * n * kLanes + i * kLanes;
      if constexpr (kFirst) store(acc, out * (start[o] + t * delta[o]));
      else store(acc, load(acc) + out * (start[o] + t * delta[o]));
    }
    t += one;
  };
  size_t i0 = 0;
  // A block of 36 samples takes four rounds of eight here and leaves four for the loop below,
  // which reads singly because a full load would run past the block's end.
  for (; i0 + kLanes <= n; i0 += kLanes) {
    Lanes rows[kLanes], columns[kLanes];
    for (size_t v = 0; v < kLanes; ++v) rows[v] = load(g.samples[v] + i0);
    transpose(rows, columns);
#pragma GCC unroll 8
    for (size_t k = 0; k < kLanes; ++k) sample(columns[k], i0 + k);
  }
  for (; i0 < n; ++i0) {
    Lanes x;
    for (size_t v = 0; v < kLanes; ++v) x[v] = g.samples[v][i0];
    sample(x, i0);
  }
  store(g.x1, x1);
  store(g.x2, x2);
  store(g.y1, y1);
  store(g.y2, y2);
}

// out[i] += the sum of the kLanes partial sums of sample i.
[[gnu::always_inline]] inline void add_lanes(const float* lanes, size_t n, float* out) noexcept {
  size_t i0 = 0;
  for (; i0 + kLanes <= n; i0 += kLanes) {
    Lanes rows[kLanes], columns[kLanes];
    for (size_t k = 0; k < kLanes; ++k) rows[k] = load(lanes + (i0 + k) * kLanes);
    // After the transpose each vector holds one lane's share of eight successive samples, so
    // adding the eight vectors finishes eight samples at once.
    transpose(rows, columns);
    const Lanes sum = ((columns[0] + columns[1]) + (columns[2] + columns[3])) +
                      ((columns[4] + columns[5]) + (columns[6] + columns[7]));
    store(out + i0, load(out + i0) + sum);
  }
  for (; i0 < n; ++i0) {
    float sum = 0;
    for (size_t v = 0; v < kLanes; ++v) sum += lanes[i0 * kLanes + v];
    out[i0] += sum;
  }
}

template <size_t kOutputs>
[[gnu::always_inline]] inline void run_group_for(Group& g, size_t n, bool first, float* lanes) noexcept {
  // Turns the run-time choices into template arguments once per group, which keeps these branches
  // out of the per-sample loop.
  if (first) {
    if (g.fades) mix_group<kOutputs, true, true>(g, n, lanes);
    else mix_group<kOutputs, false, true>(g, n, lanes);
  } else {
    if (g.fades) mix_group<kOutputs, true, false>(g, n, lanes);
    else mix_group<kOutputs, false, false>(g, n, lanes);
  }
}

[[gnu::always_inline]] inline void run_group(Group& g, size_t n, size_t outputs, bool first, float* lanes) noexcept {
  // The constructor sets outputs to 2 or kMostOutputs, so the second branch stands for exactly
  // five.
  if (outputs == 2) run_group_for<2>(g, n, first, lanes);
  else run_group_for<kMostOutputs>(g, n, first, lanes);
}

using RunGroup = void (*)(Group&, size_t, size_t, bool, float*) noexcept;
using AddLanes = void (*)(const float*, size_t, float*) noexcept;

void run_group_portable(Group& g, size_t n, size_t outputs, bool first, float* lanes) noexcept {
  run_group(g, n, outputs, first, lanes);
}
void add_lanes_portable(const float* lanes, size_t n, float* out) noexcept { add_lanes(lanes, n, out); }
// The shared body is inlined here and so built with AVX2 and FMA instructions; it may run only
// where has_avx2 is true.
__attribute__((target("avx2,fma"))) void run_group_avx2(Group& g, size_t n, size_t outputs, bool first,
                                                          float* lanes) noexcept {
  run_group(g, n, outputs, first, lanes);
}
__attribute__((target("avx2,fma"))) void add_lanes_avx2(const float* lanes, size_t n, float* out) noexcept {
  add_lanes(lanes, n, out);
}

// Chosen once the program runs, not by a load-time resolver: a resolver runs
// before the sanitizers' runtimes are up and crashes their builds.
const bool has_avx2 = [] {
  __builtin_cpu_init();
  // Both features are needed, since the kernels' target attribute allows the compiler to use
  // either.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();

void put_lane(Group& g, size_t v, const VoiceBlock& b, size_t outputs) noexcept {
  g.samples[v] = b.samples;
  const BiquadKernel& k = *b.filter;
  if (b.filtered) {
    g.b0[v] = k.b0, g.b1[v] = k.b1, g.b2[v] = k.b2, g.a1[v] = k.a1, g.a2[v] = k.a2;
  } else {
    // Passes the samples unchanged, and the state follows them.
    g.b0[v] = 1, g.b1[v] = g.b2[v] = g.a1[v] = g.a2[v] = 0;
  }
  g.x1[v] = k.x1, g.x2[v] = k.x2, g.y1[v] = k.y1, g.y2[v] = k.y2;
  // This order numbers the outputs and must match targets in add_to(); left and right come first
  // so that a mixer without effects can stop after two.
  const GainRamp* ramps[kMostOutputs] = {&b.left, &b.right, &b.chorus_left, &b.chorus_right, &b.reverb};
  for (size_t o = 0; o < outputs; ++o) {
    g.gain_start[o][v] = ramps[o]->start;
    g.gain_delta[o][v] = ramps[o]->delta;
  }
}

void take_lane(const Group& g, size_t v, BiquadKernel& k) noexcept {
  k.x1 = g.x1[v], k.x2 = g.x2[v], k.y1 = g.y1[v], k.y2 = g.y2[v];
}

}  // namespace

BlockMixer::BlockMixer(size_t block_size, bool with_effects, Kernel kernel)
    : block_size_(block_size),
      outputs_(with_effects ? kMostOutputs : 2),
      kernel_(kernel == Kernel::Best && has_avx2 ? Kernel::Best : Kernel::Portable),
      lanes_(outputs_ * kLanes * block_size),
      silence_(block_size, 0.0f),
      fades_(kLanes * block_size) {}

void BlockMixer::mix(std::span<const VoiceBlock> voices, size_t n, const MixOutputs& out) noexcept {
  // Without voices no group would overwrite lanes_, and add_to() would add the previous chunk's
  // sums again.
  if (n == 0 || voices.empty()) return;
  for (size_t first = 0; first < voices.size(); first += kLanes) {
    // Eleven voices make a group of eight and one of three.
    mix_group(voices.subspan(first, std::min(kLanes, voices.size() - first)), n, first == 0);
  }
  add_to(n, out);
}

void BlockMixer::mix_group(std::span<const VoiceBlock> group, size_t n, bool first) noexcept {
  // add_to() clamps the same way, so both still agree on the layout when n exceeds the block size.
  n = std::min(n, block_size_);
  const size_t count = std::min(kLanes, group.size());
  if (n == 0 || count == 0) return;
  const RunGroup run = kernel_ == Kernel::Best ? run_group_avx2 : run_group_portable;
  Group g;  // every lane is filled below: no clearing of the whole group first
  g.fades = nullptr;
  BiquadKernel unused;
  VoiceBlock empty;
  // Lanes without a voice read silence through default ramps of zero gain, so the kernel needs no
  // case for a part-filled group.
  empty.samples = silence_.data();
  empty.filter = &unused;
  bool fading = false;
  for (size_t v = 0; v < kLanes; ++v) {
    const VoiceBlock& b = v < count ? group[v] : empty;
    put_lane(g, v, b, outputs_);
    fading = fading || b.fading;
  }
  if (fading) {
    for (size_t v = 0; v < kLanes; ++v) {
      const VoiceBlock& b = v < count ? group[v] : empty;
      for (size_t i = 0; i < n; ++i) {
        // One fading voice makes the whole group use the table, so its steady neighbours get a
        // factor of 1. With remaining-less-one 20, sample 0 gets 20 times one_over_total, and
        // sample 20 and later get 0.
        fades_[i * kLanes + v] = b.fading ? fade_factor(b.fade_remaining_less_one, b.fade_one_over_total, i) : 1.0f;
      }
    }
    g.fades = fades_.data();
  }
  run(g, n, outputs_, first, lanes_.data());
  // Stops at count: the lanes beyond it belong to no voice and have no state to keep.
  for (size_t v = 0; v < count; ++v) take_lane(g, v, *group[v].filter);
}

void BlockMixer::add_to(size_t n, const MixOutputs& out) noexcept {
  n = std::min(n, block_size_);
  const AddLanes add = kernel_ == Kernel::Best ? add_lanes_avx2 : add_lanes_portable;
  float* targets[kMostOutputs] = {out.left, out.right, out.chorus_left, out.chorus_right, out.reverb};
  // Without effects the loop ends after left and right, so the three send pointers may be null.
  for (size_t o = 0; o < outputs_; ++o) add(lanes_.data() + o * kLanes * n, n, targets[o]);
}

}  // namespace chordova::fontvoice
