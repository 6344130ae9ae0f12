/*
 * Follows a piece from its JSON to the engine's command ring: strict reading, conversion of
 * channel events, and a send that is dropped once a newer generation is known. Reader and
 * converter are checked on their own, mostly as tables with exact error texts. The LoadPiece tests
 * run the whole chain on a fake output, where all loads of one test share a generation counter.
 * Counting the queued songs also drains the ring, so a count covers only the loads since the one
 * before it.
 */
#include "app/playback/engine_load.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"
#include "engine/song.h"

namespace chordova::app::playback {
namespace {

using testing::make_fake_audio;
using testing::take_commands;

// A one-bar piece with the given events list.
Json piece(const std::string& events = "[[0, 144, 0, 60, 100], [960, 128, 0, 60, 0]]",
           const std::string& tempos = "[[0, 120]]") {
  // Both arguments are spliced in as raw JSON text, so a case can pass elements of the wrong shape
  // or type. The bar is 3840 ticks, four beats of 960.
  return Json::parse(R"({"ppq": 960, "beatTicks": 960, "endTick": 3840, "tempos": )" + tempos +
                     R"(, "events": )" + events + R"(, "clicks": [[0, true], [960, false]], "passes": [0]})");
}

// Only for pieces that must be readable. A refusal is recorded with EXPECT, since ASSERT cannot be
// used in a function that returns a value, and the caller goes on with an empty request.
LoadRequest request(const Json& value) {
  auto r = read_load_request(value);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(*r) : LoadRequest{};
}

// Data holds data1 in the low byte and data2 in the high one: 60 and 100 give 60 + 100 * 256 =
// 25660. Note off and program change leave data2 out, and pitch bend uses the full width for
// data1, so 16383 passes there while 256 is refused for a note.
TEST(ConvertEvents, MapsStatusBytesAndRefusesTheRest) {
  struct Case {
    const char* name;
    ChannelEvent in;
    int kind;             // -1: refused
    std::uint16_t data;
    const char* error;
  } cases[] = {
      {"note on", {5, 0x90, 2, 60, 100}, 0, 60 | 100 << 8, ""},
      {"note on without velocity is off", {5, 0x90, 2, 60, 0}, 1, 60, ""},
      {"note off", {5, 0x80, 2, 60, 64}, 1, 60, ""},
      {"control change", {5, 0xB0, 2, 7, 90}, 2, 7 | 90 << 8, ""},
      {"program change", {5, 0xC0, 2, 30, 9}, 3, 30, ""},
      {"pitch bend keeps data1 whole", {5, 0xE0, 2, 16383, 0}, 4, 16383, ""},
      {"channel bits set", {5, 0x91, 2, 60, 100}, -1, 0, "unknown MIDI status 0x91"},
      {"aftertouch", {5, 0xA0, 2, 60, 100}, -1, 0, "unknown MIDI status 0xa0"},
      {"below 0x80", {5, 0x05, 2, 60, 100}, -1, 0, "unknown MIDI status 0x5"},
      {"data1 above a byte", {5, 0x90, 2, 256, 100}, -1, 0, "data byte 256 out of range"},
  };
  for (const auto& c : cases) {
    auto r = convert_events({c.in});
    if (c.kind < 0) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ((*r)[0].kind, c.kind) << c.name;
    EXPECT_EQ((*r)[0].data, c.data) << c.name;
    EXPECT_EQ((*r)[0].tick, 5u) << c.name;
    EXPECT_EQ((*r)[0].channel, 2) << c.name;
  }
}

// These refusals come from the reader, before any conversion. 70000 does not fit 16 bits and stops
// here, whereas a note's data1 of 256 would be read and refused only by convert_events.
TEST(LoadRequestReader, RefusesMalformedPieces) {
  struct Case {
    const char* name;
    Json value;
    std::string error;
  } cases[] = {
      {"fraction for a tick", piece("[[0.5, 144, 0, 60, 100]]"), "invalid type: floating point `0.5`, expected u64"},
      {"event of four values", piece("[[0, 144, 0, 60]]"), "invalid length 4, expected a tuple of size 5"},
      {"event as an object", piece(R"([{"tick": 0}])"), "invalid type: map, expected a tuple of size 5"},
      {"data1 past 16 bits", piece("[[0, 224, 0, 70000, 0]]"), "invalid value: integer `70000`, expected u16"},
      {"without passes", Json::parse(R"({"ppq": 960, "beatTicks": 960, "endTick": 0, "tempos": [],
                                         "events": [], "clicks": []})"),
       "missing field `passes`"},
      {"not a record", Json("piece"), "invalid type: string \"piece\", expected struct LoadRequest"},
  };
  for (const auto& c : cases) {
    auto r = read_load_request(c.value);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// A pluck is either an object or a row of values in field order. The row here stops after letRing
// and the object leaves out vibrato, so trailing or optional fields may be absent. A cue is
// likewise a bare name or an object with a single null member.
TEST(LoadRequestReader, ReadsPlucksInBothForms) {
  Json value = piece("[]");
  value["plucks"] = Json::parse(R"([
      {"tick": 0, "endTick": 0, "channel": 1, "string": 2, "key": 40, "velocity": 90, "technique": 5,
       "stroke": 1, "cue": {"afterAttack": null}, "gain": 0.5, "letRing": true, "curve": [[0, 50.5]]},
      [10, 20, 1, 2, 40, 90, 0, 0, "slideStep", 1, false]])");
  value["sampled"] = Json::parse("[[1, 0]]");
  LoadRequest r = request(value);
  ASSERT_EQ(r.song.plucks.size(), 2u);
  EXPECT_EQ(r.song.plucks[0].cue, 1);
  EXPECT_EQ(r.song.plucks[0].let_ring, 1);
  ASSERT_EQ(r.song.plucks[0].curve.size(), 1u);
  EXPECT_FLOAT_EQ(r.song.plucks[0].curve[0].cents, 50.5f);
  EXPECT_EQ(r.song.plucks[1].cue, 2);
  EXPECT_EQ(r.song.plucks[1].end_tick, 20u);
  EXPECT_EQ(r.song.sampled.size(), 1u);

  value["plucks"] = Json::parse(R"([{"tick": 0}])");
  EXPECT_EQ(read_load_request(value).error(), "missing field `endTick`");
  value["plucks"] = Json::parse(R"([[0, 0, 1, 2, 40, 90, 0, 0, "bend", 1, false]])");
  EXPECT_EQ(read_load_request(value).error(),
            "unknown variant `bend`, expected one of `start`, `afterAttack`, `slideStep`");
}

// The counter starts at 0 for each test, because the fixture is built anew.
class LoadPiece : public ::testing::Test {
 protected:
  testing::FakeAudio fake = make_fake_audio();
  std::atomic<std::uint64_t> newest{0};

  std::optional<std::string> load(std::uint64_t generation, const Json& value = piece()) {
    return load_piece(fake.audio.get(), newest, request(value), generation);
  }
  std::size_t songs_queued() {
    std::size_t n = 0;
    for (auto& c : take_commands(*fake.audio)) n += c.tag == engine::CommandTag::LoadSong;
    return n;
  }
};

// An empty answer means either sent or dropped, so only the ring count tells them apart.
// Generations 0, 5 and 5 are all sent because an equal generation still counts as newest; 4 is
// below 5 and leaves the ring empty.
TEST_F(LoadPiece, SendsOnlyWhileTheGenerationIsNewest) {
  EXPECT_EQ(load(0), std::nullopt);  // 0 equals the counter at start
  EXPECT_EQ(load(5), std::nullopt);
  EXPECT_EQ(load(5), std::nullopt);  // the same generation again
  EXPECT_EQ(songs_queued(), 3u);
  EXPECT_EQ(load(4), std::nullopt);  // older: answered null, dropped
  EXPECT_EQ(songs_queued(), 0u);
  EXPECT_EQ(newest.load(), 5u);
}

// The counter is raised before the song is built, so generation 9 shuts out 8 even though its
// tempo of 0 BPM is refused and no song of its own is ever queued.
TEST_F(LoadPiece, ANewerPieceThatFailsStillSupersedesOlderOnes) {
  EXPECT_EQ(load(9, piece("[]", "[[0, 0]]")), "InvalidBpm");
  EXPECT_EQ(load(8), std::nullopt);
  EXPECT_EQ(songs_queued(), 0u);
  EXPECT_EQ(newest.load(), 9u);
}

TEST_F(LoadPiece, AnswersConversionAndSongBuilderRefusals) {
  EXPECT_EQ(load(1, piece("[[0, 145, 0, 60, 100]]")), "unknown MIDI status 0x91");
  // A key of 200 fits a byte and passes the conversion; the song builder refuses it. The bend of
  // 16384 below goes the same way, one above the 14-bit maximum.
  EXPECT_EQ(load(2, piece("[[0, 144, 0, 200, 100]]")), "InvalidMessage");
  EXPECT_EQ(load(3, piece("[]", "[[480, 100]]")), "TempoMustStartAtTickZero");
  EXPECT_EQ(load(4, piece("[[0, 224, 0, 16384, 0]]")), "InvalidMessage");
  // The same late tempo is accepted once another stands at tick 0, although it is listed second:
  // the list need not arrive in tick order. This is the one song counted below.
  EXPECT_EQ(load(5, piece("[]", "[[480, 100], [0, 120]]")), std::nullopt);
  EXPECT_EQ(songs_queued(), 1u);
  EXPECT_EQ(newest.load(), 5u);
}

// The missing output is answered before the counter is touched, so generation 7 does not shut out
// later loads with lower numbers.
TEST_F(LoadPiece, WithoutOutputTheCounterStays) {
  EXPECT_EQ(load_piece(nullptr, newest, request(piece()), 7), "no audio output");
  EXPECT_EQ(newest.load(), 0u);
}

// The push is the last step, so a full ring is noticed only after the counter has been raised.
TEST_F(LoadPiece, AFullRingRefusesButKeepsTheCounterRaised) {
  for (std::size_t i = 0; i < engine::kCommandRingSize; ++i)
    ASSERT_EQ(send_engine_command(fake.audio.get(), engine::EngineCommand::simple(engine::CommandTag::Play)),
              std::nullopt);
  EXPECT_EQ(load(3), "the engine's queue is full");
  EXPECT_EQ(newest.load(), 3u);
}

TEST_F(LoadPiece, ConcurrentLoadsNeverSendAnOlderSongAfterANewerOne) {
  // Each piece's end tick is its generation, so the consumer can tell them apart.
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> sent;
  std::thread consumer([&] {
    // The lock is held for this statement only; the loaders need it for each push while the
    // consumer pops.
    auto rings = fake.audio->rings.lock()->rings;
    // After `done` is set the loop still empties the ring. No song can arrive later, because
    // `done` is set only once all loaders have been joined.
    while (!done || !rings->commands.empty()) {
      if (auto c = rings->commands.pop()) {
        // The end tick is read before destroy_owned releases the song it belongs to.
        sent.push_back(c->owned.as<engine::Song>()->end_tick);
        c->destroy_owned();
      }
    }
  });
  std::vector<std::thread> loaders;
  for (int t = 0; t < 6; ++t) {
    loaders.emplace_back([&, t] {
      // Seeding by thread index repeats the same generations on every run; only the interleaving
      // varies.
      std::mt19937_64 random(static_cast<std::uint64_t>(t));
      for (int i = 0; i < 60; ++i) {
        const std::uint64_t generation = 1 + random() % 1000;
        Json value = piece("[]");
        value["endTick"] = generation;
        EXPECT_EQ(load_piece(fake.audio.get(), newest, request(value), generation), std::nullopt);
      }
    });
  }
  for (auto& l : loaders) l.join();
  done = true;
  consumer.join();
  ASSERT_FALSE(sent.empty());
  // Two loads may draw the same generation and both be sent, so equal neighbours are allowed. The
  // last one sent must be the highest announced, since nothing could supersede it.
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(sent.back(), newest.load());
}

}  // namespace
}  // namespace chordova::app::playback
