// The JSON columns: exact written forms and the reading rules.
#include <gtest/gtest.h>

#include "library/exercise_content.h"
#include "library/exercise_practice.h"
#include "library/progressions.h"
#include "library/retuning.h"
#include "library/tunings.h"

namespace chordova::library {
namespace {

// Each case is checked both ways: the content must give exactly this text, and the text must read
// back to an equal content. The literals therefore fix key order and spacing for columns that are
// already stored, and changing one means changing the stored format.
TEST(ExerciseContentJson, WritesTheDocumentedForms) {
  struct Case {
    ExerciseContent content;
    const char* json;
  };
  // Absence is written in two ways. A tab without a bar range writes "bars":null, while an empty
  // along list and missing scale strings leave their key out altogether. An empty chord list is
  // still written as [], because the reader insists on the chords key.
  const Case cases[] = {
      {TabContent{2, BarRange{5, 12}, {0}}, R"({"type":"tab","track":2,"bars":{"first":5,"last":12},"along":[0]})"},
      {TabContent{0, std::nullopt, {}}, R"({"type":"tab","track":0,"bars":null})"},
      {ScaleContent{"standardE", std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}, 9, "s:0-3-5-7-10"},
       R"({"type":"scale","tuning":"standardE","strings":[40,45,50,55,59,64],"root":9,"pattern":"s:0-3-5-7-10"})"},
      {ScaleContent{"dropD", std::nullopt, 2, "s:0-2-4-5-7-9-11"},
       R"({"type":"scale","tuning":"dropD","root":2,"pattern":"s:0-2-4-5-7-9-11"})"},
      {CustomContent{}, R"({"type":"custom"})"},
      {ChordChangeContent{{"C:major", "A \"minor\""}}, R"({"type":"chordChange","chords":["C:major","A \"minor\""]})"},
      {ChordChangeContent{}, R"({"type":"chordChange","chords":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_exercise_content(c.content), c.json);
    auto back = deserialize_exercise_content(c.json);
    // The ASSERT leaves the test on a failed read, so the dereference below only happens with a
    // value present. The error text is streamed only when the assertion fails.
    ASSERT_TRUE(back) << c.json << ": " << back.error();
    EXPECT_EQ(*back, c.content) << c.json;
  }
}

// Reading is more lenient than writing. These inputs differ from the written form in order, white
// space or extra keys, yet each must be accepted and come out in the one written form.
TEST(ExerciseContentJson, ReadsAnyKeyOrderAndSkipsUnknownKeys) {
  struct Case {
    const char* stored;
    const char* written_again;
  };
  // A key counts as known only for the type at hand: track is a field of a tab, but on a custom
  // content it is skipped like any stranger. A tab without bars reads the same as one with
  // "bars":null, and a scale with "strings":null the same as one without the key.
  const Case cases[] = {
      {R"({"type":"tab","track":3})", R"({"type":"tab","track":3,"bars":null})"},
      {R"({"track":3,"type":"tab","bars":null,"along":[]})", R"({"type":"tab","track":3,"bars":null})"},
      {R"({"type":"custom","track":1})", R"({"type":"custom"})"},
      {R"({"type":"chordChange","chords":[]})", R"({"type":"chordChange","chords":[]})"},
      {" {\"type\":\"scale\",\"strings\":null,\"root\":0,\"pattern\":\"p\",\"tuning\":\"t\"} \r\n\t",
       R"({"type":"scale","tuning":"t","root":0,"pattern":"p"})"},
      // Unknown keys are skipped whatever they hold, also when they repeat.
      {R"({"type":"custom","note":1,"note":[2]})", R"({"type":"custom"})"},
      {R"({"type":"tab","x":{"track":1,"track":2},"track":1,"x":0,"bars":{"first":1,"y":0,"last":2,"y":1}})",
       R"({"type":"tab","track":1,"bars":{"first":1,"last":2}})"},
  };
  for (const Case& c : cases) {
    auto content = deserialize_exercise_content(c.stored);
    ASSERT_TRUE(content) << c.stored << ": " << content.error();
    // Writing the content again shows what was understood. For the second row the type moves to
    // the front, "bars":null stays and the empty along list disappears.
    EXPECT_EQ(write_exercise_content(*content), c.written_again);
  }
}

// Every text here must be refused, and the table pairs it with a piece of the expected message, so
// the wording around that piece may change without breaking the test.
TEST(ExerciseContentJson, RefusesWhatDoesNotRead) {
  struct Case {
    const char* stored;
    const char* message_part;
  };
  // Type names are case sensitive, so `Tab` is unknown. A repeated known key is refused even when
  // both values agree, as with the two "tab" types, and the rule reaches into the nested bars
  // object. Numbers must fit their field: 256 is one above the u8 maximum, -1 is below u32, and
  // 1.5 is not rounded. Anything but white space after the closing brace is refused too.
  const Case cases[] = {
      {R"({"type":"Tab","track":1})", "unknown variant `Tab`"},
      {R"({"track":1})", "missing field `type`"},
      {R"({"type":"tab","type":"tab","track":1})", "duplicate field `type`"},
      {R"({"type":"tab","track":1,"track":2})", "duplicate field `track`"},
      {R"({"type":"scale","tuning":"dropD","root":256,"pattern":"s:0-2-4-5-7-9-11"})", "expected u8"},
      {R"({"type":"chordChange"})", "missing field `chords`"},
      {R"({"type":"tab","track":1,"bars":{"first":4}})", "missing field `last`"},
      {R"({"type":"tab","track":1,"bars":{"first":1,"first":2,"last":3}})", "duplicate field `first`"},
      {R"({"type":"scale","tuning":"a","tuning":"b","root":0,"pattern":"p"})", "duplicate field `tuning`"},
      {R"({"type":"tab","track":-1})", "expected u32"},
      {R"({"type":"tab","track":1.5})", "floating point"},
      {R"({"type":"tab","track":"1"})", "invalid type: string \"1\""},
      {R"({"type":"custom"} {"type":"custom"})", ""},
      {R"({"type":"custom"}x)", ""},
      {R"(["tab"])", "invalid type"},
  };
  for (const Case& c : cases) {
    auto content = deserialize_exercise_content(c.stored);
    ASSERT_FALSE(content) << c.stored;
    EXPECT_NE(content.error().find(c.message_part), std::string::npos) << c.stored << " gave " << content.error();
  }
}

TEST(ExercisePracticeJson, DefaultsAreWrittenExactly) {
  // For a target of 120 and 4 bars the ramp is off, starts at 80 and steps every 4. The whole text
  // is compared, so this also fixes the order of the eight keys.
  EXPECT_EQ(write_exercise_practice(default_exercise_practice(120, 4)),
            R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none",)"
            R"("ramp":{"on":false,"start":80,"target":120,"increase":4,"every":4},"round":60,)"
            R"("metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})");
  ExercisePractice p = default_exercise_practice(120, 4);
  // Unlike the scale strings above, an absent sound or program is written as null instead of being
  // left out. The third entry, with neither, has to survive the round trip as well.
  p.trackSounds = {{1, TrackSoundKind::Crunch, std::nullopt}, {2, std::nullopt, 30}, {3, std::nullopt, std::nullopt}};
  p.trackVolumes = {{1, 90}};
  std::string text = write_exercise_practice(p);
  // Only the tail is compared, since the keys before it are covered by the defaults above. The
  // literal ends with the closing brace of the object, so nothing may follow trackVolumes. Volumes
  // are written as pairs of track and volume, here [1,90], not as objects.
  EXPECT_NE(text.find(R"("trackSounds":[{"track":1,"sound":"crunch","program":null},)"
                      R"({"track":2,"sound":null,"program":30},{"track":3,"sound":null,"program":null}],)"
                      R"("trackVolumes":[[1,90]]})"),
            std::string::npos)
      << text;
  auto back = deserialize_exercise_practice(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(ExercisePracticeJson, DefaultsFollowTargetAndBars) {
  struct Case {
    std::uint32_t target, bars, start, every;
  };
  // The rows fit a start that is the smaller of 80 and the target: 60 gives 60, while 100 and 250
  // give 80. A start above the target would fail check_practice. The every value follows the bars,
  // held between 1 and 32, so 0 bars gives 1 and 40 bars gives 32, the same limits that
  // RangesByRule tests.
  for (Case c : {Case{60, 0, 60, 1}, Case{250, 40, 80, 32}, Case{100, 8, 80, 8}, Case{80, 32, 80, 32}}) {
    ExercisePractice p = default_exercise_practice(c.target, c.bars);
    EXPECT_EQ(p.ramp.start, c.start);
    EXPECT_EQ(p.ramp.target, c.target);
    EXPECT_EQ(p.ramp.every, c.every);
  }
}

// Reading a column is given nothing but the text, so missing keys are filled from one fixed set of
// defaults, target 120 and 4 bars, whatever target or bars the practice was made with.
TEST(ExercisePracticeJson, MissingKeysTakeTheDefaultsFor120) {
  auto empty = deserialize_exercise_practice("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_exercise_practice(120, 4));
  // One known key replaces its own default and leaves the others alone, and the unknown key has no
  // effect.
  auto round = deserialize_exercise_practice(R"({"round":120,"unknown":[1,2]})");
  ASSERT_TRUE(round);
  ExercisePractice expected = default_exercise_practice(120, 4);
  expected.round = 120;
  EXPECT_EQ(*round, expected);
  // In a track sound only the track is required. A missing sound or program reads as absent, the
  // same as the null that the writer puts there.
  auto bare_sound = deserialize_exercise_practice(R"({"trackSounds":[{"track":1}]})");
  ASSERT_TRUE(bare_sound);
  EXPECT_EQ(bare_sound->trackSounds, (std::vector<TrackSound>{{1, std::nullopt, std::nullopt}}));
}

TEST(ExercisePracticeJson, RefusesWhatDoesNotRead) {
  struct Case {
    const char* stored;
    const char* message_part;
  };
  // Defaults fill gaps only at the top level. A ramp or metronome that is present must be
  // complete, so a ramp with just "on" is refused for its missing start instead of taking 80. A
  // volume entry must be a pair, and an integer does not stand in for a boolean.
  const Case cases[] = {
      {R"({"ramp":{"on":true}})", "missing field `start`"},
      {R"({"metronome":{"sound":"click"}})", "missing field `volume`"},
      {R"({"trackSounds":[{"track":1,"sound":"fuzz"}]})", "unknown variant `fuzz`"},
      {R"({"trackSounds":[{"sound":"bass"}]})", "missing field `track`"},
      {R"({"trackSounds":[{"track":1,"program":256}]})", "expected u8"},
      {R"({"trackVolumes":[[1,2,3]]})", "invalid length 3"},
      {R"({"round":60,"round":90})", "duplicate field `round`"},
      {R"({"countIn":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"accents":[true,"x"]})", "expected a boolean"},
      {"[]", "invalid type"},
  };
  for (const Case& c : cases) {
    auto practice = deserialize_exercise_practice(c.stored);
    ASSERT_FALSE(practice) << c.stored;
    EXPECT_NE(practice.error().find(c.message_part), std::string::npos) << c.stored << " gave " << practice.error();
  }
}

// Argument values may give the record and the records inside it as arrays of
// their values in field order; a missing trailing value of the practice keeps
// its default.
TEST(ExercisePracticeJson, ReadsTheArrayForms) {
  ExercisePractice count_in_off = default_exercise_practice(120, 4);
  count_in_off.countIn = false;
  ExercisePractice ramp = default_exercise_practice(120, 4);
  // The braces follow the field order on, start, target, increase, every. The array form
  // [true,60,100,4,8] relies on that same order, so reordering the struct would change what such
  // an array means.
  ramp.ramp = {true, 60, 100, 4, 8};
  ExercisePractice sounds = default_exercise_practice(120, 4);
  sounds.trackSounds = {{2, TrackSoundKind::Crunch, std::nullopt}, {3, TrackSoundKind::Clean, std::nullopt}};
  ExercisePractice whole = default_exercise_practice(120, 4);
  whole.round = 90;
  whole.metronome = {"metal-blast-beat", 80};
  whole.trackVolumes = {{1, 50}};
  struct Case {
    // The expected values are pointers to the locals above, which outlive the table and can be
    // shared without copying.
    const char* value;
    const ExercisePractice* expected;
  };
  // The first row gives only countIn, and the seven values after it keep their defaults. Array and
  // object forms may be mixed within one list, as the two track sounds show. A sound may be its
  // name or a map from its name to null, so {"clean":null} reads as Clean.
  const Case cases[] = {
      {"[false]", &count_in_off},
      {R"({"ramp":[true,60,100,4,8]})", &ramp},
      {R"({"trackSounds":[[2,"crunch",null],{"track":3,"sound":{"clean":null}}]})", &sounds},
      {R"([true,[true,false,false,false],"none",[false,80,120,4,4],90,["metal-blast-beat",80],[],[[1,50]]])", &whole},
  };
  for (const Case& c : cases) {
    // This function takes a parsed value and accepts arrays at the top. The deserialize function
    // takes text and refuses "[false]", as a later test shows.
    auto read = read_exercise_practice(base::Json::parse(c.value));
    ASSERT_TRUE(read) << c.value << ": " << read.error();
    EXPECT_EQ(*read, *c.expected) << c.value;
  }
  struct Refusal {
    const char* value;
    const char* error;
  };
  // Only the practice itself may be cut short. A ramp with 4 of its 5 values or a track sound with
  // 2 of its 3 is refused. A practice has eight values, so a ninth is an error. Values are read
  // from left to right before the length is judged: the row with a null ramp also has nine values
  // and a null metronome, yet the ramp is what gets reported. In the last row the wrong type of
  // every is reported ahead of the missing fields.
  const Refusal refusals[] = {
      {R"({"ramp":[true,60,100,4]})", "invalid length 4, expected struct PracticeRamp with 5 elements"},
      {R"({"metronome":["click"]})", "invalid length 1, expected struct PracticeMetronome with 2 elements"},
      {R"({"trackSounds":[[2,"crunch"]]})", "invalid length 2, expected struct TrackSound with 3 elements"},
      {R"({"trackSounds":[[2,"fuzz",null]]})",
       "unknown variant `fuzz`, expected one of `distortion`, `crunch`, `clean`, `bass`"},
      {R"({"trackVolumes":[[1]]})", "invalid length 1, expected an array of length 2"},
      {R"({"trackVolumes":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
      {R"([true,[],"none",[false,80,120,4,4],60,["click",100],[],[],1])",
       "invalid length 9, expected fewer elements in array"},
      {R"([true,[],"none",null,60,null,[],[],1])", "invalid type: null, expected struct PracticeRamp"},
      {R"({"ramp":{"every":1.5}})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const Refusal& r : refusals) {
    auto read = read_exercise_practice(base::Json::parse(r.value));
    ASSERT_FALSE(read) << r.value;
    // Messages are compared whole here, so any rewording shows up.
    EXPECT_EQ(read.error(), r.error) << r.value;
  }
}

// Stored columns: a repeated key of a record is refused, a repeated key the
// record does not know is skipped with whatever it holds.
TEST(JsonColumns, RepeatedUnknownKeysAreSkipped) {
  // The second x holds round twice, but it belongs to an unknown key, so neither its contents nor
  // the repeated x counts against the practice. The round that is read is the 90 outside it.
  // Unknown repeats inside ramp and metronome, which are records of their own, pass in the same
  // way.
  auto practice = deserialize_exercise_practice(
      R"({"x":1,"x":{"round":1,"round":2},"round":90,"ramp":{"on":true,"start":60,"target":90,"increase":2,)"
      R"("every":4,"y":[],"y":null},"metronome":{"sound":"click","volume":90,"z":1,"z":2}})");
  ASSERT_TRUE(practice) << practice.error();
  EXPECT_EQ(practice->round, 90u);
  EXPECT_EQ(practice->ramp, (PracticeRamp{true, 60, 90, 2, 4}));
  EXPECT_EQ(practice->metronome.volume, 90u);
  // The same rule holds for the other stored records, a retuning and a progression block, here
  // with n and k as the repeated strangers.
  auto retuning = deserialize_retuning(R"({"track":0,"strings":[40,45,50],"capo":0,"shift":0,"n":1,"n":2})");
  ASSERT_TRUE(retuning) << retuning.error();
  auto blocks = read_progression_chords(R"([{"chord":"C:major","start":0,"length":480,"k":1,"k":2}])");
  ASSERT_TRUE(blocks) << blocks.error();

  // Each pair is the stored text and its exact message. A repeat is refused at the level where it
  // occurs, and the message names only the key, not the record around it. The accents row repeats
  // an identical value and is refused all the same.
  const char* refused[][2] = {
      {R"({"ramp":{"on":true,"on":false,"start":60,"target":90,"increase":2,"every":4}})", "duplicate field `on`"},
      {R"({"metronome":{"sound":"click","volume":90,"volume":80}})", "duplicate field `volume`"},
      {R"({"trackSounds":[{"track":1,"track":2}]})", "duplicate field `track`"},
      {R"({"accents":[true,false],"accents":[true,false]})", "duplicate field `accents`"},
  };
  for (const auto& r : refused) {
    auto read = deserialize_exercise_practice(r[0]);
    ASSERT_FALSE(read) << r[0];
    EXPECT_EQ(read.error(), r[1]) << r[0];
  }
  EXPECT_EQ(deserialize_retuning(R"({"track":0,"strings":[40,45,50],"capo":0,"capo":1,"shift":0})").error(),
            "duplicate field `capo`");
  // The column itself is always an object.
  EXPECT_FALSE(deserialize_exercise_practice("[false]"));
}

// Each case makes its change to defaults that pass, as the first row confirms, so a refusal comes
// from that change. Most limits are tested from the failing side, one step past the edge.
TEST(ExercisePracticeCheck, RangesByRule) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. One that captured
    // would not convert.
    void (*change)(ExercisePractice&);
    // Some rules depend on the kind of content. The same beat sound passes for a scale and fails
    // for a tab, and a track volume that a tab may hold is refused for a chord change.
    ContentKind kind;
    bool passes;
  };
  // Two to eight accents pass, and the volume may reach 110. A round is not a plain range: 30 and
  // 300 pass, but 45 between them fails. The ramp is checked even while it is off, so a start of
  // 120 with a target of 100 is refused although the default has it disabled. A track sound may
  // give a sound or a program, not both.
  const Case cases[] = {
      {"defaults", [](ExercisePractice&) {}, ContentKind::Custom, true},
      {"one accent", [](ExercisePractice& p) { p.accents = {true}; }, ContentKind::Custom, false},
      {"two accents", [](ExercisePractice& p) { p.accents = {true, false}; }, ContentKind::Custom, true},
      {"eight accents", [](ExercisePractice& p) { p.accents.assign(8, false); }, ContentKind::Custom, true},
      {"nine accents", [](ExercisePractice& p) { p.accents.assign(9, false); }, ContentKind::Custom, false},
      {"subdivision", [](ExercisePractice& p) { p.subdivision = "sixteenth"; }, ContentKind::Custom, false},
      {"triplet", [](ExercisePractice& p) { p.subdivision = "triplet"; }, ContentKind::Custom, true},
      {"round 45", [](ExercisePractice& p) { p.round = 45; }, ContentKind::Custom, false},
      {"round 30", [](ExercisePractice& p) { p.round = 30; }, ContentKind::Custom, true},
      {"round 300", [](ExercisePractice& p) { p.round = 300; }, ContentKind::Custom, true},
      {"round 330", [](ExercisePractice& p) { p.round = 330; }, ContentKind::Custom, false},
      {"ramp down, off", [](ExercisePractice& p) { p.ramp.start = 120, p.ramp.target = 100; }, ContentKind::Custom, false},
      {"increase 0", [](ExercisePractice& p) { p.ramp.increase = 0; }, ContentKind::Custom, false},
      {"increase 51", [](ExercisePractice& p) { p.ramp.increase = 51; }, ContentKind::Custom, false},
      {"every 0", [](ExercisePractice& p) { p.ramp.every = 0; }, ContentKind::Custom, false},
      {"every 33", [](ExercisePractice& p) { p.ramp.every = 33; }, ContentKind::Custom, false},
      {"start 29", [](ExercisePractice& p) { p.ramp.start = 29; }, ContentKind::Custom, false},
      {"target 301", [](ExercisePractice& p) { p.ramp.target = 301; }, ContentKind::Custom, false},
      {"beat for a scale", [](ExercisePractice& p) { p.metronome.sound = "reggaeton-dembow"; }, ContentKind::Scale, true},
      {"beat for a tab", [](ExercisePractice& p) { p.metronome.sound = "reggaeton-dembow"; }, ContentKind::Tab, false},
      {"unknown beat", [](ExercisePractice& p) { p.metronome.sound = "groove8th"; }, ContentKind::Scale, false},
      {"volume 110", [](ExercisePractice& p) { p.metronome.volume = 110; }, ContentKind::Custom, true},
      {"volume 111", [](ExercisePractice& p) { p.metronome.volume = 111; }, ContentKind::Custom, false},
      {"track volume 111", [](ExercisePractice& p) { p.trackVolumes = {{0, 111}}; }, ContentKind::Tab, false},
      {"sound and program",
       [](ExercisePractice& p) { p.trackSounds = {{0, TrackSoundKind::Crunch, 30}}; }, ContentKind::Tab, false},
      {"program 128", [](ExercisePractice& p) { p.trackSounds = {{0, std::nullopt, 128}}; }, ContentKind::Tab, false},
      {"two sounds for a track",
       [](ExercisePractice& p) { p.trackSounds = {{2, std::nullopt, 1}, {2, std::nullopt, 2}}; }, ContentKind::Tab,
       false},
      {"two volumes for a track", [](ExercisePractice& p) { p.trackVolumes = {{2, 1}, {2, 2}}; }, ContentKind::Tab,
       false},
      {"a track in both lists",
       [](ExercisePractice& p) {
         // Tracks must be unique within a list, not across the two. Track 2 may have one sound and
         // one volume, while two sounds or two volumes for it are refused above.
         p.trackSounds = {{2, TrackSoundKind::Bass, std::nullopt}};
         p.trackVolumes = {{2, 50}};
       },
       ContentKind::Tab, true},
      {"track volume outside a tab", [](ExercisePractice& p) { p.trackVolumes = {{0, 50}}; }, ContentKind::ChordChange,
       false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    ExercisePractice p = default_exercise_practice(120, 4);
    c.change(p);
    EXPECT_EQ(check_practice(p, c.kind), c.passes) << c.what;
  }
}

TEST(RetuningJson, WritesAndReads) {
  Retuning r{1, {38, 45, 50, 55, 59, 64}, 2, -1};
  EXPECT_EQ(write_retuning(r), std::optional<std::string>(R"({"track":1,"strings":[38,45,50,55,59,64],"capo":2,"shift":-1})"));
  // No retuning gives no text at all, as opposed to the text "null", so the caller can tell that
  // there is nothing to store.
  EXPECT_EQ(write_retuning(std::nullopt), std::nullopt);
  auto extra = deserialize_retuning(R"({"shift":0,"capo":0,"extra":true,"strings":[40,45,50,55,59,64],"track":0})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(write_retuning(*extra), std::optional<std::string>(R"({"track":0,"strings":[40,45,50,55,59,64],"capo":0,"shift":0})"));
  // The four texts lack shift, give a shift of 128 where the signed byte ends at 127, give a
  // string of 256 where the unsigned byte ends at 255, and repeat track.
  for (const char* bad : {R"({"track":0,"strings":[40,45,50,55,59,64],"capo":0})",
                          R"({"track":0,"strings":[40],"capo":0,"shift":128})",
                          R"({"track":0,"strings":[256],"capo":0,"shift":0})",
                          R"({"track":0,"track":0,"strings":[],"capo":0,"shift":0})"})
    EXPECT_FALSE(deserialize_retuning(bad)) << bad;
}

TEST(RetuningCheck, UsesTheShippedLimits) {
  struct Case {
    std::vector<std::uint8_t> strings;
    std::uint8_t capo;
    std::int8_t shift;
    bool passes;
  };
  const std::vector<std::uint8_t> six{40, 45, 50, 55, 59, 64};
  // The rows bracket each limit: shift from -12 to 12, capo up to 12, three to ten strings, and
  // string values from 12 to 84. Ten equal strings pass, so the values need not rise. The fields
  // are narrow integers, which is why -13 and 13 can still be built and have to be refused by the
  // check.
  const Case cases[] = {
      {six, 0, -12, true},   {six, 0, 12, true},    {six, 0, -13, false},  {six, 0, 13, false},
      {six, 12, 0, true},    {six, 13, 0, false},   {{40, 45}, 0, 0, false}, {{40, 45, 50}, 0, 0, true},
      {std::vector<std::uint8_t>(10, 40), 0, 0, true}, {std::vector<std::uint8_t>(11, 40), 0, 0, false},
      {{11, 45, 50}, 0, 0, false}, {{12, 45, 84}, 0, 0, true}, {{40, 45, 85}, 0, 0, false}, {{}, 0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_retuning(Retuning{7, c.strings, c.capo, c.shift}), c.passes);
}

TEST(ProgressionChords, WritesBlocksExactly) {
  // The first block has neither bass nor frets. An absent bass is written as null, but absent
  // frets leave the key out. Inside frets, an absent entry is written as null to hold its
  // position, as in [3,2,0,0,null,3].
  std::vector<Block> blocks = {{"C:major", std::nullopt, 0, 1920, std::nullopt},
                               {"G:major", 7, 1920, 1920,
                                std::vector<std::optional<std::uint8_t>>{3, 2, 0, 0, std::nullopt, 3}}};
  // The second argument is the number of bars. One bar is 3840 long, so the two blocks of 1920
  // fill it exactly.
  auto text = write_progression_chords(blocks, 1);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"([{"chord":"C:major","bass":null,"start":0,"length":1920},)"
                   R"({"chord":"G:major","bass":7,"start":1920,"length":1920,"frets":[3,2,0,0,null,3]}])");
  auto back = read_progression_chords(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, blocks);
  // A missing bass and a null frets both read as absent, and keys may come in any order. Start and
  // length have no default, and the first refusal below lacks the length.
  auto spaced = read_progression_chords(" [ {\"length\":480, \"start\":0, \"chord\":\"x\", \"frets\":null} ] \n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (std::vector<Block>{{"x", std::nullopt, 0, 480, std::nullopt}}));
  EXPECT_FALSE(read_progression_chords(R"([{"chord":"x","start":0}])"));
  EXPECT_FALSE(read_progression_chords(R"([{"chord":"x","start":0,"length":480,"start":0}])"));
  EXPECT_FALSE(read_progression_chords(R"([] x)"));
}

// The writer checks the blocks before giving any text, so the limits are tested through it and no
// separate check function is called.
TEST(ProgressionChords, RefusesBlocksOutOfRange) {
  using Frets = std::vector<std::optional<std::uint8_t>>;
  auto block = [](std::uint32_t start, std::uint32_t length) { return Block{"C:major", std::nullopt, start, length, std::nullopt}; };
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::uint32_t bars;
    bool passes;
  };
  std::vector<Block> many(129, block(0, 480));
  // Spaces the blocks end to end so that they do not overlap. The first 128 end at 61440, exactly
  // sixteen bars, and the 129th ends at 61920.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].start = static_cast<std::uint32_t>(i * 480);
  // Blocks must be in order and may touch but not overlap. With 3840 to a bar, 0 + 4320 goes past
  // one bar while 61440 just fits sixteen. In the overflowing row 480 + 0xFFFFFE20 is 2^32, which
  // wraps to 0 in 32 bits and would seem to fit, so the end must be compared without wrapping.
  // Bass stops at 11 and frets at 24. Two frets are too few and eleven too many.
  const Case cases[] = {
      {"one bar", {block(0, 3840)}, 1, true},
      {"bars 0", {block(0, 3840)}, 0, false},
      {"bars 17", {block(0, 3840)}, 17, false},
      {"past the bars", {block(0, 3840 + 480)}, 1, false},
      {"back to back", {block(0, 480), block(480, 480)}, 1, true},
      {"overlap", {block(0, 480), block(0, 480)}, 1, false},
      {"out of order", {block(960, 480), block(0, 480)}, 1, false},
      {"start off the grid", {block(240, 480)}, 1, false},
      {"length 0", {block(0, 0)}, 1, false},
      {"sixteen bars", {block(0, 61440)}, 16, true},
      {"overflowing end", {block(480, 0xFFFFFE20u)}, 16, false},
      {"empty", {}, 1, false},
      {"129 blocks", many, 16, false},
      {"blank chord", {Block{" \t", std::nullopt, 0, 480, std::nullopt}}, 1, false},
      {"bass 11", {Block{"C", 11, 0, 480, std::nullopt}}, 1, true},
      {"bass 12", {Block{"C", 12, 0, 480, std::nullopt}}, 1, false},
      {"frets up to 24", {Block{"C", std::nullopt, 0, 480, Frets{24, std::nullopt, 0, 1, 2, std::nullopt}}}, 1, true},
      {"fret 25", {Block{"C", std::nullopt, 0, 480, Frets{25, 0, 0}}}, 1, false},
      {"two frets", {Block{"C", std::nullopt, 0, 480, Frets{0, 0}}}, 1, false},
      {"eleven frets", {Block{"C", std::nullopt, 0, 480, Frets(11, 0)}}, 1, false},
  };
  for (const Case& c : cases) {
    auto text = write_progression_chords(c.blocks, c.bars);
    EXPECT_EQ(text.has_value(), c.passes) << c.what;
    // The error is read only when there is one. If a bad row were accepted, the check above would
    // report it and this block would be skipped. All the refusals share one error kind, from the
    // empty list to a blank chord.
    if (!c.passes && !text) {
      EXPECT_EQ(text.error().kind, LibraryErrorKind::ProgressionOutOfRange);
    }
  }
}

// These functions only convert. The writer turns an empty list into [], although check_retuning
// refuses a retuning without strings.
TEST(TuningStrings, WriteAndRead) {
  EXPECT_EQ(write_tuning_strings(std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}), "[40,45,50,55,59,64]");
  EXPECT_EQ(write_tuning_strings(std::vector<std::uint8_t>{}), "[]");
  // White space is accepted between values and after the closing bracket, but any other trailing
  // character is refused, as is a value above 255 or an object in place of the array.
  auto spaced = read_tuning_strings("[40, 45,\t50 ] \n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (std::vector<std::uint8_t>{40, 45, 50}));
  EXPECT_FALSE(read_tuning_strings("[40,45]x"));
  EXPECT_FALSE(read_tuning_strings("[256]"));
  EXPECT_FALSE(read_tuning_strings("{}"));
}

}  // namespace
}  // namespace chordova::library
