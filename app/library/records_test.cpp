// The records the interface sends and the library answers.
#include <limits>

#include <gtest/gtest.h>

#include "app/testing/reading.h"
#include "app/library/exercise_records.h"
#include "app/library/practice_settings.h"
#include "app/library/tab_records.h"

namespace chordova::app::library_service {
namespace {

using app::testing::reading;

// Each case goes through a reader and compares its verdict with the expected text, "accepted" or
// the refusal. A repeat counts only where a record knows the key: the first case also repeats `x`,
// which no record owns, and the refusal still names `round`. The second case repeats `x` alone and
// passes.
TEST(LibraryRecords, RepeatedKeysAreRefusedByTheRecordThatOwnsThem) {
  struct Case {
    const char* value;
    const char* reason;
  };
  // The repeats sit at several depths: in the practice record itself, in the nested ramp and
  // metronome, and in an element of the trackSounds list. The refusal names the bare key without
  // the path to it.
  const Case practice[] = {
      {R"({"x":1,"x":2,"round":30,"round":60})", "duplicate field `round`"},
      {R"({"x":1,"x":2})", "accepted"},
      {R"({"ramp":{"on":true,"on":false,"start":80,"target":120,"increase":4,"every":4}})", "duplicate field `on`"},
      {R"({"metronome":{"sound":"click","volume":1,"volume":2}})", "duplicate field `volume`"},
      {R"({"trackSounds":[{"track":1,"program":3,"program":4}]})", "duplicate field `program`"},
  };
  // The streamed JSON identifies the failing row, since all rows share this one expectation.
  for (const Case& c : practice) EXPECT_EQ(reading(read_exercise_practice, c.value), c.reason) << c.value;

  // Which keys a content record owns depends on its type. `track` given twice is refused under
  // "tab" but accepted under "custom", which has no such field, and the unknown top-level `c` may
  // repeat too.
  const Case fields[] = {
      {R"({"name":"A","instructions":"","targetBpm":90,"content":{"type":"custom","type":"tab"}})",
       "duplicate field `type`"},
      {R"({"name":"A","name":"B","instructions":"","targetBpm":90,"content":{"type":"custom"}})",
       "duplicate field `name`"},
      {R"({"name":"A","instructions":"","targetBpm":90,"content":{"type":"tab","track":1,"track":2}})",
       "duplicate field `track`"},
      {R"({"name":"A","instructions":"","targetBpm":90,"content":{"type":"custom","track":1,"track":2},"c":1,"c":2})",
       "accepted"},
  };
  for (const Case& c : fields) EXPECT_EQ(reading(read_exercise_fields, c.value), c.reason) << c.value;
}

// Runs one table over eight readers to pin the exact refusal texts, along with the array form that
// a record may take in place of an object. The wording is part of what is tested, so a reworded
// message in a reader fails here.
TEST(LibraryRecords, ArrayFormsAndShapesNameTheRecord) {
  struct Case {
    // A plain function pointer, so rows for readers with different result types fit in one array.
    std::string (*read)(const std::string&);
    const char* value;
    const char* reason;
  };
  // These lambdas capture nothing, which is what lets them convert to the function pointer in
  // Case. A capture in any of them would stop the table from compiling.
  auto fields = [](const std::string& v) { return reading(read_exercise_fields, v); };
  auto content = [](const std::string& v) { return reading(read_exercise_content, v); };
  auto block = [](const std::string& v) { return reading(read_block, v); };
  auto sound = [](const std::string& v) { return reading(read_track_sound, v); };
  auto volume = [](const std::string& v) { return reading(read_track_volume, v); };
  auto retuning = [](const std::string& v) { return reading(read_retuning, v); };
  auto source = [](const std::string& v) { return reading(read_exercise_source, v); };
  auto tab_practice = [](const std::string& v) { return reading(read_tab_practice, v); };
  // Array lengths are counted per record. ExerciseFields names 6 elements yet accepts 5, so the
  // last may be left out, while 4 is refused. For content the leading tag is not counted:
  // ["tab",0] has length 1 and ["chordChange"] has length 0. Number rows sit just outside or well
  // past their type, such as 256 for u8 and 200 for i8, whose maximum is 127.
  const Case cases[] = {
      {fields, R"(["A","",90,{"type":"custom"}])", "invalid length 4, expected struct ExerciseFields with 6 elements"},
      {fields, R"(["A","",90,{"type":"custom"},null])", "accepted"},
      {fields, R"({"name":"A","instructions":"","targetBpm":10.5,"content":{"type":"custom"}})",
       "invalid type: floating point `10.5`, expected u32"},
      {content, R"(["tab",0])", "invalid length 1, expected struct variant ExerciseContent::Tab with 3 elements"},
      {content, R"(["tab",0,null])", "accepted"},
      {content, R"(["chordChange"])",
       "invalid length 0, expected struct variant ExerciseContent::ChordChange with 1 element"},
      {content, R"({"type":"Tab","track":0})", "unknown variant `Tab`, expected one of `tab`, `chordChange`, `scale`, `custom`"},
      {content, R"({"track":0})", "missing field `type`"},
      {content, R"("tab")", "invalid type: string \"tab\", expected internally tagged enum ExerciseContent"},
      {content, R"({"type":"scale","tuning":"standardE","root":256,"pattern":"major"})",
       "invalid value: integer `256`, expected u8"},
      {block, R"(["C:major",null,0])", "invalid length 3, expected struct Block with 5 elements"},
      {block, R"(["C:major",null,0,480])", "accepted"},
      {block, R"({"chord":"C:major","bass":256,"start":0,"length":480})", "invalid value: integer `256`, expected u8"},
      {sound, R"({"track":1,"sound":"Clean"})",
       "unknown variant `Clean`, expected one of `distortion`, `crunch`, `clean`, `bass`"},
      {sound, R"({"track":1,"sound":{"clean":null}})", "accepted"},
      {sound, R"([1,"clean"])", "invalid length 2, expected struct TrackSound with 3 elements"},
      {sound, R"({"track":1,"program":256})", "invalid value: integer `256`, expected u8"},
      {volume, "[1]", "invalid length 1, expected an array of length 2"},
      {volume, "[1,80,3]", "invalid length 3, expected fewer elements in array"},
      {retuning, R"({"track":0,"strings":[40],"capo":0,"shift":200})", "invalid value: integer `200`, expected i8"},
      {retuning, R"([0,[40],0])", "invalid length 3, expected struct Retuning with 4 elements"},
      {source, R"({"tab":"a","path":"b"})", "invalid type: map of 2 entries, expected a map with a single key"},
      {source, R"({"file":"a"})", "unknown variant `file`, expected `tab` or `path`"},
      {source, R"("tab")", "invalid type: unit variant, expected newtype variant"},
      {tab_practice, R"({"speedPercent":100,"countIn":false,"click":false,"loopOn":false,"trackVolumes":[]})",
       "missing field `clickVolume`"},
      {tab_practice, R"({"speedPercent":100.5,"countIn":false,"click":false,"loopOn":false,"trackVolumes":[],"clickVolume":1})",
       "invalid type: floating point `100.5`, expected u32"},
      {tab_practice, R"([100,false,false,false,[2,5],[[0,80]],100])", "accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.value), c.reason) << c.value;
}

// A missing key and a null are different things here: the first takes the default, the second is
// refused.
TEST(LibraryRecords, PracticeSettingsTakeTheirDefaultsAndRefuseNull) {
  auto doc = base::parse_strict_json(R"({"round":90})");
  auto practice = read_exercise_practice(*doc);
  ASSERT_TRUE(practice.has_value());
  // Only `round` was sent, so everything else has to match the defaults built for 120 and 4.
  // Changing a default in the reader or in default_exercise_practice alone breaks this comparison.
  store::ExercisePractice expected = store::default_exercise_practice(120, 4);
  expected.round = 90;
  EXPECT_EQ(*practice, expected);
  // `countIn` may be absent, as the case above shows, but an explicit null is read as a value of
  // the wrong type.
  EXPECT_EQ(read_exercise_practice(*base::parse_strict_json(R"({"countIn":null})")).error(),
            "invalid type: null, expected a boolean");
  // Defaults do not reach inside a ramp that was sent: once the object is present its fields are
  // required, so leaving out `every` refuses the whole record.
  EXPECT_EQ(read_exercise_practice(*base::parse_strict_json(
                                       R"({"ramp":{"on":false,"start":80,"target":120,"increase":4}})"))
                .error(),
            "missing field `every`");
}

// Compares whole answers as text, so key order, nulls and left-out keys are all fixed. Adding a
// field to a writer means extending these strings.
TEST(LibraryRecords, WritersKeepTheirKeyOrderAndOmissions) {
  store::Exercise e;
  e.id = "e1";
  e.name = "Warm-up";
  e.target_bpm = 90;
  e.current_bpm = 100;
  // The two empty parts are written differently: missing bars appear as "bars":null, while an
  // empty list of further tracks leaves the `along` key out altogether.
  e.content = store::TabContent{2, std::nullopt, {}};
  e.practice = store::default_exercise_practice(90, 4);
  // A track sound with neither value set still writes both keys as null.
  e.practice.trackSounds = {{1, std::nullopt, std::nullopt}};
  // Volumes are written as pairs, so track 0 at 80 becomes [0,80] and not an object.
  e.practice.trackVolumes = {{0, 80}};
  e.file_name = "e1.gp5";
  e.created_at = 5;
  e.pack = store::ExercisePackOrigin{"p", 3, "a.gp5", std::nullopt};
  e.retuning = store::Retuning{1, {40, 45}, 2, -3};
  JsonOut out;
  write_exercise(out, e);
  EXPECT_EQ(out.str(),
            R"({"id":"e1","folderId":null,"name":"Warm-up","instructions":"","targetBpm":90,"currentBpm":100,)"
            R"("content":{"type":"tab","track":2,"bars":null},"practice":{"countIn":true,)"
            R"("accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":90,)"
            R"("increase":4,"every":4},"round":60,"metronome":{"sound":"click","volume":100},)"
            R"("trackSounds":[{"track":1,"sound":null,"program":null}],"trackVolumes":[[0,80]]},)"
            R"("fileName":"e1.gp5","favorite":false,"createdAt":5,"lastPlayedAt":null,"bestGoodBpm":null,)"
            R"("routineCount":0,"pack":{"id":"p","version":3,"item":"a.gp5","place":null},)"
            R"("retuning":{"track":1,"strings":[40,45],"capo":2,"shift":-3}})");

  // The empty second member of the scale leaves no key behind, unlike the tab's bars, which are
  // written as null.
  JsonOut scale;
  write_content(scale, store::ScaleContent{"standardE", std::nullopt, 9, "minorPentatonic"});
  EXPECT_EQ(scale.str(), R"({"type":"scale","tuning":"standardE","root":9,"pattern":"minorPentatonic"})");
  JsonOut along;
  // The counterpart of the earlier tab content: a range of one bar has equal ends, 3 and 3, and a
  // filled list brings the `along` key back.
  write_content(along, store::TabContent{0, store::BarRange{3, 3}, {1, 2}});
  EXPECT_EQ(along.str(), R"({"type":"tab","track":0,"bars":{"first":3,"last":3},"along":[1,2]})");

  JsonOut block;
  // The spaces around the chord must survive, so the writer may not trim. An empty fret is written
  // as null to keep the later frets in their places.
  write_block(block, store::Block{" C:major ", 4, 0, 480, std::vector<std::optional<std::uint8_t>>{std::nullopt, 3}});
  EXPECT_EQ(block.str(), R"({"chord":" C:major ","bass":4,"start":0,"length":480,"frets":[null,3]})");

  // Only a few members are set, so the expected text also pins the defaults of a new tab, such as
  // speedPercent 100 and clickVolume 100.
  store::Tab tab;
  tab.id = "t";
  tab.title = "Song \"1\"\n";
  tab.file_name = "Song.gp5";
  // A tab's loop bars are written as the pair [2,5], whereas an exercise's bars are an object with
  // `first` and `last`.
  tab.practice.loop_bars = std::pair{2u, 5u};
  JsonOut t;
  write_tab(t, tab);
  EXPECT_EQ(t.str(), R"({"id":"t","folderId":null,"title":"Song \"1\"\n","artist":"","fileName":"Song.gp5",)"
                     R"("favorite":false,"createdAt":0,"lastPlayedAt":null,"shownTrack":null,"practice":)"
                     R"({"speedPercent":100,"countIn":false,"click":false,"loopOn":false,"loopBars":[2,5],)"
                     R"("trackVolumes":[],"clickVolume":100},"notes":"","trackSounds":[],"retuning":null})");
}

// Answers longer than the room made for them, from none to more than a
// step ahead, read as a plain JSON writer writes them.
TEST(LibraryRecords, LongAnswersReadAsAPlainJsonWriterWritesThem) {
  Json expected = Json::array();
  for (int i = 0; i < 5000; ++i) {
    // Every fifth text, starting at 0, mixes a newline, quotes, a tab, a control byte, a two-byte
    // UTF-8 character and a backslash. The others need no escaping, so both kinds of text
    // alternate within one answer.
    std::string text = i % 5 ? "plain " + std::to_string(i) : "line\n\"" + std::to_string(i) + "\"\t\x01 \xC3\xA9\\";
    // The numbers go past narrower types: the last `n` is -4999 * 1000000007, beyond 32 bits, and
    // `big` counts down from the largest unsigned 64-bit value, which a signed type cannot hold.
    expected.push_back({{"n", std::int64_t{-i} * 1000000007}, {"text", text}, {"on", i % 2 == 1}, {"none", nullptr},
                        {"big", std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(i)}});
  }
  // 5000 items of roughly 90 bytes make an answer of under 1 MiB. Starting with 0 or 16 bytes
  // therefore forces the buffer to grow, while 1 << 20 holds everything from the start.
  for (std::size_t reserve : {std::size_t{0}, std::size_t{16}, std::size_t{1} << 20}) {
    JsonOut out(reserve);
    out.begin_array();
    for (const Json& item : expected) {
      // The keys are written in the order in which the expected objects were built, because the
      // comparison below is of exact text.
      out.begin_object().key("n").number(item["n"].get<std::int64_t>());
      out.key(std::string_view("text")).text(item["text"].get<std::string>()).key("on").flag(item["on"].get<bool>());
      out.key("none").null().key("big").number(item["big"].get<std::uint64_t>()).end_object();
    }
    out.end_array();
    // str() is compared before take(), so looking at the text must leave it whole for the call
    // that hands it over.
    EXPECT_EQ(out.str(), expected.dump()) << reserve;
    EXPECT_EQ(out.take(), expected.dump()) << reserve;
  }
}

TEST(LibraryRecords, TextsAreEscapedAndInvalidUtf8Replaced) {
  std::string out;
  append_json_string(out, std::string("a\x01\t\"\\\xff", 6));
  EXPECT_EQ(out, "\"a\\u0001\\t\\\"\\\\\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace chordova::app::library_service
