/*
 * Opens the start-up output on a fake device layer and checks which device is used, which one is
 * reported missing and what is logged. The saved choice, where a test needs one, is written as a
 * file into a temporary folder. Only open_audio_at_start is exercised, so no audio threads run
 * here.
 */
#include "app/playback/output_start.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/playback/output_choice.h"
#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "base/test_temp_folder.h"

namespace chordova::app::playback {
namespace {

using platform::audio::Direction;
using platform::audio::FakeLayer;

// Neither an absent device nor an unreadable file may keep the sound from opening. Both fall back
// to the default, but only the absent device is reported as missing.
TEST(OpenAudioAtStart, OpensTheSavedDeviceOrTheDefault) {
  struct Case {
    const char* name;
    const char* saved;  // audio-output.json, or null for none
    std::string in_use;
    std::string missing;
  } cases[] = {
      {"no file", nullptr, "fake:a", ""},
      {"the saved device", R"({"device": {"id": "fake:b", "name": "B"}, "bufferFrames": 256})", "fake:b", ""},
      {"a saved device not connected", R"({"device": {"id": "fake:x", "name": "X"}})", "fake:a", "fake:x"},
      {"null device, no buffer size", R"({"device": null})", "fake:a", ""},
      {"unreadable text", R"({"device": 5})", "fake:a", ""},
  };
  for (const auto& c : cases) {
    base::TestTempFolder data;
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    if (c.saved) std::ofstream(data.path() / "audio-output.json") << c.saved;
    auto layer = std::make_shared<FakeLayer>();
    layer->add_device(testing::fake_output("fake:a", "A"));
    layer->add_device(testing::fake_output("fake:b", "B", 44100));
    // The default is fake:a, so a result of fake:b can only come from the saved file.
    layer->set_default(Direction::Output, "fake:a");
    auto audio = open_audio_at_start(layer, data.path(), nullptr);
    ASSERT_TRUE(audio) << c.name;
    // The path is kept even when no file exists yet, since later choices are written there.
    EXPECT_EQ(audio->saved_path, data.path() / "audio-output.json") << c.name;
    const Json state = current_output(*audio);
    EXPECT_EQ(state["inUse"]["id"], c.in_use) << c.name;
    const Json missing = c.missing.empty() ? Json(nullptr) : Json(c.missing);
    // A null has no id to look up, so it is compared as it stands.
    EXPECT_EQ(state["missing"].is_null() ? Json(nullptr) : state["missing"]["id"], missing) << c.name;
  }
}

TEST(OpenAudioAtStart, WithoutADeviceThereIsNoAudio) {
  // Set up before the open so that the lines it logs are captured.
  testing::LogCapture capture("chordova-start-log");
  auto layer = std::make_shared<FakeLayer>();
  // The layer has no devices at all, so there is no default to fall back to either.
  EXPECT_EQ(open_audio_at_start(layer, std::nullopt, nullptr), nullptr);
  EXPECT_NE(capture.text().find("ERROR chordova_lib::audio: no audio output could be opened: no output device\n"),
            std::string::npos);
}

TEST(OpenAudioAtStart, WarnsOfASavedDeviceNotConnectedThenAnnounces) {
  base::TestTempFolder data;
  std::ofstream(data.path() / "audio-output.json") << R"({"device": {"id": "fake:x", "name": "Desk X"}})";
  auto layer = std::make_shared<FakeLayer>();
  layer->add_device(testing::fake_output("fake:a", "A"));
  layer->set_default(Direction::Output, "fake:a");
  std::vector<std::string> stored;
  OutputDescriptionSink sink{[&](const std::string& text) { stored.push_back(text); }};
  testing::LogCapture capture("chordova-start-log");
  ASSERT_TRUE(open_audio_at_start(layer, data.path(), &sink));
  const std::string log = capture.text();
  const auto warning = log.find("WARN  chordova_lib::audio: the chosen output Desk X is not connected\n");
  ASSERT_NE(warning, std::string::npos) << log;
  // The search begins at the warning, so an announcement logged only before it fails the test.
  EXPECT_NE(log.find("INFO  chordova_lib::audio: audio output A \u00b7 48000 Hz \u00b7 buffer", warning),
            std::string::npos)
      << log;
  // The description is stored once and names A, the device that plays, not the absent Desk X that
  // was chosen.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].starts_with("A \u00b7 48000 Hz \u00b7 buffer ")) << stored[0];
}

}  // namespace
}  // namespace chordova::app::playback
