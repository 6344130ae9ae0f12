// Tone preparation: which file fault gives which text, in which order, and
// fingerprints over a tone's files.
#include "app/playback/tone_slots.h"

#include <gtest/gtest.h>

#include "app/playback/sound_slots.h"
#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "app/playback/testing/test_packs.h"

namespace chordova::app::playback {
namespace {

using packs::testing::write_file;

// One tone without files, one with both and one with only a cabinet. The test pack writer does not
// create m/amp.nam or c/cab.wav, so each test writes them with the contents it needs.
constexpr const char* kTones = R"([
  {"id": "plain", "name": "Plain", "use": "clean", "eq": {"mid": 2}, "input_db": 3},
  {"id": "amp", "name": "Amp", "use": "crunch", "amp": "m/amp.nam", "cab": "c/cab.wav"},
  {"id": "cab", "name": "Cab", "use": "clean", "cab": "c/cab.wav"}])";

// One case: the contents of the two files, the tone to prepare and the start of the error text
// expected.
struct ToneFiles {
  const char* name;
  std::string model;
  std::string cabinet;
  const char* tone;
  const char* expected;  // "" when the tone is prepared
};

// Runs each case through prepare_tone on a pack of its own. The "not JSON" case proves the order:
// its cabinet is broken too, yet the error must be the amp model's.
TEST(PrepareTone, TheAmpModelIsJudgedBeforeTheCabinet) {
  const std::string good_model = R"({"architecture": "WaveNet", "config": {}})";
  const std::string good_cab = testing::tiny_wav();
  // A WAV file with no sample data, which decodes but has no frames.
  const std::string empty_cab = packs::testing::make_wav({}, "");
  // In the second case 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. The
  // undecodable cabinet's text stops at the bracket, which leaves the decoder's own wording open.
  // The silent cabinet uses the tone without an amp, so no model is involved.
  const ToneFiles cases[] = {
      {"both sound", good_model, good_cab, "amp", ""},
      {"not UTF-8", "{\"architecture\": \"\xC3\x28\"}", good_cab, "amp",
       "Amp model cannot be read: m/amp.nam (stream did not contain valid UTF-8)"},
      {"a list", "[1, 2]", good_cab, "amp", "Amp model is no Neural Amp Modeler file: m/amp.nam"},
      {"no architecture", R"({"version": "1"})", good_cab, "amp", "Amp model is no Neural Amp Modeler file: m/amp.nam"},
      {"not JSON", "{", "garbage", "amp", "Amp model is no Neural Amp Modeler file: m/amp.nam"},
      {"cabinet undecodable", good_model, "garbage", "amp", "Cabinet cannot be read: c/cab.wav ("},
      {"cabinet silent", good_model, empty_cab, "cab", "Cabinet holds no sound: c/cab.wav"},
      {"tone missing", good_model, good_cab, "none", "The pack has no tone \"none\""},
  };
  for (const ToneFiles& c : cases) {
    // A new folder for each case keeps files of an earlier one from being found.
    base::TestTempFolder folder;
    testing::write_test_pack(folder / "p", "p", kTones);
    write_file(folder / "p" / "m" / "amp.nam", c.model);
    write_file(folder / "p" / "c" / "cab.wav", c.cabinet);
    auto registry = packs::load_packs(std::nullopt, folder.path());
    auto tone = prepare_tone(registry, "p", c.tone);
    if (std::string(c.expected).empty()) {
      ASSERT_TRUE(tone) << c.name << ": " << tone.error();
      // The model must come back exactly as written, not parsed and written out again.
      EXPECT_EQ(tone->amp_model, c.model) << c.name;
      ASSERT_TRUE(tone->cabinet) << c.name;
      EXPECT_EQ(tone->cabinet->rate, 44100u);
      // Matches the ten samples that tiny_wav writes.
      EXPECT_EQ(tone->cabinet->frames.size(), 10u);
    } else {
      ASSERT_FALSE(tone) << c.name;
      EXPECT_TRUE(tone.error().starts_with(c.expected)) << c.name << ": " << tone.error();
    }
  }
  // An empty folder gives a registry without packs, so the lookup fails before any tone is
  // considered.
  base::TestTempFolder empty;
  EXPECT_EQ(prepare_tone(packs::load_packs(std::nullopt, empty.path()), "p", "amp").error(),
            "The pack \"p\" is missing");
}

// The amp file here holds "{}", which read_model would refuse, so success also shows that a tone
// without files does not touch the pack's other files.
TEST(PrepareTone, AToneWithoutFilesIsPreparedAndFingerprintedOverPackJson) {
  base::TestTempFolder folder;
  testing::write_test_pack(folder / "p", "p", kTones);
  write_file(folder / "p" / "m" / "amp.nam", "{}");
  write_file(folder / "p" / "c" / "cab.wav", testing::tiny_wav());
  auto registry = packs::load_packs(std::nullopt, folder.path());
  auto tone = prepare_tone(registry, "p", "plain");
  ASSERT_TRUE(tone) << tone.error();
  EXPECT_FALSE(tone->amp_model);
  EXPECT_FALSE(tone->cabinet);
  EXPECT_EQ(tone->use, "clean");
  EXPECT_EQ(tone->eq_mid, 2.0f);
  EXPECT_EQ(tone->input_db, 3.0f);
  auto fingerprint = tone_fingerprint(registry, "p", "plain");
  ASSERT_TRUE(fingerprint);
  // An empty file list leaves only pack.json in the hash, which is what a tone without files must
  // give.
  EXPECT_EQ(*fingerprint, files_fingerprint(*registry.find("p")->contents, {}));
  // Compares the hashes alone, because folder and version are the same for both tones; the
  // difference comes from the cabinet's metadata.
  EXPECT_NE(tone_fingerprint(registry, "p", "cab")->hash, fingerprint->hash);
  EXPECT_FALSE(tone_fingerprint(registry, "p", "none"));
}

// Goes through load_sound_slots with one instrument and three tone entries, two of them naming the
// same tone on channels 0 and 63. The third has an amp model that is valid JSON but a list, so it
// fails.
TEST(ToneSlots, OneToneOnTwoChannelsIsPreparedOnceAndEachFailureIsOnlyLogged) {
  testing::LogCapture log("tone-slots");
  base::TestTempFolder folder;
  testing::write_test_pack(folder / "p", "p", kTones);
  write_file(folder / "p" / "m" / "amp.nam", "[]");
  write_file(folder / "p" / "c" / "cab.wav", testing::tiny_wav());
  Sounds sounds;
  sounds.user_packs = folder.path();
  auto fake = testing::make_fake_audio();
  PrepareOptions options;
  options.bank_wait = std::chrono::milliseconds(0);
  auto answers = load_sound_slots(sounds, fake.audio.get(), {SlotJson{"p", "lead"}},
                                  {{0, "p", "cab"}, {63, "p", "cab"}, {1, "p", "amp"}}, SoundOwner::Tab, options);
  ASSERT_TRUE(answers) << answers.error();
  // There is one answer for the one instrument slot, and it carries no error: the failed tone does
  // not show up in the answers.
  EXPECT_EQ(*answers, std::vector<std::optional<std::string>>{std::nullopt});
  // Both uses of "cab" share the key (p, cab), and the failed "amp" is not stored, so one entry
  // remains.
  EXPECT_EQ(sounds.tone_cache.lock()->size(), 1u);
  const std::string text = log.text();
  // The log is the only place where the failure appears, with the pack, the tone and the text from
  // prepare_tone.
  EXPECT_NE(text.find("tone p › amp not loaded: Amp model is no Neural Amp Modeler file: m/amp.nam"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace chordova::app::playback
