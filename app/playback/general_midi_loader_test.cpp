/*
 * Runs the bank loader on a fake output and checks the three things it leaves behind: the bank
 * status, the log line and the command ring. Most tests replace the SoundFont reader with a source
 * of recording synthesizers, which can also disturb the output in the middle of a build. That
 * reaches the rebuild and the loss of a stream without real devices. One test reads a real bank
 * and is skipped where that bank is not installed.
 */
#include "app/playback/general_midi_loader.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "engine/general_midi.h"

namespace chordova::app::playback {
namespace {

using testing::make_fake_audio;
using testing::take_commands;

// A source of stand-in synthesizers; the first one made changes the output
// (by default it moves the rate), as a device change during the build would.
class RateMovingSource final : public engine::SynthesizerSource {
 public:
  using Change = std::function<void(engine::Output&)>;
  explicit RateMovingSource(Audio* audio, Change change = [](engine::Output& o) { o.sample_rate = 44100; })
      : audio_(audio), change_(std::move(change)) {}
  base::Expected<std::unique_ptr<engine::Synthesizer>, std::string> make(std::uint32_t rate) const override {
    // A null `audio_` switches the disturbance off. Otherwise it happens on the first call only,
    // so a rebuild meets a steady output and can finish.
    if (audio_ != nullptr && made_++ == 0) change_(*audio_->output.lock());
    // Built for the rate asked for, which the line above may just have made stale; noticing that
    // is left to the loader.
    return std::unique_ptr<engine::Synthesizer>(std::make_unique<engine::RecordingSynthesizer>(rate));
  }

 private:
  Audio* audio_;
  Change change_;
  // Mutable because make() is const in the interface.
  mutable int made_ = 0;
};

// The descriptor is ignored, so the file's contents do not matter; it only has to open.
BankReader reader_of(std::shared_ptr<const engine::SynthesizerSource> source) {
  return [source](int) -> base::Expected<std::shared_ptr<const engine::SynthesizerSource>, std::string> {
    return source;
  };
}

// On Linux this is the running test program itself, a file that exists wherever the test runs.
const std::filesystem::path kAnyFile = "/proc/self/exe";

TEST(GeneralMidiLoader, SendsTheSynthesizersAndMarksTheBankLoaded) {
  auto fake = make_fake_audio();
  testing::LogCapture capture("chordova-bank-log");
  load_general_midi_bank(kAnyFile, *fake.audio, reader_of(std::make_shared<RateMovingSource>(nullptr)));
  EXPECT_EQ(fake.audio->bank.get().state, BankStatus::State::Loaded);
  EXPECT_NE(capture.text().find("INFO  chordova_lib::audio: General-MIDI bank loaded\n"), std::string::npos);
  auto commands = take_commands(*fake.audio);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].tag, engine::CommandTag::SetGeneralMidiSynth);
}

// The first build begins at the old rate and the source changes it to 44100 on the way. The first
// command in the ring must already carry 44100, so no synthesizers for the old rate were queued
// ahead of it.
TEST(GeneralMidiLoader, RebuildsForARateThatMovedMeanwhile) {
  auto fake = make_fake_audio();
  load_general_midi_bank(kAnyFile, *fake.audio, reader_of(std::make_shared<RateMovingSource>(fake.audio.get())));
  auto ends = fake.audio->rings.lock();
  auto command = ends->rings->commands.pop();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->owned.as<engine::GeneralMidiSynth>()->sample_rate, 44100u);
  // A command popped by hand leaves its payload to the test, which has to release it.
  command->destroy_owned();
}

// The stream can be gone before the load or vanish while the synthesizers are being built. Either
// way the status gets the same text and nothing is queued.
TEST(GeneralMidiLoader, WithoutAStreamThereIsNoOutputDevice) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeAudio&)> before;  // before the load
    RateMovingSource::Change during;                  // while the first synthesizers are built
  };
  // Both fake devices go first, so the reopening finds none to fall back on. The output lock ends
  // with the lambda, before the load starts.
  const auto lose_every_device = [](testing::FakeAudio& f) {
    f.layer->remove_device("fake:a");
    f.layer->remove_device("fake:b");
    auto output = f.audio->output.lock();
    engine::reopen_output(*output, *output->in_use);
  };
  const Case cases[] = {
      {"the stream stopped", [](testing::FakeAudio& f) { engine::stop_stream(*f.audio->output.lock()); }, {}},
      {"the device lost with none to reopen on", lose_every_device, {}},
      {"the stream stopped during the build", {}, [](engine::Output& o) { engine::stop_stream(o); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = make_fake_audio();
    // An empty std::function tests false, and calling it would throw, so cases without a step
    // before the load skip it.
    if (c.before) c.before(fake);
    auto source = c.during ? std::make_shared<RateMovingSource>(fake.audio.get(), c.during)
                           : std::make_shared<RateMovingSource>(nullptr);
    load_general_midi_bank(kAnyFile, *fake.audio, reader_of(source));
    EXPECT_EQ(fake.audio->bank.get().state, BankStatus::State::Failed);
    EXPECT_EQ(fake.audio->bank.get().error, "no output device");
    EXPECT_TRUE(take_commands(*fake.audio).empty());
  }
}

TEST(GeneralMidiLoader, FailuresSettleTheStatusWithTheirText) {
  auto fake = make_fake_audio();
  const auto missing = std::filesystem::path("/nonexistent/soundfont/FluidR3_GM.sf2");
  testing::LogCapture capture("chordova-bank-log");
  // The null source is never reached, because opening the missing file fails first.
  load_general_midi_bank(missing, *fake.audio, reader_of(nullptr));
  auto status = fake.audio->bank.wait_for(std::chrono::milliseconds(0));
  EXPECT_EQ(status.state, BankStatus::State::Failed);
  EXPECT_EQ(status.error, missing.string() + ": No such file or directory");
  EXPECT_NE(capture.text().find("ERROR chordova_lib::audio: General-MIDI bank not loaded: " + status.error + "\n"),
            std::string::npos);

  // Here reading and building succeed and only the push is refused, as the ring has been filled to
  // its capacity.
  auto full = make_fake_audio();
  for (std::size_t i = 0; i < engine::kCommandRingSize; ++i)
    send_engine_command(full.audio.get(), engine::EngineCommand::simple(engine::CommandTag::Play));
  load_general_midi_bank(kAnyFile, *full.audio, reader_of(std::make_shared<RateMovingSource>(nullptr)));
  EXPECT_EQ(full.audio->bank.get().error, "the engine's queue is full");

  auto unresolved = make_fake_audio();
  // A path that could not be resolved arrives as an error, and its text becomes the status
  // unchanged.
  load_general_midi_bank(base::unexpected(std::string("no resource folder")), *unresolved.audio, reader_of(nullptr));
  EXPECT_EQ(unresolved.audio->bank.get().error, "no resource folder");
}

TEST(GeneralMidiLoader, ReadsARealBankThroughTheSynthesizer) {
  const std::filesystem::path bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists(bank)) GTEST_SKIP() << bank << " is missing (timgm6mb-soundfont)";
  auto fake = make_fake_audio();
  load_general_midi_bank(bank, *fake.audio, soundfont_bank_reader());
  ASSERT_EQ(fake.audio->bank.get().state, BankStatus::State::Loaded) << fake.audio->bank.get().error;

  auto ends = fake.audio->rings.lock();
  auto command = ends->rings->commands.pop();
  ASSERT_TRUE(command);
  auto* synth = command->owned.as<engine::GeneralMidiSynth>();
  ASSERT_TRUE(synth->has_all());
  // A note on a piano sounds.
  engine::Synthesizer* first = synth->for_channel(0);
  // Note on for channel 0, key 60 at velocity 100. It has to come before the render, or the block
  // would hold no note.
  first->process_midi_message(0, 0x90, 60, 100);
  std::vector<float> left(512), right(512);
  first->render_block(left.data(), right.data(), left.size());
  float peak = 0;
  for (float v : left) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.0f);
  // Comes after the last use of `synth` and `first`, which point into the payload.
  command->destroy_owned();

  // A text file opens without trouble, so this failure comes from the SoundFont reader. Its
  // wording belongs to the reader, so the test asks only that there is some.
  const std::filesystem::path text = std::filesystem::path(CHORDOVA_SOURCE_DIR) / "CMakeLists.txt";
  auto broken = make_fake_audio();
  load_general_midi_bank(text, *broken.audio, soundfont_bank_reader());
  EXPECT_EQ(broken.audio->bank.get().state, BankStatus::State::Failed);
  EXPECT_FALSE(broken.audio->bank.get().error.empty());
}

}  // namespace
}  // namespace chordova::app::playback
