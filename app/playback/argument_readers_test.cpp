/*
 * Pins what the argument readers accept, the defaults they fill in and the exact error texts.
 * Tables of cases pair a JSON value with its expected text, and each loop names the failing case.
 * The tests also fix which error wins when a value has several faults, how the array form maps to
 * fields, and which numbers the sound and subdivision names become.
 */
#include "app/playback/argument_readers.h"

#include <gtest/gtest.h>

namespace chordova::app::playback {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Left without its closing brace so that settings() can append more members. It holds exactly the
// required keys of the metronome record.
constexpr const char* kSettings =
    R"({"bpm": 120, "beats": 4, "accents": [true, false], "subdivision": "none", "sound": "click",
        "skipPercent": 0, "countIn": true)";

// `extra` must begin with a comma. A key it repeats replaces the earlier one, since the parser
// keeps the last: adding "bpm": -5 overrides 120.
Json settings(const std::string& extra = "") { return Json::parse(std::string(kSettings) + extra + "}"); }

TEST(MetronomeReader, AppliesDefaultsAndRefusesWhatTheRecordForbids) {
  auto plain = read_metronome(settings());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->muted);
  EXPECT_EQ(plain->start_bar, 0u);
  EXPECT_FALSE(plain->ramp);

  // A null ramp counts as absent, and the unknown key "extra" is ignored.
  auto wide = read_metronome(settings(R"(, "bpm": -5, "ramp": null, "muted": true, "startBar": 7, "extra": 1)"));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->bpm, -5);  // clamped only when packed
  EXPECT_TRUE(wide->muted);
  EXPECT_EQ(wide->start_bar, 7u);

  // The first case spells out its whole record because settings() can only add keys, not take one
  // away.
  struct Case {
    const char* name;
    Json value;
    std::string error;
  } cases[] = {
      {"without countIn",
       parse(R"({"bpm": 1, "beats": 4, "accents": [], "subdivision": "none", "sound": "click", "skipPercent": 0})"),
       "missing field `countIn`"},
      {"fraction for bpm", settings(R"(, "bpm": 1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {"ramp without every", settings(R"(, "ramp": {"start": 1, "target": 2, "increase": 3})"),
       "missing field `every`"},
      {"sound of another case", settings(R"(, "sound": "Click")"), "no metronome sound \"Click\""},
      {"empty sound", settings(R"(, "sound": "")"), "no metronome sound \"\""},
      {"not a record", parse("5"), "invalid type: integer `5`, expected struct MetronomeJson"},
  };
  for (const auto& c : cases) {
    auto r = read_metronome(c.value);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Every present value is read before a missing field is refused.
TEST(RecordReaders, ABadPresentValueComesBeforeAMissingField) {
  struct Case {
    const char* name;
    // The readers return different record types; reducing each to Read<bool> lets one table hold
    // them all. The wrappers below capture nothing, which is what allows them to convert to this
    // plain function pointer.
    Read<bool> (*read)(const Json&);
    const char* value;
    std::string error;
  };
  const auto metronome = [](const Json& v) -> Read<bool> {
    // Only success or the error text is passed on, as the record itself is not looked at here.
    auto r = read_metronome(v);
    if (!r) return base::unexpected(r.error());
    return true;
  };
  const auto ramp = [](const Json& v) -> Read<bool> {
    auto r = read_ramp(v);
    if (!r) return base::unexpected(r.error());
    return true;
  };
  const auto drone = [](const Json& v) -> Read<bool> {
    auto r = read_drone(v);
    if (!r) return base::unexpected(r.error());
    return true;
  };
  const auto note = [](const Json& v) -> Read<bool> {
    auto r = read_audition_note(v);
    if (!r) return base::unexpected(r.error());
    return true;
  };
  // {"bpm": 1.5} lacks many required keys, yet the fraction is what gets reported. When the
  // present values are fine, the first missing key in the record's order is named: "every" and
  // "increase" alone give `start`, not `target`. The array form works alike, with a bad element
  // reported before a wrong length, so [60, "x", 3] complains of "x" and [60, 1, 3] of its length.
  const Case cases[] = {
      {"fraction for bpm alone", metronome, R"({"bpm": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"bad sound after a missing bpm", metronome, R"({"sound": "Click"})", "no metronome sound \"Click\""},
      {"bad ramp inside", metronome, R"({"ramp": {"every": 1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {"nothing bad: the first missing field", metronome, R"({"countIn": true, "beats": 4})", "missing field `bpm`"},
      {"short array form", metronome, "[1.5]", "invalid type: floating point `1.5`, expected i64"},
      {"short array form, nothing bad", drone, "[60]", "invalid length 1, expected struct DroneJson with 2 elements"},
      {"long array form", drone, R"([60, "x", 3])", "invalid type: string \"x\", expected f32"},
      {"long array form, nothing bad", drone, "[60, 1, 3]", "invalid length 3, expected fewer elements in array"},
      {"ramp", ramp, R"({"every": "x"})", "invalid type: string \"x\", expected i64"},
      {"ramp missing in order", ramp, R"({"every": 1, "increase": 2})", "missing field `start`"},
      {"drone", drone, R"({"gain": "loud"})", "invalid type: string \"loud\", expected f32"},
      {"audition note", note, R"({"lengthMs": 10, "velocity": 300})", "invalid value: integer `300`, expected u8"},
      {"audition note optional", note, R"({"releaseMs": "x"})", "invalid type: string \"x\", expected f64"},
  };
  for (const Case& c : cases) {
    auto r = c.read(parse(c.value));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(MetronomeReader, ReadsTheArrayFormInFieldOrder) {
  // Eight of the ten positions are given: null holds the ramp's place, false is countIn, and the
  // two left off at the end, muted and startBar, are optional.
  auto r = read_metronome(parse(R"([200, 3, [true], "triplet", "reggaeton-dembow", 10, null, false])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bpm, 200);
  EXPECT_EQ(r->subdivision, 2);
  EXPECT_EQ(r->sound.kind, 1);
  // The last of the eight grooves, counted from 0.
  EXPECT_EQ(r->sound.index, 7);
}

// Fixes the groove numbers at the start, inside and at the end of the list, so a reordered list
// fails here.
TEST(SoundNames, MapToKindAndBeatIndex) {
  struct Case {
    const char* name;
    int kind;
    int index;
  } cases[] = {{"click", 0, 0}, {"rock-straight-eighths", 1, 0}, {"metal-blast-beat", 1, 5},
               {"reggaeton-dembow", 1, 7}};
  for (const auto& c : cases) {
    auto r = read_metronome_sound(Json(c.name));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_EQ(r->index, c.index) << c.name;
  }
  // A value of the wrong type gets a type error, not the unknown-sound text.
  EXPECT_EQ(read_metronome_sound(Json(3)).error(), "invalid type: integer `3`, expected a string");
}

TEST(ClickSubdivision, TakesANameOrASingleKeyMap) {
  EXPECT_EQ(*read_click_subdivision(Json("eighth")), 1);
  // The map form gives the same number as the bare name "triplet".
  EXPECT_EQ(*read_click_subdivision(parse(R"({"triplet": null})")), 2);
  EXPECT_EQ(read_click_subdivision(Json("sixteenth")).error(),
            "unknown variant `sixteenth`, expected one of `none`, `eighth`, `triplet`");
  // Two keys are refused even though each names a known variant, and a number is refused although
  // 1 is what "eighth" becomes.
  EXPECT_FALSE(read_click_subdivision(parse(R"({"none": null, "eighth": null})")));
  EXPECT_FALSE(read_click_subdivision(Json(1)));
}

TEST(DroneAndAuditionReaders, ReadRequiredAndDefaultedFields) {
  // Taken by position: the note first, then the gain.
  auto drone = read_drone(parse(R"([60, 0.5])"));
  ASSERT_TRUE(drone);
  EXPECT_EQ(drone->note, 60);
  EXPECT_FLOAT_EQ(drone->gain, 0.5f);
  // Neither drone field has a default for a missing key, and 300 is over the 255 that a u8 holds.
  EXPECT_EQ(read_drone(parse(R"({"note": 60})")).error(), "missing field `gain`");
  EXPECT_EQ(read_drone(parse(R"({"note": 300, "gain": 1})")).error(),
            "invalid value: integer `300`, expected u8");

  // "string" and "releaseMs" are left out and must come back as 0.
  auto note = read_audition_note(parse(R"({"key": 40, "velocity": 90, "offsetMs": 0, "lengthMs": 250})"));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->string, 0);
  EXPECT_EQ(note->release_ms, 0);
}

TEST(AuditionTarget, TriesProgramThenSlot) {
  // With both keys valid the program wins and the slot is ignored.
  auto program = read_audition_target(parse(R"({"program": 30, "slot": 2})"));
  ASSERT_TRUE(program);
  EXPECT_EQ(program->kind, AuditionTargetJson::Kind::Program);
  EXPECT_EQ(program->number, 30);
  auto slot = read_audition_target(parse(R"({"slot": 2})"));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->kind, AuditionTargetJson::Kind::Slot);
  // One value has neither key and the other has a program too large for 8 bits and no slot to fall
  // back on; both end in the same text, which does not say which form failed.
  for (const char* refused : {R"({"channel": 1})", R"({"program": 300})"}) {
    EXPECT_EQ(read_audition_target(parse(refused)).error(),
              "data did not match any variant of untagged enum AuditionTargetJson")
        << refused;
  }
}

}  // namespace
}  // namespace chordova::app::playback
