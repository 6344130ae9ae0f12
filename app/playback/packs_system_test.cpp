// Sound packs through the built program, headless, on a private PulseAudio
// daemon with a 44.1 kHz sink, in a temporary HOME with a "Sound Packs"
// folder: the index, the grooves' kit, pack instruments in pieces and
// auditions, the caches, overlapping requests and refused arguments.
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/testing/event_socket.h"
#include "app/playback/testing/playback_program.h"
#include "app/playback/testing/test_packs.h"
#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"
#include "engine/built_in_samples.h"
#include "packs/decode.h"
#include "testing/pulse_fixture.h"
#include "testing/pulse_server.h"

namespace chordova::app::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventSocket;
using testing::PlaybackProgram;

// The program is run from the build folder, and the shipped packs are taken from the share folder
// beside its bin folder, so both have to be built before these tests.
const fs::path kBinary = fs::path(CHORDOVA_BINARY_DIR) / "bin" / "chordova";
const fs::path kShipped = fs::path(CHORDOVA_BINARY_DIR) / "share" / "chordova" / "packs";
// The sink, the recordings and the conversion from frames to milliseconds all use this rate, so a
// frame number in a recording can be turned into time directly.
constexpr std::uint32_t kRate = 44100;

// One sound server serves the whole suite, while every test has its own home folder. SetUp does
// not start the program: a test first writes the packs it needs or picks another server address,
// then calls start. From there on, ok sends commands that must succeed and call those that may be
// refused. A test that records sound calls wait_for_loaders first.
class PackSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = chordova::testing::PulseServer::start({{"out44", "Desk 44", kRate, 2}});
    // A server that cannot start is only remembered here, so that SetUp can skip each test with
    // the reason and not fail it.
    if (started) server_ = std::move(*started);
    else start_error_ = started.error();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no PulseAudio: " << start_error_;
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    ASSERT_TRUE(fs::exists(kShipped / "drums" / "pack.json")) << "the shipped packs are not built";
    fs::create_directories(user_packs());
  }

  fs::path home() const { return home_.path() / "home"; }
  fs::path user_packs() const { return home() / ".local/share/com.kelvory.chordova.desktop/Sound Packs"; }

  void start(const std::string& pulse_server) {
    // The running program is let go before the next one starts on the same home folder.
    program_.reset();
    std::string error;
    program_ = PlaybackProgram::start(kBinary, home(), pulse_server, &error);
    ASSERT_TRUE(program_) << error;
    // Address and token belong to this one run of the program, so the client is made anew with it.
    ipc_ = std::make_unique<app::testing::IpcClient>(program_->base_url(), program_->token());
  }
  void start() { start(server_->server()); }

  app::testing::HttpAnswer call(const std::string& command, const std::string& body = "{}") {
    return ipc_->invoke(command, body);
  }
  json ok(const std::string& command, const std::string& body = "{}") {
    auto answer = call(command, body);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value. The failed
    // status above is then reported and the test goes on to its own checks.
    return json::parse(answer.body, nullptr, false);
  }
  bool log_holds(const std::string& text, std::chrono::milliseconds wait = 20s) {
    return chordova::testing::eventually(
        [&] { return program_->log_text().find(text) != std::string::npos; }, wait);
  }
  // The kit and the General MIDI bank have settled, so recordings hold only
  // what the test plays and requests do not wait for the bank.
  void wait_for_loaders() {
    ASSERT_TRUE(log_holds("drum kit loaded for the drum beats")) << program_->log_text();
    // The text stops before the outcome, so a line saying that the bank could not be loaded also
    // ends the wait.
    ASSERT_TRUE(log_holds("General-MIDI bank")) << program_->log_text();
  }

  std::vector<float> record_while(double seconds, const std::function<void()>& play) {
    auto samples = server_->record_while("out44.monitor", seconds, kRate, 1, play);
    // The message is evaluated only when the check fails, so error() is not asked of a good
    // result. The caller then gets an empty recording, in which no onsets are found.
    EXPECT_TRUE(samples) << samples.error();
    return samples ? *samples : std::vector<float>{};
  }

  static inline std::unique_ptr<chordova::testing::PulseServer> server_;
  static inline std::string start_error_;
  // Declared before the program and the client, so it is destroyed after them and the folder
  // outlives the program that uses it.
  base::TestTempFolder home_;
  std::unique_ptr<PlaybackProgram> program_;
  std::unique_ptr<app::testing::IpcClient> ipc_;
};

std::vector<std::string> field_of(const json& list, const char* key) {
  std::vector<std::string> out;
  // A broken pack has a null id; it becomes the text null so that a whole column can be compared
  // as strings.
  for (const auto& p : list) out.push_back(p[key].is_null() ? "null" : p[key].get<std::string>());
  return out;
}

TEST_F(PackSystem, TheIndexListsShippedPacksThenTheUsersWithTheirTexts) {
  testing::write_test_pack(user_packs() / "mine", "mine");
  fs::create_directories(user_packs() / "empty");
  // Takes the id of a shipped pack. Shipped packs are listed first, so the user's copy is the
  // broken one and the shipped drums stay usable.
  testing::write_test_pack(user_packs() / "copy", "chordova-drums");
  start();
  json index = ok("packs_index");
  // The user's packs were written in the order mine, empty, copy but are listed by folder name,
  // after all the shipped ones.
  EXPECT_EQ(field_of(index, "folder"), (std::vector<std::string>{"bass", "drums", "guitar", "copy", "empty", "mine"}));
  EXPECT_EQ(field_of(index, "id"),
            (std::vector<std::string>{"chordova-bass", "chordova-drums", "chordova-guitar", "null", "null", "mine"}));
  EXPECT_EQ(index[3]["broken"], "Another pack has the id \"chordova-drums\"");
  EXPECT_EQ(index[4]["broken"], "No pack.json");
  EXPECT_EQ(index[4]["name"], "empty");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(index[i]["shipped"], true);
    EXPECT_TRUE(index[i]["broken"].is_null()) << index[i].dump();
    EXPECT_FALSE(index[i]["credits"].empty());
  }
  EXPECT_EQ(index[2]["instruments"][0]["uses"], json({"clean", "crunch", "high_gain"}));
  EXPECT_EQ(field_of(index[2]["tones"], "id"), (std::vector<std::string>{"clean", "crunch", "high_gain"}));
  EXPECT_EQ(index[5]["shipped"], false);

  testing::write_test_pack(user_packs() / "later", "later");
  // The six from before and the new one, without a restart of the program.
  EXPECT_EQ(ok("packs_index").size(), 7u);
}

// The best normalised correlation of `window` with the start of any of `hits`.
double best_match(std::span<const float> window, const std::vector<std::vector<float>>& hits) {
  double best = 0;
  for (const auto& hit : hits) {
    // At most 2048 frames are compared, about 46 ms at 44.1 kHz. That covers the attack, where
    // hits differ most clearly, and a shorter sample is compared over its own length.
    const std::size_t n = std::min<std::size_t>(hit.size(), 2048);
    // The window begins 128 frames before the measured onset, so lags 0 to 255 try starts from 128
    // frames before it to 127 after it.
    for (std::size_t lag = 0; lag + n <= window.size() && lag < 256; ++lag) {
      double dot = 0, a = 0, b = 0;
      for (std::size_t i = 0; i < n; ++i) {
        dot += window[lag + i] * hit[i];
        a += window[lag + i] * window[lag + i];
        b += hit[i] * hit[i];
      }
      // Dividing by the energy of both sides takes the loudness out: a window that is the hit at
      // half level gives 0.5 / sqrt(0.25), which is 1. The absolute value accepts an inverted
      // signal too, and silence is left out because it would divide by zero.
      if (a > 0 && b > 0) best = std::max(best, std::abs(dot) / std::sqrt(a * b));
    }
  }
  return best;
}

std::vector<std::vector<float>> kit_hits() {
  std::vector<std::vector<float>> hits;
  for (const char* name : {"drum_heavy_kick", "drum_snare_hard", "drum_snare_soft", "drum_cymbal_closed",
                           "drum_cymbal_open", "drum_cymbal_soft"}) {
    auto bytes = packs::read_pack_sample_file(kShipped / "drums", "samples", std::string(name) + ".flac");
    // A sample that cannot be read or decoded is left out here; the test itself checks that some
    // remain.
    if (!bytes) continue;
    auto decoded = packs::decode_sample(std::string(name) + ".flac", *bytes);
    if (decoded) hits.push_back(std::move(decoded->frames));
  }
  return hits;
}

TEST_F(PackSystem, TheGroovesPlayOnTheShippedKit) {
  start();
  // Without this the groove could begin before the kit has reached the engine and be heard on the
  // built-in drums.
  wait_for_loaders();
  EXPECT_EQ(ok("beats_kit_pack"), "chordova-drums");
  auto samples = record_while(3.0, [&] {
    ok("metronome_start", R"({"settings": {"bpm": 110, "beats": 4, "accents": [true], "subdivision": "none",
        "sound": "rock-straight-eighths", "skipPercent": 0, "countIn": false}})");
  });
  ok("metronome_stop");
  const auto onsets = chordova::testing::loud_onsets(samples, 1, 0.02f, 2000);
  ASSERT_GE(onsets.size(), 3u) << "no groove heard";
  std::vector<std::vector<float>> built_in;
  for (const auto& s : engine::decode_built_in_samples()) built_in.push_back(s.frames);
  // Relies on the clicks being the first two of the built-in samples. If that order changed, drum
  // sounds would be dropped and clicks compared in their place.
  built_in.erase(built_in.begin(), built_in.begin() + 2);  // the clicks
  const auto kit = kit_hits();
  ASSERT_FALSE(kit.empty());
  int kit_wins = 0, judged = 0;
  for (std::size_t at : onsets) {
    // The positions are unsigned, so an onset in the first 128 frames must not be moved back below
    // zero; one at frame 100 starts at 0.
    const std::size_t from = at > 128 ? at - 128 : 0;
    // The onsets are in rising order, so once one is too near the end for a full window, the later
    // ones are as well.
    if (from + 2048 + 256 > samples.size()) break;
    std::span<const float> window(samples.data() + from, 2048 + 256);
    const double k = best_match(window, kit), b = best_match(window, built_in);
    ++judged;
    kit_wins += k > b;
  }
  ASSERT_GT(judged, 0);
  // More than three quarters must match the kit better, since hits sounding together can mislead a
  // single comparison. Of 8 judged hits, 6 give 24 against 24 and fail, while 7 give 28 and pass.
  EXPECT_GT(kit_wins * 4, judged * 3) << kit_wins << " of " << judged << " hits sound like the kit";
}

TEST_F(PackSystem, WithoutASoundServerTheKitAndThePreparationSayNoAudioOutput) {
  start("unix:" + (home_.path() / "no-such-socket").string());
  EXPECT_TRUE(log_holds("the drum beats play on the built-in drums, without their kit: no audio output"))
      << program_->log_text();
  // Null is also the answer while the kit is still loading, so the log line is awaited first; only
  // then does null mean that the attempt has failed.
  EXPECT_EQ(ok("beats_kit_pack"), nullptr);
  auto answer = call("packs_prepare", R"({"slots": [{"pack": "chordova-guitar", "instrument": "electric"}]})");
  // The answer is itself a JSON string, hence the quotes inside the raw text.
  EXPECT_EQ(answer.body, R"("no audio output")");
}

// Whether, from the first onset on, each next one is heard its gap after the
// one before. An under-run on a loaded machine delays what follows by its
// length, so each is looked for within 150 ms of its place.
bool heard_in_turn(const std::vector<std::size_t>& onsets, const std::vector<double>& gaps_ms) {
  // Every gap is counted from where the onset before it was really heard, so a delay does not add
  // up. With gaps of 1000 and 1000, a second onset at 1100 ms moves the search for the third to
  // 2100 ms. Onsets that fit no gap are passed over, and no onset at all is a failure.
  if (onsets.empty()) return false;
  double previous = 1000.0 * static_cast<double>(onsets[0]) / kRate;
  for (double gap : gaps_ms) {
    const auto next = std::find_if(onsets.begin(), onsets.end(), [&](std::size_t frame) {
      const double ms = 1000.0 * static_cast<double>(frame) / kRate;
      return ms > previous && std::abs(ms - (previous + gap)) <= 150.0;
    });
    if (next == onsets.end()) return false;
    previous = 1000.0 * static_cast<double>(*next) / kRate;
  }
  return true;
}

// Three short plucks a second apart on channel 0, which plays slot 0.
std::string plucked_piece() {
  // At 480 ticks to the quarter and 120 BPM a quarter lasts 500 ms, so 960 ticks put the plucks
  // 1000 ms apart and each lasts 240 ticks, 250 ms. The keys are 52, 57 and 62.
  json plucks = json::array();
  for (int i = 0; i < 3; ++i) {
    plucks.push_back({{"tick", i * 960}, {"endTick", i * 960 + 240}, {"channel", 0}, {"string", 1},
                      {"key", 52 + 5 * i}, {"velocity", 100}, {"technique", 0}, {"stroke", 0}, {"cue", "start"},
                      {"gain", 1.0}, {"letRing", false}});
  }
  // In this JSON library a braced list of pairs that begin with a string becomes an object, while
  // pairs of numbers, as in the tempos, stay arrays.
  json p = {{"ppq", 480},       {"beatTicks", 480},   {"endTick", 2880}, {"tempos", {{0, 120}}}, {"events", json::array()},
            {"clicks", json::array()}, {"passes", {0}}, {"plucks", plucks}, {"sampled", {{0, 0}}}};
  return p.dump();
}

TEST_F(PackSystem, TheShippedGuitarPlaysPlucksAndAuditions) {
  start();
  wait_for_loaders();
  json answer = ok("packs_prepare", R"({"slots": [{"pack": "chordova-guitar", "instrument": "electric"}],
      "tones": [{"channel": 0, "pack": "chordova-guitar", "tone": "high_gain"}], "owner": "tab"})");
  // The answer has one entry for each slot asked for: null when it loaded, otherwise the reason as
  // text.
  EXPECT_EQ(answer, json::array({nullptr}));
  EXPECT_TRUE(log_holds("1 instruments loaded, tones on channels [")) << program_->log_text();

  ok("engine_load", R"({"generation": 1, "piece": )" + plucked_piece() + "}");
  // The piece lasts three seconds; the fourth leaves room for the stream to start.
  auto piece = record_while(4.0, [&] { ok("engine_play"); });
  auto heard = chordova::testing::loud_onsets(piece, 1, 0.02f, 4000);
  EXPECT_TRUE(heard_in_turn(heard, {1000, 1000})) << "plucks at " << ::testing::PrintToString(heard);
  // Ends the piece before the next recording, so that none of its plucks can be taken for a note
  // of the audition.
  ok("engine_stop", R"({"toTick": 0})");

  auto audition = record_while(3.0, [&] {
    ok("engine_audition", R"({"notes": [{"key": 64, "velocity": 110, "offsetMs": 0, "lengthMs": 250},
        {"key": 67, "velocity": 110, "offsetMs": 700, "lengthMs": 250},
        {"key": 71, "velocity": 110, "offsetMs": 1400, "lengthMs": 250}], "target": {"slot": 0}})");
  });
  auto onsets = chordova::testing::loud_onsets(audition, 1, 0.02f, 4000);
  EXPECT_TRUE(heard_in_turn(onsets, {700, 700})) << "notes at " << ::testing::PrintToString(onsets);
}

// The sample is replaced with bytes that cannot be decoded. As long as its size and time are the
// same the request succeeds, which is only possible from the cache; once the time moves, the file
// is read and the fault shows.
TEST_F(PackSystem, CachedSamplesAreReadAgainOnlyWhenTheirTimeChanges) {
  testing::write_test_pack(user_packs() / "mine", "mine");
  start();
  wait_for_loaders();
  const std::string request = R"({"slots": [["mine", "lead"]]})";
  EXPECT_EQ(ok("packs_prepare", request), json::array({nullptr}));

  const fs::path sample = user_packs() / "mine" / "s" / "lead.wav";
  struct stat before {};
  ASSERT_EQ(::stat(sample.c_str(), &before), 0);
  packs::testing::write_file(sample, std::string(static_cast<std::size_t>(before.st_size), 'x'));
  // Access and modification time are put back with their nanoseconds, since a difference below a
  // second would also be a change.
  const struct timespec same[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), same, 0), 0);
  EXPECT_EQ(ok("packs_prepare", request), json::array({nullptr}));

  // Ten seconds on from the old time and not the present moment, so the change does not depend on
  // how fast the test runs.
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), later, 0), 0);
  // A slot that fails does not fail the command: the status is still 200 and the reason stands in
  // that slot's place.
  json refused = ok("packs_prepare", request);
  ASSERT_TRUE(refused[0].is_string()) << refused.dump();
  EXPECT_NE(refused[0].get<std::string>().find("lead.wav"), std::string::npos) << refused.dump();
  EXPECT_TRUE(log_holds("instrument mine › lead not loaded: ")) << program_->log_text();
}

TEST_F(PackSystem, AnOverlappedRequestIsSuperseded) {
  start();
  wait_for_loaders();
  testing::write_test_pack(user_packs() / "small", "small");
  // One request loads a large instrument cold (a fresh copy of the guitar
  // each try, so nothing comes from the caches), another a small one. Whichever
  // of the two began later is never superseded; the earlier one either
  // finished first or gets the text. The large one is sent first, but on a
  // loaded machine the small one may reach the program first: either counts.
  const std::string text = R"("Another tab's sounds are being loaded")";
  bool superseded = false;
  for (int attempt = 0; attempt < 4 && !superseded; ++attempt) {
    const std::string copy = "guitar" + std::to_string(attempt);
    fs::copy(kShipped / "guitar", user_packs() / copy, fs::copy_options::recursive);
    std::string manifest;
    {
      // The braces close the file before it is written again below.
      std::ifstream in(user_packs() / copy / "pack.json");
      manifest.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = manifest.find("chordova-guitar");
    // The copy needs an id of its own, or it would be listed as broken beside the shipped guitar.
    // Only the first place where the id stands in the manifest is changed, and a manifest without
    // it would make replace throw.
    manifest.replace(at, std::string("chordova-guitar").size(), copy);
    packs::testing::write_file(user_packs() / copy / "pack.json", manifest);

    // The second thread has its own client. It is declared before the future, whose destructor
    // waits for the thread, so the client outlives the call.
    app::testing::IpcClient other(program_->base_url(), program_->token());
    auto large_call = std::async(std::launch::async, [&] {
      return other.invoke("packs_prepare", R"({"slots": [[")" + copy +
                                               R"(", "electric"], ["chordova-bass", "bass"]], "owner": "tab"})");
    });
    std::this_thread::sleep_for(5ms);  // a head start for the large one, not a promise
    // The owner differs from that of the large request, so this also shows that a request of one
    // owner can supersede another's.
    const auto small = call("packs_prepare", R"({"slots": [["small", "lead"]], "owner": "reference"})");
    const auto large = large_call.get();
    EXPECT_FALSE(large.body == text && small.body == text) << "both were superseded";
    // Being superseded is the only failure allowed to either request; any other text is an error.
    for (const auto* answer : {&large, &small}) {
      if (answer->status != 200) EXPECT_EQ(answer->body, text);
    }
    if (small.status == 200) EXPECT_EQ(json::parse(small.body), json::array({nullptr}));
    superseded = large.body == text || small.body == text;
  }
  EXPECT_TRUE(superseded) << "the two requests never overlapped";
}

TEST_F(PackSystem, RefusedArgumentsNameTheirFault) {
  start();
  struct Case {
    const char* body;
    const char* answer;
  };
  // The texts are compared whole, so the wording of each refusal is part of what the interface can
  // rely on. 256 is the first number past the range of a u8, and the owner Tab differs from a
  // valid one only in its capital.
  const Case cases[] = {
      {R"({"slots": {"pack": "a"}})",
       R"("invalid args `slots` for command `packs_prepare`: invalid type: map, expected a sequence")"},
      {R"({})", R"("command packs_prepare missing required key slots")"},
      {R"({"slots": [{"pack": "a", "pack": "b", "instrument": "i"}]})",
       R"("invalid args `slots` for command `packs_prepare`: duplicate field `pack`")"},
      {R"({"slots": [["a", "b", "c"]]})",
       R"("invalid args `slots` for command `packs_prepare`: invalid length 3, expected fewer elements in array")"},
      {R"({"slots": [], "tones": [{"channel": 256, "pack": "a", "tone": "t"}]})",
       R"("invalid args `tones` for command `packs_prepare`: invalid value: integer `256`, expected u8")"},
      {R"({"slots": [], "owner": "Tab"})",
       R"("invalid args `owner` for command `packs_prepare`: unknown variant `Tab`, expected one of `tab`, `reference`")"},
  };
  for (const Case& c : cases) {
    auto answer = call("packs_prepare", c.body);
    EXPECT_NE(answer.status, 200) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
}

}  // namespace
}  // namespace chordova::app::playback
