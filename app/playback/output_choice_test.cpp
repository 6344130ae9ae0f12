/*
 * Makes four choices in a row on one fake audio and checks the answered state, the saved file, the
 * description and the events. The order matters, because each step builds on the last: the 128
 * frames set first must survive the three device choices that follow.
 */
#include "app/playback/output_choice.h"

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"
#include "base/test_temp_folder.h"

namespace chordova::app::playback {
namespace {

TEST(OutputChoice, RemembersEachChoiceWithTheOtherHalfKept) {
  base::TestTempFolder temp;
  const auto path = temp.path() / "data" / "audio-output.json";
  auto fake = testing::make_fake_audio({}, path);
  std::vector<std::string> events;
  EventOut out = [&](std::string_view name, const Json&) { events.emplace_back(name); };
  std::string description;
  OutputDescriptionSink sink{[&](const std::string& text) { description = text; }};

  Json latency = choose_latency(*fake.audio, 128, &sink, out);
  EXPECT_EQ(latency["bufferFrames"], 128);
  EXPECT_EQ(load_saved_output(path).buffer_frames, 128u);
  // Choosing a latency alone must not record the device that happens to be playing.
  EXPECT_FALSE(load_saved_output(path).device);

  Json moved = choose_device(*fake.audio, engine::DeviceJson{"fake:b", "Headphones B"}, &sink, out);
  EXPECT_EQ(moved["inUse"]["id"], "fake:b");
  EXPECT_EQ(moved["sampleRate"], 44100);
  EXPECT_EQ(load_saved_output(path).device->id, "fake:b");
  EXPECT_EQ(load_saved_output(path).buffer_frames, 128u);
  EXPECT_EQ(description, "Headphones B · 44100 Hz · buffer 128");

  // A device that is not there is not refused: the choice is kept and reported as missing.
  Json missing = choose_device(*fake.audio, engine::DeviceJson{"fake:gone", "Gone"}, &sink, out);
  EXPECT_EQ(missing["inUse"]["id"], "fake:a");  // the default plays
  EXPECT_EQ(missing["missing"]["id"], "fake:gone");

  // No device and no sink: the default is chosen again, and the fourth event must still be sent.
  choose_device(*fake.audio, std::nullopt, nullptr, out);
  EXPECT_FALSE(load_saved_output(path).device);
  EXPECT_EQ(load_saved_output(path).buffer_frames, 128u);
  EXPECT_EQ(events, std::vector<std::string>(4, "audio-output"));
  EXPECT_EQ(current_output(*fake.audio)["chosen"], nullptr);
}

}  // namespace
}  // namespace chordova::app::playback
