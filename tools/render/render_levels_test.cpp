// The levels of offline renders on the shipped packs: every shipped sound as
// loud as the others and as its General MIDI equivalents on one phrase, and
// no scene, however dense, flat-topped or over full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "testing/audio_levels.h"
#include "tools/render/mix_scenes.h"
#include "tools/render/render_test_support.h"

namespace chordova::render {
namespace {

namespace fs = std::filesystem;
namespace levels = chordova::testing;

const fs::path kGeneralMidi = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

class MixLevels : public testing::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so missing files show up as this
    // message and not as a string of failed renders.
    ASSERT_TRUE(fs::exists(folders().packs / "guitar" / "samples")) << "the shipped packs are not built";
    ASSERT_TRUE(fs::exists(kGeneralMidi)) << kGeneralMidi << " is missing: run scripts/setup";
  }
  SceneFolders folders() const { return {fs::path(CHORDOVA_BINARY_DIR) / "share/chordova/packs", kGeneralMidi, dir.path()}; }

  double loudness(const SceneSound& sound) {
    auto r = render_phrase(sound, folders());
    EXPECT_TRUE(r.has_value()) << sound.label << ": " << r.error();
    // The failure is already recorded above; the 0 only lets the test go on to the remaining
    // sounds.
    return r ? levels::loudness_lufs(r->samples, 2, kSceneRate) : 0;
  }
};

TEST_F(MixLevels, ShippedSoundsAreWithin3DbOfEachOtherAndOfGeneralMidi) {
  std::map<Phrase, std::vector<double>> general_midi;
  // Grouped by phrase, because loudness compares fairly only between sounds that played the same
  // notes.
  for (const SceneSound& s : general_midi_sounds()) general_midi[s.phrase].push_back(loudness(s));
  // Starting at plus and minus infinity lets the first sound set both ends.
  double quietest = std::numeric_limits<double>::infinity(), loudest = -quietest;
  for (const SceneSound& s : shipped_sounds()) {
    const double lufs = loudness(s);
    quietest = std::min(quietest, lufs);
    loudest = std::max(loudest, lufs);
    for (double anchor : general_midi[s.phrase]) EXPECT_NEAR(lufs, anchor, 3.0) << s.label;
  }
  // Needed besides the anchors: one sound 3 dB above its anchor and another 3 dB below would both
  // pass there, yet lie 6 dB apart.
  EXPECT_LE(loudest - quietest, 3.0);
}

TEST_F(MixLevels, DenseScenesStayUnderFullScaleWithoutClippedRuns) {
  struct Case {
    const char* name;
    base::Expected<SceneRender, std::string> (*render)(const SceneFolders&);
  };
  for (const Case& c : {Case{"dense nine-track piece", render_dense_piece}, Case{"strum", render_strum},
                        Case{"progression", render_progression}}) {
    SCOPED_TRACE(c.name);
    auto r = c.render(folders());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_LE(levels::peak_db(r->samples), 0.0);
    // The peak alone can't show flat tops, since a wave cut off at full scale still peaks at no
    // more than 0 dB.
    const levels::ClippedRuns clipped = levels::clipped_runs(r->samples, 2);
    EXPECT_EQ(clipped.runs, 0u) << "the longest of " << clipped.longest << " samples";
    // A silent render would pass both checks above, so this one asks for real sound.
    EXPECT_GT(levels::loudness_lufs(r->samples, 2, kSceneRate), -30.0) << "still sounds";
  }
}

}  // namespace
}  // namespace chordova::render
