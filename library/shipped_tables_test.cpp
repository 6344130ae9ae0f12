// The shipped tunings, scales and drum beats as the store reads them.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "library/drum_beats.h"
#include "library/scales.h"
#include "library/tunings.h"

namespace chordova::library {
namespace {

// The counts per instrument add up to the table size: 9 + 29 + 52 + 1 + 4 = 95, so a tuning added
// to the table changes two expectations here.
TEST(ShippedTunings, TableAndLimits) {
  const TuningTable& table = shipped_tunings();
  EXPECT_EQ(table.instruments, (std::vector<std::string>{"guitar", "bass", "ukulele", "banjo", "mandolin"}));
  EXPECT_EQ(table.own.strings, (std::pair<std::size_t, std::size_t>{3, 10}));
  EXPECT_EQ(table.own.pitches, (std::pair<std::uint8_t, std::uint8_t>{12, 84}));
  EXPECT_EQ(table.own.nameLength, 40u);
  EXPECT_EQ(table.own.most, 200u);
  ASSERT_EQ(table.tunings.size(), 95u);
  std::map<std::string, int> per_instrument;
  for (const auto& t : table.tunings) ++per_instrument[t.instrument];
  EXPECT_EQ(per_instrument, (std::map<std::string, int>{{"banjo", 9}, {"bass", 29}, {"guitar", 52}, {"mandolin", 1},
                                                        {"ukulele", 4}}));
  EXPECT_EQ(table.tunings.front().id, "standardE");
  EXPECT_EQ(table.tunings.front().strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}));
  // An assertion, because the next line dereferences the pointer and a missing tuning must stop
  // the test first.
  ASSERT_NE(find_shipped_tuning("banjo-5-open-g"), nullptr);
  // The first string, 67, is higher than the four after it: strings keep their order on the
  // instrument and are not sorted by pitch.
  EXPECT_EQ(find_shipped_tuning("banjo-5-open-g")->strings, (std::vector<std::uint8_t>{67, 50, 55, 59, 62}));
  EXPECT_EQ(table.tunings.back().id, "mandolin-4-standard");
}

// What the custom-tuning checks rely on: unique ids, known instruments, and
// names that differ in lower case within an instrument.
TEST(ShippedTunings, EntriesAreDistinctAndWithinTheirRanges) {
  const TuningTable& table = shipped_tunings();
  std::set<std::string> ids;
  std::set<std::pair<std::string, std::string>> names;
  for (const auto& t : table.tunings) {
    // The second member of insert's result is false when the key was already there, which makes
    // the insertion itself the test for duplicates.
    EXPECT_TRUE(ids.insert(t.id).second) << t.id;
    // The instrument is part of the key, so two instruments may share a tuning name, but two names
    // on one instrument may not differ by case alone.
    EXPECT_TRUE(names.insert({t.instrument, base::to_lower_full(t.name)}).second) << t.id;
    EXPECT_NE(std::find(table.instruments.begin(), table.instruments.end(), t.instrument), table.instruments.end())
        << t.id;
    // These bounds are tighter than the limits on own tunings: at least 4 strings where those
    // allow 3, and pitches 14 to 76 where those allow 12 to 84.
    EXPECT_GE(t.strings.size(), 4u) << t.id;
    EXPECT_LE(t.strings.size(), 10u) << t.id;
    for (auto pitch : t.strings) {
      EXPECT_GE(pitch, 14) << t.id;
      EXPECT_LE(pitch, 76) << t.id;
    }
  }
}

TEST(ShippedTunings, InterfaceKeysStayInTheText) {
  // An ordered_json keeps the keys as the text has them, while the plain json type sorts them.
  auto json = nlohmann::ordered_json::parse(tunings_json());
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"instruments", "own", "tunings"}));
  int common = 0;
  // The key may be left out of a tuning; it then counts as false.
  for (const auto& t : json["tunings"]) common += t.value("common", false) ? 1 : 0;
  EXPECT_EQ(common, 20);
  EXPECT_EQ(json["tunings"][0]["others"], nlohmann::ordered_json::array({"E Standard"}));
  EXPECT_EQ(json["tunings"][86]["short"], 0);
}

TEST(ShippedScales, KnownIdentifiers) {
  // The 334 ids and 17 old ids make 351 only while no two of them are equal, since the set would
  // merge duplicates.
  EXPECT_EQ(shipped_scales().size(), 351u);
  struct Case {
    const char* id;
    bool known;
  };
  // Lookups are exact: a capital letter or a trailing space turns a known id into an unknown one,
  // and the empty string is unknown.
  const Case cases[] = {
      {"s:0-2-4-5-7-9-11", true}, {"ionian", true},  {"Ionian", false}, {"s:0-2-4-5-7-9-11 ", false},
      {"blues", true},            {"modes-of-major", false},         {"s:0-2-4", false},
      {"s:0-1-2-3-4-5-6-7-8-9-10-11", true}, {"chromatic", true}, {"s:0-5", true}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_known_scale(c.id), c.known) << c.id;
}

// The interface's fields ride along in the same text; the store reads only id,
// semitones and oldId, and the ids stay "s:" and the semitones.
TEST(ShippedScales, InterfaceFieldsRideAlong) {
  auto json = nlohmann::ordered_json::parse(scales_json());
  // An assertion, so that a wrong size ends the test before the loop runs over the scales.
  ASSERT_EQ(json["scales"].size(), 334u);
  ASSERT_EQ(json["categories"].size(), 23u);
  int melakartas = 0;
  std::set<std::string> names;
  for (const auto& scale : json["scales"]) {
    // The order of keys matters here: id has to be the first key of each scale and semitones the
    // second, which ordered_json lets the test see.
    auto first = scale.begin();
    EXPECT_EQ(first.key(), "id");
    EXPECT_EQ((++first).key(), "semitones");
    // Rebuilds the id from the semitones, with a hyphen before each number but the first: 0, 2, 4
    // gives "s:0-2-4". An id and its semitones therefore have to be changed together.
    std::string id = "s:";
    for (std::size_t i = 0; i < scale["semitones"].size(); ++i)
      id += (i ? "-" : "") + std::to_string(scale["semitones"][i].get<int>());
    EXPECT_EQ(scale["id"], id);
    EXPECT_TRUE(scale["name"].is_string()) << id;
    EXPECT_TRUE(names.insert(scale["name"].get<std::string>()).second) << id;
    EXPECT_TRUE(scale["otherNames"].is_array()) << id;
    EXPECT_FALSE(scale["categories"].empty()) << id;
    if (scale.contains("melakarta")) ++melakartas;
  }
  EXPECT_EQ(melakartas, 72);
}

// The first and last ids pin both ends of the order. A display name, a file name with its
// extension and "click" must not pass as ids.
TEST(ShippedDrumBeats, EightIdsInTableOrder) {
  auto ids = shipped_drum_beats();
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_EQ(ids.front(), "rock-straight-eighths");
  EXPECT_EQ(ids.back(), "reggaeton-dembow");
  EXPECT_TRUE(is_shipped_drum_beat("reggaeton-dembow"));
  for (const char* not_an_id : {"Rock", "Straight Eighths", "rock-straight-eighths.mid", "click"})
    EXPECT_FALSE(is_shipped_drum_beat(not_an_id)) << not_an_id;
}

}  // namespace
}  // namespace chordova::library
