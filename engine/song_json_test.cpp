/*
 * Checks that parse_song_input refuses whole numbers that do not fit, naming field and value, and
 * accepts ones that do.
 */
#include "engine/song_json.h"

#include <gtest/gtest.h>

namespace chordova::engine {
namespace {

// `extra` lands inside the object after tempos, so it must be empty or begin with a comma.
std::string song(const std::string& extra) {
  return R"({"ppq":960,"beatTicks":960,"tempos":[[0,120]])" + extra + "}";
}

TEST(SongJson, RefusesNumbersThatDoNotFitInsteadOfWrappingThem) {
  struct Case {
    std::string json;
    const char* error;
  };
  // Wrapped, ppq would become 1, channel 300 would become 44 and key 296 would become 40, values
  // build_song accepts.
  const Case refused[] = {
      {R"({"ppq":4294967297,"beatTicks":960,"tempos":[[0,120]]})", "ppq 4294967297 out of range"},
      {song(R"(,"plucks":[{"channel":300,"key":40}])"), "channel 300 out of range"},
      {song(R"(,"plucks":[{"key":296}])"), "key 296 out of range"},
      {song(R"(,"sampled":[[320,0]])"), "sampled channel 320 out of range"},
      {song(R"(,"events":[[-1,144,0,60,100]])"), "event tick -1 out of range"},
      {song(R"(,"clicks":[[480.5,true]])"), "click tick 480.5 out of range"},
  };
  for (const Case& c : refused) {
    auto parsed = parse_song_input(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // 3840.0 is parsed as a float but still counts as whole.
  auto whole = parse_song_input(song(R"(,"endTick":3840.0,"plucks":[{"channel":63,"key":127,"tick":0}])"));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->end_tick, 3840u);
  EXPECT_EQ(whole->plucks.at(0).channel, 63);
  EXPECT_EQ(whole->plucks.at(0).key, 127);
}

}  // namespace
}  // namespace chordova::engine
