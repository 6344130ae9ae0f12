/*
 * Checks the ring alone at its capacity limit, then between two threads, and last the command
 * queue built on it, where a refused command must also give up the object it owns.
 */
#include "engine/ring.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/engine_command.h"
#include "engine/song.h"

namespace chordova::engine {
namespace {

TEST(SpscRing, HoldsExactlyItsCapacityAndKeepsOrder) {
  SpscRing<int> ring(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.push(i));
  EXPECT_FALSE(ring.push(99));
  EXPECT_EQ(*ring.pop(), 0);
  // One pop frees one slot, so this fifth record lands in slot 4 % 4 = 0 while 1 to 3 still wait.
  EXPECT_TRUE(ring.push(4));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(*ring.pop(), i);
  EXPECT_FALSE(ring.pop().has_value());
}

TEST(SpscRing, CarriesEveryRecordAcrossThreads) {
  SpscRing<std::uint64_t> ring(8);
  constexpr std::uint64_t kCount = 200000;
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kCount;) {
      // A refused push leaves i unchanged, so the same value is tried again and the consumer sees
      // no gap.
      if (ring.push(i)) ++i;
    }
  });
  std::uint64_t expected = 0;
  while (expected < kCount) {
    if (auto v = ring.pop()) {
      ASSERT_EQ(*v, expected);
      ++expected;
    }
  }
  producer.join();
}

TEST(CommandRing, RefusesThe257thCommandAndDestroysItsObject) {
  EngineRings rings;
  for (std::size_t i = 0; i < kCommandRingSize; ++i) {
    ASSERT_TRUE(push_command(rings, EngineCommand::simple(CommandTag::Play)));
  }
  static int destroyed = 0;
  struct Probe {
    ~Probe() { ++destroyed; }
  };
  EngineCommand refused = EngineCommand::simple(CommandTag::LoadSong);
  // The probe counts its own destruction, which shows that the refused push destroyed it.
  refused.owned = OwnedObject::from(new Probe);
  EXPECT_FALSE(push_command(rings, refused));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(rings.commands.size(), kCommandRingSize);
}

}  // namespace
}  // namespace chordova::engine
