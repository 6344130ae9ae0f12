// Playback through the built program, headless, on a private PulseAudio
// daemon with null sinks at 48 and 44.1 kHz.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <csignal>
#include <sys/wait.h>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/testing/event_socket.h"
#include "app/playback/testing/playback_program.h"
#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"
#include "testing/pulse_fixture.h"
#include "testing/pulse_server.h"

namespace chordova::app::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventSocket;
using testing::PlaybackProgram;

const fs::path kBinary = fs::path(CHORDOVA_BINARY_DIR) / "bin" / "chordova";

// A one-bar piece at 120 BPM: four quarter notes on channel 0, clicks on the beats.
std::string piece(std::uint64_t end_tick = 3840) {
  json events = json::array();
  // A beat starts at each multiple of 960 below the end: 3840 gives four beats, 960 one and 38400
  // forty. The keys rise from 60 and begin again after twelve beats.
  for (int beat = 0; beat * 960 < static_cast<int>(end_tick); ++beat) {
    events.push_back({beat * 960, 0x90, 0, 60 + beat % 12, 100});
    // The note ends 60 ticks before the next beat, about 31 ms at this tempo, so neighbouring
    // notes do not overlap.
    events.push_back({beat * 960 + 900, 0x80, 0, 60 + beat % 12, 0});
  }
  json clicks = json::array();
  // The second value is true on every fourth beat, counted from the first.
  for (int beat = 0; beat * 960 < static_cast<int>(end_tick); ++beat) clicks.push_back({beat * 960, beat % 4 == 0});
  json p = {{"ppq", 960},          {"beatTicks", 960}, {"endTick", end_tick}, {"tempos", {{0, 120}}},
            {"events", events},    {"clicks", clicks}, {"passes", {0}}};
  return p.dump();
}

// The largest absolute value in the half-open range. An end past the recording is cut to its
// length, and an empty range gives 0.
float peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) p = std::max(p, std::abs(samples[i]));
  return p;
}

// Two sinks on one sound server are shared by the suite; each test gets a fresh home folder and a
// running program. Commands go through ipc_ and what the program reports comes back through
// events_, mostly as records of anchors, the engine's account of where it is and whether it plays.
// Since events arrive later than the answers to commands, the tests wait for a certain state and
// do not look just once.
class PlaybackSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With nothing chosen the program is expected on out48, so the tests record from that sink's
    // monitor.
    auto started = chordova::testing::PulseServer::start(
        {{"out48", "Desk 48", 48000, 2}, {"out44", "Desk 44", 44100, 2}});
    if (started) server_ = std::move(*started);
    else start_error_ = started.error();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no PulseAudio: " << start_error_;
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    // A fatal failure inside start_program while SetUp runs keeps the test body from running, so
    // the bodies can use the client and the socket without checking them.
    start_program();
  }

  // Also called in the middle of a test to restart the program. The home folder stays the same, so
  // what the first run saved is there for the second.
  void start_program() {
    program_.reset();
    std::string error;
    program_ = PlaybackProgram::start(kBinary, home_.path() / "home", server_->server(), &error);
    ASSERT_TRUE(program_) << error;
    ipc_ = std::make_unique<app::testing::IpcClient>(program_->base_url(), program_->token());
    // Connected before any command is sent, so a test can wait for the events its first command
    // causes.
    events_ = EventSocket::connect(program_->base_url(), program_->token(), &error);
    ASSERT_TRUE(events_) << error;
  }

  // The answer of a command that succeeds.
  json ok(const std::string& command, const std::string& body = "{}") {
    auto answer = ipc_->invoke(command, body);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  bool log_holds(const std::string& text, std::chrono::milliseconds wait = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The log is looked at before the deadline is, so even a wait of zero checks it once.
    do {
      if (program_->log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Every anchor that arrives within `span`.
  std::vector<json> anchors_for(std::chrono::milliseconds span) {
    std::vector<json> out;
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (true) {
      // The time left is worked out again for every record, so a steady flow of anchors cannot
      // stretch the span.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto record = events_->next_of("engine-anchor", left);
      if (!record) break;
      // One record can carry several anchors, so the payload is gone through as a list.
      for (auto& a : (*record)["payload"]) out.push_back(a);
    }
    return out;
  }

  // Anchors until one satisfies `done` (included), or all that came in `timeout`.
  // A stream on an idle null sink can take over a second to start.
  template <class Done>
  std::vector<json> anchors_until(Done done, std::chrono::milliseconds timeout = 6s) {
    std::vector<json> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      auto record = events_->next_of("engine-anchor", left);
      if (!record) return out;
      for (auto& a : (*record)["payload"]) {
        out.push_back(a);
        // Leaves in the middle of a record: anchors behind the matching one in the same payload
        // are dropped. On a timeout the list comes back without a match, so callers have to look
        // for it themselves.
        if (done(a)) return out;
      }
    }
  }

  static inline std::unique_ptr<chordova::testing::PulseServer> server_;
  static inline std::string start_error_;
  // Destroyed after the program, the client and the socket, which are declared below it.
  base::TestTempFolder home_;
  std::unique_ptr<PlaybackProgram> program_;
  std::unique_ptr<app::testing::IpcClient> ipc_;
  std::unique_ptr<EventSocket> events_;
};

TEST_F(PlaybackSystem, TheOutputChoiceTakesEffectAndSurvivesARestart) {
  json state = ok("audio_output");
  std::vector<std::string> ids;
  for (auto& d : state["devices"]) ids.push_back(d["id"]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:out48"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:out44"), ids.end());
  // With a fresh home nothing has been chosen, yet a device is in use: the choice and the device
  // in use are separate fields.
  EXPECT_TRUE(state["chosen"].is_null());
  EXPECT_EQ(state["inUse"]["id"], "pulse:out48");
  EXPECT_EQ(state["sampleRate"], 48000);
  EXPECT_TRUE(state["latencyMs"].is_number());
  EXPECT_FALSE(state["bufferChoices"].empty());

  json chosen = ok("audio_choose_device", R"({"device": {"id": "pulse:out44", "name": "Desk 44"}})");
  EXPECT_EQ(chosen["inUse"]["id"], "pulse:out44");
  EXPECT_EQ(chosen["sampleRate"], 44100);
  // The answer goes to the caller of the command, while this event tells every listener about the
  // same change.
  auto event = events_->next_of("audio-output", 2s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"]["sampleRate"], 44100);

  std::ifstream saved(program_->data_folder() / "audio-output.json");
  std::stringstream text;
  text << saved.rdbuf();
  // The saved file is compared to the byte, with its indentation and without a line break at the
  // end. The buffer size is written as 0 although only a device was chosen.
  EXPECT_EQ(text.str(),
            "{\n  \"device\": {\n    \"id\": \"pulse:out44\",\n    \"name\": \"Desk 44\"\n  },\n  \"bufferFrames\": 0\n}");

  // From here on the choice can only come from the saved file.
  start_program();
  json again = ok("audio_output");
  EXPECT_EQ(again["chosen"]["id"], "pulse:out44");
  EXPECT_EQ(again["inUse"]["id"], "pulse:out44");
  EXPECT_EQ(again["sampleRate"], 44100);
  EXPECT_TRUE(log_holds("audio output Desk 44 · 44100 Hz · buffer"));
}

TEST_F(PlaybackSystem, APieceCountsInThenPlaysAndIsHeard) {
  // Waits for any word on the bank, good or bad; the next line then tells whether it was loaded.
  ASSERT_TRUE(log_holds("General-MIDI bank", 20s)) << program_->log_text();
  const bool general_midi = program_->log_text().find("General-MIDI bank loaded") != std::string::npos;
  EXPECT_EQ(ok("engine_load", R"({"generation": 1, "piece": )" + piece() + "}"), nullptr);
  std::vector<json> anchors;
  // The piece is started from inside the recording, so the count-in is on it as well.
  auto samples = server_->record_while("out48.monitor", 5, 48000, 1, [&] {
    // Two beats of 250 ms after a lead of 50 ms make about 550 ms before the piece itself begins.
    EXPECT_EQ(ok("engine_play_with_count_in", R"({"atTick": 0, "beats": 2, "beatMs": 250, "leadMs": 50})"), nullptr);
    // At 500 ms of score time the first quarter note is over, so the list holds the count-in and
    // some of the piece.
    anchors = anchors_until([](const json& a) { return a["scoreMs"].get<double>() > 500.0; });
  });
  ASSERT_TRUE(samples) << samples.error();
  auto first_count_in = std::find_if(anchors.begin(), anchors.end(), [](const json& a) { return a["countInBeat"] > 0; });
  // A count-in anchor may say that it plays too, so the beat has to be 0 and the score time past
  // the start.
  auto first_playing = std::find_if(anchors.begin(), anchors.end(), [](const json& a) {
    return a["playing"] == true && a["countInBeat"] == 0 && a["scoreMs"].get<double>() > 0;
  });
  ASSERT_NE(first_count_in, anchors.end()) << "no count-in beat";
  ASSERT_NE(first_playing, anchors.end()) << "never played";
  // Both iterators belong to the same list, so their distances from its start give the order in
  // which they came.
  EXPECT_LT(first_count_in - anchors.begin(), first_playing - anchors.begin());
  EXPECT_EQ((*first_playing)["source"], "piece");
  // The time at which an anchor is heard may step back by up to 50 ms from one to the next, but
  // not further.
  for (std::size_t i = 1; i < anchors.size(); ++i)
    EXPECT_GE(anchors[i]["heardAtMs"].get<double>() + 50, anchors[i - 1]["heardAtMs"].get<double>());

  // The two count-in clicks sound in a few 100 ms windows; the notes of the
  // two-second piece fill many more.
  int sounding = 0;
  // At 48 kHz, 4800 frames are 100 ms, so five seconds make 50 windows. A piece of two seconds can
  // fill about 20 of them, which leaves room below for the demand of 10.
  for (std::size_t at = 0; at < samples->size(); at += 4800) sounding += peak(*samples, at, at + 4800) > 0.01f;
  EXPECT_GT(peak(*samples, 0, samples->size()), 0.05f) << "nothing heard";
  // Without the bank only the check above applies, that something was heard at all.
  if (general_midi) {
    EXPECT_GE(sounding, 10) << "no General MIDI notes heard";
  }
}

// A stall of the sound server on a loaded machine delays what follows it;
// a quiet drone under the notes (sounding while a muted metronome runs)
// shows every stall as a run of exact zeros, and such a take is played again.
TEST_F(PlaybackSystem, AnAuditionOnAProgramIsHeardWithEachNoteAtItsOffset) {
  ASSERT_TRUE(log_holds("General-MIDI bank loaded", 30s)) << program_->log_text();
  // One key, so every onset has the same shape; the gaps are uneven.
  const int offsets[] = {0, 400, 1100, 1500};
  json notes = json::array();
  for (int offset : offsets) {
    // Each note is over after 150 ms with no release, well before the next one; the smallest gap
    // is 400 ms.
    notes.push_back({{"key", 52}, {"velocity", 110}, {"offsetMs", offset}, {"lengthMs", 150}, {"releaseMs", 0}});
  }
  const std::string audition = json{{"notes", notes}, {"target", {{"program", 27}}}}.dump();
  ok("metronome_start", R"({"settings": {"bpm": 60, "beats": 4, "accents": [true], "subdivision": "none",
      "sound": "click", "skipPercent": 0, "countIn": false, "muted": true}})");
  ok("engine_set_drone", R"({"drone": {"note": 33, "gain": 0.1}})");
  std::vector<std::size_t> onsets;
  std::string takes;
  // Ends with the first good take; takes keeps a line on every one, for the message if all four
  // fail.
  for (int take = 0; take < 4 && onsets.empty(); ++take) {
    auto samples = server_->record_while("out48.monitor", 4, 48000, 1,
                                         [&] { EXPECT_EQ(ok("engine_audition", audition), nullptr); });
    ASSERT_TRUE(samples) << samples.error();
    // The threshold for an onset is a quarter of the loudest sample, so it does not depend on the
    // volume of the bank.
    const float loudest = peak(*samples, 0, samples->size());
    ASSERT_GT(loudest, 0.1f) << "nothing heard";
    // A stall inside a note (zeros, then loud again) adds an onset: such a
    // take counts as stalled too.
    auto found = chordova::testing::loud_onsets(*samples, 1, loudest / 4, 4800);
    // The silence before the stream starts is no stall, so counting begins at the first sample
    // that is not zero.
    const auto first = std::find_if(samples->begin(), samples->end(), [](float v) { return v != 0.0f; });
    // Ends half a second after the last onset, 24000 frames at 48 kHz, or at the end of the
    // recording. Silence after that cannot spoil the take.
    const std::size_t phrase_end = std::min(samples->size(), (found.empty() ? 0 : found.back()) + 24000);
    std::size_t zeros = 0, longest = 0;
    for (std::size_t i = static_cast<std::size_t>(first - samples->begin()); i < phrase_end; ++i) {
      // Any other value sets the run back to zero, so single zeros where the wave crosses the line
      // do not add up.
      zeros = (*samples)[i] == 0.0f ? zeros + 1 : 0;
      longest = std::max(longest, zeros);
    }
    takes += "take " + std::to_string(take) + ": " + std::to_string(found.size()) + " onsets, gaps " +
             chordova::testing::onset_spacing(found).listed + "longest silence " + std::to_string(longest) + "\n";
    // A take counts only with exactly one onset per note and no run of 64 zeros, about 1.3 ms.
    // Until then onsets stays empty, which keeps the loop going.
    if (found.size() == std::size(offsets) && longest < 64) onsets = found;
  }
  ASSERT_FALSE(onsets.empty()) << "no take held its " << std::size(offsets) << " notes without a stall\n" << takes;
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    // There are 48 frames to a millisecond, so the note at 400 ms belongs 19200 frames after the
    // first, give or take 1 ms. Measuring from the first onset leaves out the unknown time the
    // stream took to start.
    EXPECT_NEAR(static_cast<double>(onsets[i] - onsets[0]), offsets[i] * 48.0, 48.0) << "note " << i << "\n" << takes;
  }
  ok("metronome_stop");
}

// The generation number decides which piece is newer, not the order of arrival: 5 is sent last and
// is still dropped. The two pieces differ in length, one beat against forty, so the end of
// playback shows which one was kept.
TEST_F(PlaybackSystem, OnlyTheNewerOfTwoLoadsPlays) {
  EXPECT_EQ(ok("engine_load", R"({"generation": 10, "piece": )" + piece(960) + "}"), nullptr);
  EXPECT_EQ(ok("engine_load", R"({"generation": 5, "piece": )" + piece(38400) + "}"), nullptr);
  EXPECT_TRUE(log_holds("piece 5 dropped, a newer one was sent"));
  EXPECT_EQ(program_->log_text().find("piece 10 dropped"), std::string::npos);
  ok("engine_play");
  // The dropped piece would run for 20 seconds, past the 6 seconds waited here, so an end in that
  // time can only be the short piece's.
  std::vector<json> anchors = anchors_until([](const json& a) { return a["ended"] == true; });
  auto ended = std::find_if(anchors.begin(), anchors.end(), [](const json& a) { return a["ended"] == true; });
  ASSERT_NE(ended, anchors.end()) << "the one-beat piece never ended";
  // One beat at 120 BPM ends at 500 ms.
  EXPECT_LT((*ended)["scoreMs"].get<double>(), 1000.0);
}

TEST_F(PlaybackSystem, LosingThePlayingSinkPausesAndItsReturnMovesBack) {
  chordova::testing::NullSink usb{"usb", "USB Box", 48000, 2};
  auto module = server_->add_null_sink(usb);
  ASSERT_TRUE(module) << module.error();
  // Takes the announcement of the new sink off the socket and makes sure the program knows the
  // device before it is chosen.
  ASSERT_TRUE(events_->next_of("audio-output", 10s)) << "the new sink was not announced";
  json chosen = ok("audio_choose_device", R"({"device": {"id": "pulse:usb", "name": "USB Box"}})");
  ASSERT_EQ(chosen["inUse"]["id"], "pulse:usb");
  ok("metronome_start", R"({"settings": {"bpm": 240, "beats": 4, "accents": [true], "subdivision": "none",
      "sound": "click", "skipPercent": 0, "countIn": false}})");
  // The device must be lost while it is really playing, so the first playing anchor is awaited
  // before the sink goes.
  std::vector<json> running = anchors_until([](const json& a) { return a["playing"] == true; });
  ASSERT_TRUE(std::any_of(running.begin(), running.end(), [](const json& a) { return a["playing"] == true; }))
      << running.size() << " anchors; last " << (running.empty() ? json() : running.back()).dump() << "\n"
      << program_->log_text();

  ASSERT_TRUE(server_->unload_module(*module));
  // Anchors arrive in the order the engine made them, but the notice comes
  // from another thread and may pass anchors made before the pause: so the
  // anchors are judged from the pause's own record (the first that does not
  // play) on, and everything after it must be still.
  std::vector<json> notices;
  std::vector<json> after_pause;
  bool paused = false;
  const auto take = [&](const json& record) {
    if (record["event"] == "audio-notice") notices.push_back(record["payload"]);
    if (record["event"] != "engine-anchor") return;
    for (const auto& a : record["payload"]) {
      // The first anchor that does not play only sets the flag; those after it, even in the same
      // record, are collected.
      if (paused) after_pause.push_back(a);
      else paused = a["playing"] == false;
    }
  };
  const auto until = [](std::chrono::steady_clock::time_point deadline) {
    // Cut off at zero, so a deadline already past asks for no wait and not for a negative one.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
  };
  const auto lost_by = std::chrono::steady_clock::now() + 10s;
  // The notice and the pause may come in either order, so the loop runs until both are there or
  // ten seconds are over.
  while (notices.empty() || !paused) {
    auto record = events_->next(until(lost_by));
    if (!record) break;
    take(*record);
  }
  ASSERT_EQ(notices.size(), 1u) << "the loss was not announced";
  EXPECT_EQ(notices[0], json::parse(R"({"kind": "deviceLost", "device": "USB Box"})"));
  ASSERT_TRUE(paused) << "the metronome was not paused";
  // Long enough for a metronome at 240 BPM to show a beat had it gone on.
  const auto settled = std::chrono::steady_clock::now() + 700ms;
  while (auto record = events_->next(until(settled))) take(*record);
  // At 240 BPM a beat lasts 250 ms, so the 700 ms just waited would have shown at least two more.
  EXPECT_EQ(notices.size(), 1u) << "one notice per lost device";
  EXPECT_FALSE(std::any_of(after_pause.begin(), after_pause.end(), [](const json& a) { return a["playing"] == true; }))
      << "the metronome went on after the device was lost";
  json fallback = ok("audio_output");
  // The choice is not given up when its device goes: the output falls back to out48, and the
  // chosen sink is kept as missing so that its return can be recognised.
  EXPECT_EQ(fallback["inUse"]["id"], "pulse:out48");
  EXPECT_EQ(fallback["missing"]["id"], "pulse:usb");
  EXPECT_TRUE(log_holds("audio output lost: USB Box"));

  // The same sink name gives the same device id, by which the program finds its choice again.
  module = server_->add_null_sink(usb);
  ASSERT_TRUE(module) << module.error();
  bool back = false;
  // Events about the loss or the fallback may still come first, so up to five are looked at before
  // giving up.
  for (int i = 0; i < 5 && !back; ++i) {
    auto event = events_->next_of("audio-output", 2s);
    back = event && (*event)["payload"]["inUse"]["id"] == "pulse:usb";
  }
  EXPECT_TRUE(back) << "the output did not return to the chosen sink";
  EXPECT_TRUE(log_holds("audio output moved to USB Box"));
  (void)server_->unload_module(*module);
}

TEST_F(PlaybackSystem, TheMetronomeStartsUpdatesAndStopsWithItsClamps) {
  // Left without its closing brace on purpose: each request adds its own tempo, and the two braces
  // after it close the settings and the body.
  const std::string settings = R"({"beats": 4, "accents": [true], "subdivision": "none", "sound": "click",
      "skipPercent": 0, "countIn": false)";
  ok("metronome_start", R"({"settings": )" + settings + R"(, "bpm": 500}})");
  // The clamp is seen from the outside, in the tempo the engine reports, not in the answer to the
  // command.
  auto fast = anchors_until([](const json& a) { return a["bpm"] == 300.0; });
  ASSERT_TRUE(std::any_of(fast.begin(), fast.end(), [](const json& a) {
    return a["source"] == "metronome" && a["playing"] == true && a["bpm"] == 300.0;
  })) << "bpm 500 is clamped to 300";
  ok("metronome_update", R"({"settings": )" + settings + R"(, "bpm": 10}})");
  auto slow = anchors_until([](const json& a) { return a["bpm"] == 30.0; });
  ASSERT_TRUE(std::any_of(slow.begin(), slow.end(), [](const json& a) { return a["bpm"] == 30.0; }))
      << "bpm 10 is clamped to 30";
  ok("metronome_stop");
  // Anchors made before the stop may still be on their way: judged from the
  // stop's own record (the first that does not play) on.
  auto stopping = anchors_until([](const json& a) { return a["playing"] == false; });
  // The list also comes back when time runs out, so its last anchor has to be checked before
  // silence is judged from it.
  ASSERT_TRUE(!stopping.empty() && stopping.back()["playing"] == false) << "no record of the stop";
  auto stopped = anchors_for(500ms);
  EXPECT_FALSE(std::any_of(stopped.begin(), stopped.end(), [](const json& a) { return a["playing"] == true; }));
  // A whole number outside the range is clamped, but a fraction is refused outright and not
  // rounded.
  auto refused = ipc_->invoke("metronome_start", R"({"settings": )" + settings + R"(, "bpm": 1.5}})");
  EXPECT_EQ(refused.status, 400);
}

TEST_F(PlaybackSystem, SoundReturnsWhenTheSoundServerRestarts) {
  const std::string start = R"({"settings": {"bpm": 240, "beats": 4, "accents": [true], "subdivision": "none",
      "sound": "click", "skipPercent": 0, "countIn": false}})";
  const auto playing = [](const json& a) { return a["playing"] == true; };
  ok("metronome_start", start);
  auto before = anchors_until(playing);
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), playing)) << program_->log_text();

  // The server is the one shared by the suite. It is brought back on the same object, so later
  // tests find it running.
  server_->kill();
  auto restarted = server_->restart();
  ASSERT_TRUE(restarted) << restarted.error();

  // Events still queued from before the loss do not count: the output has to go first.
  bool gone = false, back = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!back) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto event = events_->next_of("audio-output", left);
    if (!event) break;
    const json& in_use = (*event)["payload"]["inUse"];
    // Once an event without a device in use has been seen, this stays true. An out48 event counts
    // as the return only after that, because one from before the loss looks just the same.
    gone = gone || !in_use.is_object();
    back = gone && in_use.is_object() && in_use["id"] == "pulse:out48";
  }
  ASSERT_TRUE(gone) << "the loss of the sound server was not announced\n" << program_->log_text();
  ASSERT_TRUE(back) << "no device in use after the sound server came back\n" << program_->log_text();
  EXPECT_EQ(ok("audio_output")["inUse"]["id"], "pulse:out48");

  // Started again by command: the test asks that sound is possible after the return, not that the
  // old beat goes on by itself.
  ok("metronome_start", start);
  auto after = anchors_until(playing);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), playing))
      << "no sound after the sound server came back\n" << program_->log_text();
}

// As at the end of a desktop session: the program and the sound server are
// told to end at the same moment while the metronome plays, in either order.
// The crash this guards against came in most rounds.
TEST_F(PlaybackSystem, EndingTogetherWithTheSoundServerIsClean) {
  const std::string start = R"({"settings": {"bpm": 240, "beats": 4, "accents": [true], "subdivision": "none",
      "sound": "click", "skipPercent": 0, "countIn": false}})";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round has a sound server of its own, since it is told to end here and the shared one
    // has to live on.
    auto own = chordova::testing::PulseServer::start({{"session", "Session", 48000, 2}});
    ASSERT_TRUE(own) << own.error();
    std::string error;
    // A home folder apart from the fixture's program, which goes on running beside this one.
    auto program = PlaybackProgram::start(kBinary, home_.path() / "session", (*own)->server(), &error);
    ASSERT_TRUE(program) << error;
    app::testing::IpcClient ipc(program->base_url(), program->token());
    auto events = EventSocket::connect(program->base_url(), program->token(), &error);
    ASSERT_TRUE(events) << error;
    ASSERT_EQ(ipc.invoke("metronome_start", start).status, 200);
    bool playing = false;
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    // The signals are to arrive while a stream is open and sounding, so the round waits for an
    // anchor that plays.
    while (!playing) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto record = events->next_of("engine-anchor", left);
      if (!record) break;
      for (auto& a : (*record)["payload"]) playing = playing || a["playing"] == true;
    }
    ASSERT_TRUE(playing) << program->log_text();

    // Even rounds signal the program first and odd ones the server, three of each. Both process
    // ids are read beforehand, so nothing comes between the two signals.
    const pid_t first = round % 2 == 0 ? program->pid() : (*own)->pid();
    const pid_t second = round % 2 == 0 ? (*own)->pid() : program->pid();
    ::kill(first, SIGTERM);
    ::kill(second, SIGTERM);
    // Empty when the program did not end in time, which is why it is tested before the status is
    // taken apart.
    const std::optional<int> status = program->wait_for_exit();
    // The exit code means something only after a normal exit, so that is asked first. Death by a
    // signal and a code other than 0 both fail, and the message tells them apart.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (!status                ? std::string("did not end in time")
            : WIFSIGNALED(*status) ? std::string("killed by ") + strsignal(WTERMSIG(*status))
                                   : "exit status " + std::to_string(WEXITSTATUS(*status)))
        << "\n" << program->log_text();
    (*own)->stop();
  }
}

}  // namespace
}  // namespace chordova::app::playback
