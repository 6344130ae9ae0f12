// The synthesizer must not allocate once built: counts every operator new
// while it plays messages and renders blocks. A binary of its own, since it
// replaces the global allocation functions.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "fontvoice/synthesizer.h"
#include "fontvoice/test_bank.h"

namespace {
std::atomic<long> g_allocations{0};
// Gates the count, so that loading the bank, building the synthesizer and the test framework's own
// allocations stay out of it.
std::atomic<bool> g_counting{false};
}  // namespace

namespace {
// Shared by the four operator new forms below. malloc(0) may return null, which the throwing forms
// would take for exhausted memory, so a size of 0 asks for one byte.
void* counted_allocation(std::size_t size) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms report failure by returning null, so malloc's result goes back unchanged.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
// These are the replacements themselves, so free() is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace chordova::fontvoice {
namespace {

// Builds everything first, then counts only while messages and rendering run, once without and
// once with effects.
TEST(Realtime, PlayingAndRenderingNeverAllocate) {
  const auto bytes = testing::TestBank().bytes();
  MemorySource source(bytes);
  auto bank = read_soundfont(source);
  ASSERT_TRUE(bank);
  for (bool effects : {false, true}) {
    // Eight voices against the 12 notes started in each round, so note starts also run with no
    // voice left.
    auto made = synthesizer_new(*bank, {.maximum_polyphony = 8, .with_effects = effects});
    ASSERT_TRUE(made);
    Synthesizer& synth = *made;
    // Allocated before counting starts; the spans passed to render_block() below only point into
    // these buffers.
    std::vector<float> left(1000), right(1000);
    g_allocations = 0;
    g_counting = true;
    for (int round = 0; round < 20; ++round) {
      for (int k = 0; k < 12; ++k) synth.process_midi_message(round % 16, 0x90, 40 + k + round, 100);  // steals
      synth.process_midi_message(0, 0xB0, 7, round);
      synth.process_midi_message(0, 0xE0, 0, round);
      // Lengths of 100 to 119 samples vary where a call ends; the full 1000 follow after the notes
      // are released.
      synth.render_block({left.data(), 100 + static_cast<size_t>(round)}, {right.data(), 100 + static_cast<size_t>(round)});
      // Controller 123 is MIDI's All Notes Off.
      synth.process_midi_message(round % 16, 0xB0, 123, 0);
      synth.fade_channel_voices(static_cast<uint32_t>(round % 16), static_cast<uint64_t>(round));
      synth.render_block(left, right);
    }
    // Switched off before the check, because a failing EXPECT_EQ allocates for its message.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << (effects ? "with effects" : "without effects");
  }
}

}  // namespace
}  // namespace chordova::fontvoice
