/*
 * Drives the playback commands through a real dispatcher and checks what comes out at both ends:
 * the JSON answer given to the interface and the commands left on the ring of a fake output. The
 * fixture's `call` sends one request and waits for its answer, `queued` takes what has been
 * pushed, and `pushed` joins the two for calls that should queue exactly one command. The ring is
 * shared by the calls of a test, so commands left on it show up in the next `queued`. A separate
 * suite runs with an empty audio slot.
 */
#include "app/playback/engine_commands.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/playback/audio.h"
#include "app/playback/install.h"
#include "app/playback/testing/fake_audio.h"

namespace chordova::app::playback {
namespace {

using engine::CommandTag;
using namespace std::chrono_literals;

// Answers of the dispatcher as (ok, value).
struct Result {
  bool ok = false;
  Json value;
};

class EngineCommands : public ::testing::Test {
 protected:
  EngineCommands() : dispatcher_(app_, command_table()) {
    StartupHooks hooks;
    // The handlers are installed before the state is managed; they look it up when a command is
    // called, so this order works.
    install_playback(dispatcher_, hooks);
    app_.manage(std::make_shared<AudioSlot>(AudioSlot{fake_.audio}));
    app_.manage(std::make_shared<NewestLoad>());
  }

  Result call(const std::string& command, const std::string& body = "{}") {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::IpcAnswer> answer;
    platform::IpcRequest request;
    request.command = command;
    request.body = body;
    // The answer may come from another thread, as for `engine_load`, which runs as a task, so it
    // is handed over under the mutex and signalled.
    dispatcher_.handle(std::move(request), [&](platform::IpcAnswer a) {
      std::lock_guard lock(mutex);
      answer = std::move(a);
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate also covers an answer given before the wait begins, as synchronous commands
    // do. The five seconds keep a lost answer from hanging the test.
    done.wait_for(lock, 5s, [&] { return answer.has_value(); });
    if (!answer) return {false, "no answer"};
    return {answer->ok, Json::parse(answer->json)};
  }

  std::vector<engine::EngineCommand> queued() { return testing::take_commands(*fake_.audio); }

  // One command pushed by a call that answered null.
  engine::EngineCommand pushed(const std::string& command, const std::string& body = "{}") {
    Result r = call(command, body);
    EXPECT_TRUE(r.ok) << command << " " << body << ": " << r.value;
    auto commands = queued();
    EXPECT_EQ(commands.size(), 1u) << command << " " << body;
    // With nothing queued, a default command is returned, so the test goes on to report its
    // mismatches instead of indexing an empty vector.
    return commands.empty() ? engine::EngineCommand{} : commands[0];
  }

  // Declared before the dispatcher, which is constructed from it and is therefore destroyed first.
  App app_;
  Dispatcher dispatcher_;
  testing::FakeAudio fake_ = testing::make_fake_audio();
};

TEST_F(EngineCommands, BuildTheirRecordsFromTheArguments) {
  auto count_in = pushed("engine_play_with_count_in", R"({"atTick": 960, "beats": 4, "beatMs": 500, "leadMs": 20.5})");
  EXPECT_EQ(count_in.tag, CommandTag::PlayWithCountIn);
  EXPECT_EQ(count_in.count_in.at_tick, 960u);
  EXPECT_EQ(count_in.count_in.beats, 4u);
  EXPECT_EQ(count_in.count_in.lead_ms, 20.5);

  // 64 and 200 are valid u8 values but have no bit in the mask, so they are dropped without an
  // error; the second 3 changes nothing.
  EXPECT_EQ(pushed("engine_set_audible_channels", R"({"channels": [0, 3, 63, 64, 200, 3]})").mask,
            (1ull << 0) | (1ull << 3) | (1ull << 63));
  EXPECT_EQ(pushed("engine_set_audible_channels", R"({"channels": []})").mask, 0u);
  EXPECT_EQ(pushed("engine_set_drone", R"({"drone": null})").drone.present, 0u);
  EXPECT_EQ(pushed("engine_set_drone", "{}").drone.present, 0u);
  auto drone = pushed("engine_set_drone", R"({"drone": {"note": 45, "gain": 0.25}})");
  EXPECT_EQ(drone.drone.present, 1u);
  EXPECT_EQ(drone.drone.note, 45);
  EXPECT_EQ(pushed("engine_set_click_gain", R"({"gain": 3})").value, 3.0f);  // clamped by the engine
  EXPECT_EQ(pushed("engine_set_click_subdivision", R"({"subdivision": "triplet"})").byte, 2);
  // The map form with a null value names a variant just as the plain string does in the check
  // above.
  EXPECT_EQ(pushed("engine_set_click_subdivision", R"({"subdivision": {"eighth": null}})").byte, 1);
  EXPECT_EQ(pushed("engine_set_click", R"({"on": true})").byte, 1);
  EXPECT_EQ(pushed("engine_clear_loop").tag, CommandTag::ClearLoop);
  EXPECT_EQ(pushed("metronome_stop").tag, CommandTag::MetronomeStop);
  EXPECT_EQ(pushed("engine_audition_stop").tag, CommandTag::AuditionStop);
}

TEST_F(EngineCommands, RefuseBadArgumentsWithoutPushing) {
  // Each case gives the exact answer text. Program 300 already fails in the reader, while 128 is
  // decoded and then refused when the audition request is built.
  struct Case {
    const char* command;
    const char* body;
    std::string error;
  } cases[] = {
      {"engine_set_audible_channels", R"({"channels": [256]})",
       "invalid args `channels` for command `engine_set_audible_channels`: invalid value: integer `256`, expected u8"},
      {"engine_set_click_gain", R"({"gain": "3"})",
       "invalid args `gain` for command `engine_set_click_gain`: invalid type: string \"3\", expected f32"},
      {"engine_seek", R"({"tick": -1})",
       "invalid args `tick` for command `engine_seek`: invalid value: integer `-1`, expected u64"},
      {"engine_set_drone", R"({"drone": {"note": 60}})",
       "invalid args `drone` for command `engine_set_drone`: missing field `gain`"},
      {"engine_audition", R"({"notes": [], "target": {"program": 300}})",
       "invalid args `target` for command `engine_audition`: data did not match any variant of untagged enum "
       "AuditionTargetJson"},
      {"metronome_start", R"({"settings": {"bpm": 1, "bpm": 2}})",
       "invalid args `settings` for command `metronome_start`: duplicate field `bpm`"},
      {"engine_load", R"({"piece": {"ppq": 960, "ppq": 960}, "generation": 1})",
       "invalid args `piece` for command `engine_load`: duplicate field `ppq`"},
      {"engine_audition", R"({"notes": [], "target": {"program": 128}})", "No General-MIDI program 128"},
      // Record arguments reach their readers, which name the record expected.
      {"engine_set_click_subdivision", R"({"subdivision": null})",
       "invalid args `subdivision` for command `engine_set_click_subdivision`: invalid type: null, expected string "
       "or map"},
      {"engine_load", R"({"piece": 5, "generation": 1})",
       "invalid args `piece` for command `engine_load`: invalid type: integer `5`, expected struct LoadRequest"},
      {"metronome_update", R"({"settings": "fast"})",
       "invalid args `settings` for command `metronome_update`: invalid type: string \"fast\", expected struct "
       "MetronomeJson"},
      {"audio_choose_device", R"({"device": 5})",
       "invalid args `device` for command `audio_choose_device`: invalid type: integer `5`, expected struct "
       "DeviceJson"},
      {"audio_choose_device", R"({"device": {"id": "fake:b"}})",
       "invalid args `device` for command `audio_choose_device`: missing field `name`"},
  };
  for (const auto& c : cases) {
    Result r = call(c.command, c.body);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.error) << c.command;
  }
  // Checked once after all cases: a command pushed by any of them would still be on the ring.
  EXPECT_TRUE(queued().empty());
}

TEST_F(EngineCommands, MetronomeStartAndUpdatePackTheSameParameters) {
  const std::string body = R"({"settings": {"bpm": 10, "beats": 12, "accents": [true, false, true],
      "subdivision": "eighth", "sound": "metal-blast-beat", "skipPercent": 12, "countIn": false,
      "ramp": {"start": 200, "target": 100, "increase": 0, "every": 99}}})";
  auto start = pushed("metronome_start", body);
  auto update = pushed("metronome_update", body);
  EXPECT_EQ(start.tag, CommandTag::MetronomeStart);
  EXPECT_EQ(update.tag, CommandTag::MetronomeUpdate);
  EXPECT_GT(start.metronome_start.seed, 1u);
  const engine::MetronomeParams& p = start.metronome_start.params;
  // Packing brings settings into range: a bpm of 10 becomes 30, and a ramp's `every` of 99 becomes
  // 32.
  EXPECT_EQ(p.bpm, 30);
  EXPECT_EQ(p.sound_index, 5);
  EXPECT_EQ(p.ramp_every, 32);
  // Compares raw bytes, so any padding in the struct must match too, not only the fields.
  EXPECT_EQ(std::memcmp(&p, &update.metronome, sizeof p), 0);
}

TEST_F(EngineCommands, AFullRingRefusesTheNextCommand) {
  // Nothing takes commands from the fake output during the loop, so this many plays fill the ring
  // exactly.
  for (std::size_t i = 0; i < engine::kCommandRingSize; ++i) ASSERT_TRUE(call("engine_play").ok);
  Result r = call("engine_play");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "the engine's queue is full");
  // An audition carries an allocated request, so this covers the refusal of a command that owns
  // something, which a plain play doesn't.
  Result audition = call("engine_audition", R"({"notes": [{"key": 60, "velocity": 90, "offsetMs": 0,
      "lengthMs": 100}]})");
  EXPECT_EQ(audition.value, "the engine's queue is full");  // its request is freed (ASan checks)
  EXPECT_EQ(queued().size(), engine::kCommandRingSize);
}

TEST_F(EngineCommands, EngineLoadRunsAsATask) {
  // The one event is a note-on: 144 is 0x90, followed by channel 0, key 60 and velocity 90.
  Result r = call("engine_load", R"({"generation": 3, "piece": {"ppq": 960, "beatTicks": 960, "endTick": 960,
      "tempos": [[0, 120]], "events": [[0, 144, 0, 60, 90]], "clicks": [], "passes": []}})");
  EXPECT_TRUE(r.ok) << r.value;
  auto commands = queued();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].tag, CommandTag::LoadSong);
  // Shows that the handler raised the managed counter from 0 to the generation sent.
  EXPECT_EQ(app_.state<NewestLoad>()->loads.load(), 3u);
}

TEST(EngineCommandsWithoutOutput, AnswerNoAudioOutput) {
  App app;
  Dispatcher dispatcher(app, command_table());
  StartupHooks hooks;
  install_playback(dispatcher, hooks);
  // The slot exists but holds no audio, which is the state after a start where no output could be
  // opened.
  app.manage(std::make_shared<AudioSlot>());
  // Synchronous commands answer before handle() returns.
  auto answer_of = [&](const char* command, const char* body) {
    std::optional<platform::IpcAnswer> answer;
    platform::IpcRequest request;
    request.command = command;
    request.body = body;
    dispatcher.handle(std::move(request), [&](platform::IpcAnswer a) { answer = std::move(a); });
    return answer;
  };
  for (const char* command : {"engine_play", "metronome_stop", "audio_output", "audio_choose_device"}) {
    // `audio_choose_device` gets no device here and still reports the missing output, so an absent
    // device isn't refused as an argument.
    auto answer = answer_of(command, "{}");
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->json, "\"no audio output\"") << command;
  }
  // A malformed argument is refused before the missing output is noticed.
  auto refused = answer_of("audio_choose_device", R"({"device": [1]})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->json, R"("invalid args `device` for command `audio_choose_device`: invalid length 1, expected )"
                           R"(struct DeviceJson with 2 elements")");
}

}  // namespace
}  // namespace chordova::app::playback
