#include "fontvoice/oscillator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

// Sample data that ends right before an unreadable page: a read past its end stops the test.
class GuardedSamples {
 public:
  explicit GuardedSamples(size_t count) : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    const size_t bytes = (count * sizeof(int16_t) + page_ - 1) / page_ * page_;
    mapped_ = bytes + page_;
    base_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED || ::mprotect(static_cast<char*>(base_) + bytes, page_, PROT_NONE) != 0) {
      throw std::runtime_error("cannot map the guarded samples");
    }
    data_ = {reinterpret_cast<int16_t*>(static_cast<char*>(base_) + bytes) - count, count};
  }
  ~GuardedSamples() { ::munmap(base_, mapped_); }
  GuardedSamples(const GuardedSamples&) = delete;
  GuardedSamples& operator=(const GuardedSamples&) = delete;
  std::span<int16_t> data() const { return data_; }

 private:
  size_t page_, mapped_ = 0;
  void* base_ = nullptr;
  std::span<int16_t> data_;
};

// The reading rule in 64-bit integers: x[i] + (x[j] − x[i]) × fraction, full scale ±1.
float expected_sample(std::span<const int16_t> x, int64_t i, int64_t j, int64_t position) {
  const int64_t v = int64_t{x[static_cast<size_t>(i)]} * SampleCursor::kOne +
                    (int64_t{x[static_cast<size_t>(j)]} - x[static_cast<size_t>(i)]) * (position & (SampleCursor::kOne - 1));
  return static_cast<float>(v) * std::ldexp(1.0f, -39);
}

// Every step from a quarter of the sample's speed to beyond the fast paths'
// limits, from a position with a fraction, over a sample that ends next to
// the end of the data (where no read may reach past it), without and with a loop.
TEST(SampleCursor, ReadsTheIntegerInterpolationAtEveryStep) {
  std::mt19937 random(3);
  GuardedSamples guarded(400);
  const std::span<int16_t> wave = guarded.data();
  for (int16_t& s : wave) s = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
  const double ratios[] = {0.25, 0.5, 0.91875, 1.0, 1.37, 1.9999, 2.0, 2.0001, 3.7, 11.0};
  for (bool looping : {false, true}) {
    for (double ratio : ratios) {
      SCOPED_TRACE((looping ? "looping, ratio " : "ratio ") + std::to_string(ratio));
      SampleCursor c;
      c.looping = looping;
      c.loop_mode = looping ? LoopMode::Continuous : LoopMode::None;
      c.start = 3;
      c.end = static_cast<int32_t>(wave.size()) - 2;
      c.loop_start = 150;
      c.loop_end = static_cast<int32_t>(wave.size()) - 4;
      c.position = (int64_t{c.start} << SampleCursor::kFractionBits) + 0x345678;
      const int64_t step = SampleCursor::step_for(ratio);
      std::vector<float> out(64);
      for (int block = 0; block < 40; ++block) {
        int64_t p = c.position;
        const int written = c.render(out, wave, step);
        if (!looping && written == 0) break;
        for (int k = 0; k < written; ++k) {
          int64_t i = p >> SampleCursor::kFractionBits;
          int64_t j = i + 1;
          if (looping) {
            // The cursor moves back by the loop's length at the loop end.
            const int64_t length = c.loop_end - c.loop_start;
            while (i >= c.loop_end) {
              p -= length << SampleCursor::kFractionBits;
              i -= length;
            }
            j = i + 1 >= c.loop_end ? i + 1 - length : i + 1;
          }
          ASSERT_LT(j, static_cast<int64_t>(wave.size()));
          ASSERT_NEAR(out[static_cast<size_t>(k)], expected_sample(wave, i, j, p), 2e-7f)
              << "block " << block << " sample " << k;
          p += step;
        }
        if (!looping && written < 64) break;
      }
    }
  }
}

// The processor's own reading against the portable one, block after block:
// without a loop, with long and short loops (down to one sample, where every
// read wraps), a loop until release let go midway, blocks of a length that is
// no multiple of the wide reads', and steps on both sides of their limits.
TEST(SampleCursor, BestReadingMatchesThePortableOne) {
  std::mt19937 random(7);
  GuardedSamples guarded(700);
  const std::span<int16_t> wave = guarded.data();
  for (int16_t& s : wave) s = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
  struct Case {
    const char* name;
    LoopMode mode;
    int32_t loop_start, loop_end;
    int release_at;  // block that lets an until-release loop go, or −1
  };
  const int32_t end = static_cast<int32_t>(wave.size()) - 1;
  const Case cases[] = {
      {"no loop", LoopMode::None, 0, 0, -1},
      {"long loop at the data's end", LoopMode::Continuous, 200, end - 1, -1},
      {"loop of 37", LoopMode::Continuous, 300, 337, -1},
      {"loop of 3", LoopMode::Continuous, 400, 403, -1},
      {"loop of 1", LoopMode::Continuous, 500, 501, -1},
      {"until release", LoopMode::UntilRelease, 250, 290, 6},
  };
  const double ratios[] = {0.25, 0.91875, 1.0, 1.37, 1.9999, 2.0, 2.0001, 3.7, 11.0};
  for (const Case& c : cases) {
    for (double ratio : ratios) {
      for (size_t block : {64u, 61u}) {
        SCOPED_TRACE(std::string(c.name) + ", ratio " + std::to_string(ratio) + ", block " + std::to_string(block));
        SampleCursor best;
        best.loop_mode = c.mode;
        best.looping = c.mode != LoopMode::None;
        best.start = 5;
        best.end = end;
        best.loop_start = c.loop_start;
        best.loop_end = c.loop_end;
        best.position = (int64_t{best.start} << SampleCursor::kFractionBits) + 0xABCDEF;
        SampleCursor portable = best;
        const int64_t step = SampleCursor::step_for(ratio);
        std::vector<float> a(block), b(block);
        for (int n = 0; n < 60; ++n) {
          if (n == c.release_at) best.looping = portable.looping = false;
          const int wrote = best.render(a, wave, step, SampleCursor::Kernel::Best);
          ASSERT_EQ(portable.render(b, wave, step, SampleCursor::Kernel::Portable), wrote) << "block " << n;
          ASSERT_EQ(best.position, portable.position) << "block " << n;
          for (int k = 0; k < wrote; ++k) {
            ASSERT_NEAR(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)], 2e-7f) << "block " << n << " sample " << k;
          }
          if (wrote < static_cast<int>(block)) break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace chordova::fontvoice
