/*
 * Checks the saved-choice file, the description line and the interface JSON, using real files in a
 * temporary folder and a fake audio layer. The expected texts are compared exactly, so a change in
 * key order, indentation or wording fails here.
 */
#include "app/playback/output_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"
#include "base/test_temp_folder.h"

namespace chordova::app::playback {
namespace {

namespace fs = std::filesystem;

// The name carries quotes and a non-ASCII letter: the quotes must come out escaped and the ö as
// plain UTF-8, and both must survive the way back.
TEST(SavedOutput, WritesThePrettyFormAndReadsItBack) {
  engine::SavedOutput saved{engine::DeviceJson{"pulse:x", "Desk \"Studio\" Böx"}, 256};
  const std::string text = saved_output_text(saved);
  EXPECT_EQ(text,
            "{\n  \"device\": {\n    \"id\": \"pulse:x\",\n    \"name\": \"Desk \\\"Studio\\\" Böx\"\n  },\n"
            "  \"bufferFrames\": 256\n}");
  auto back = read_saved_output(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->device, saved.device);
  EXPECT_EQ(back->buffer_frames, 256u);

  // An empty choice still writes both keys, so the file's shape doesn't depend on what was chosen.
  EXPECT_EQ(saved_output_text({}), "{\n  \"device\": null,\n  \"bufferFrames\": 0\n}");
}

// The first four cases read and the rest are refused. A device must be an object with both id and
// name, and a frame count of -1 doesn't fit an unsigned value.
TEST(SavedOutput, ReadsMissingAndNullAsNone) {
  struct Case {
    const char* text;
    bool reads;
    bool device;
    std::uint32_t frames;
  } cases[] = {
      {R"({"device": null})", true, false, 0},
      {R"({"bufferFrames": null})", true, false, 0},
      {R"({})", true, false, 0},
      {R"({"device": {"id": "a", "name": "A"}, "bufferFrames": 128, "other": 1})", true, true, 128},
      {R"({"device": "a"})", false, false, 0},
      {R"({"device": {"id": "a"}})", false, false, 0},
      {R"({"bufferFrames": -1})", false, false, 0},
      {R"({"bufferFrames": 1, "bufferFrames": 2})", false, false, 0},
      {"not json", false, false, 0},
  };
  for (const auto& c : cases) {
    auto r = read_saved_output(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.text;
    // A refused text has no value to look into. The r test also guards the dereferences below when
    // a case that should read fails.
    if (!r || !c.reads) continue;
    EXPECT_EQ(r->device.has_value(), c.device) << c.text;
    EXPECT_EQ(r->buffer_frames, c.frames) << c.text;
  }
}

// Neither missing parent folders nor a failed write may throw. The second half proves the failure
// by showing that the earlier value is still in the file.
TEST(SavedOutput, SaveCreatesTheFolderAndIgnoresAnUnwritableOne) {
  base::TestTempFolder temp;
  const fs::path path = temp.path() / "deep" / "data" / "audio-output.json";
  save_output(path, {std::nullopt, 512});
  EXPECT_EQ(load_saved_output(path).buffer_frames, 512u);
  save_output(std::nullopt, {std::nullopt, 64});  // no folder: nothing happens

  // Permission bits don't stop root, so the locked-folder check would fail for that user.
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path locked = temp.path() / "locked";
    fs::create_directories(locked);
    save_output(locked / "audio-output.json", {std::nullopt, 64});
    ::chmod(locked.c_str(), 0500);
    // Mode 0500 forbids new entries in the folder but not writing to an existing file. Expecting
    // 64 to survive therefore relies on the write needing a new entry there. The mode is restored
    // afterwards so the temporary folder can be emptied.
    save_output(locked / "audio-output.json", {std::nullopt, 128});
    EXPECT_EQ(load_saved_output(locked / "audio-output.json").buffer_frames, 64u);
    ::chmod(locked.c_str(), 0700);
  }
  // Truncated JSON must load as the empty choice, not as an error.
  std::ofstream(temp.path() / "bad.json") << "{";
  EXPECT_EQ(load_saved_output(temp.path() / "bad.json").buffer_frames, 0u);
}

// The same info is described with the buffer size known and then unknown; the stale 256 must not
// show once the flag is false.
TEST(DescribeOutput, NamesDeviceRateAndBuffer) {
  engine::OutputInfo info;
  info.in_use = engine::DeviceJson{"fake:a", "Speakers"};
  info.sample_rate = 48000;
  info.buffer_frames_known = true;
  info.buffer_frames = 256;
  EXPECT_EQ(describe_output(info), "Speakers · 48000 Hz · buffer 256");
  info.buffer_frames_known = false;
  EXPECT_EQ(describe_output(info), "Speakers · 48000 Hz · buffer the device's own");
  EXPECT_EQ(describe_output(engine::OutputInfo{}), " · 0 Hz · buffer the device's own");
}

TEST(AudioOutputJson, ListsDevicesChoiceAndStreamFacts) {
  // The chosen device isn't among the fake layer's two, so it must appear as both chosen and
  // missing while fake:a plays in its place.
  auto fake = testing::make_fake_audio({engine::DeviceJson{"fake:gone", "Gone"}, 0});
  // The handle stays locked to the end of the test, as audio_output_json expects of its caller.
  auto output = fake.audio->output.lock();
  const Json j = audio_output_json(*output);
  // Keys are collected by iteration, so this checks their order as well as their presence.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "chosen", "inUse", "missing", "sampleRate", "bufferFrames",
                                            "bufferChoices", "latencyMs"}));
  EXPECT_EQ(j["devices"].size(), 2u);
  EXPECT_EQ(j["devices"][1], Json::parse(R"({"id": "fake:b", "name": "Headphones B"})"));
  EXPECT_EQ(j["chosen"]["id"], "fake:gone");
  EXPECT_EQ(j["missing"]["id"], "fake:gone");
  EXPECT_EQ(j["inUse"]["id"], "fake:a");
  EXPECT_EQ(j["sampleRate"], 48000);

  // After a stop, the stream's values must fall back to null, 0 or empty and not keep the last
  // ones.
  engine::stop_stream(*output);
  const Json stopped = audio_output_json(*output);
  EXPECT_TRUE(stopped["inUse"].is_null());
  EXPECT_EQ(stopped["sampleRate"], 0);
  EXPECT_TRUE(stopped["bufferFrames"].is_null());
  EXPECT_TRUE(stopped["bufferChoices"].empty());
}

}  // namespace
}  // namespace chordova::app::playback
