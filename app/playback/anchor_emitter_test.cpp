/*
 * Checks how queued status records become "engine-anchor" events, using fake audio and a Sent that
 * collects them. Most tests call pass() directly, which needs no thread and makes the result
 * exact. The last two start the real thread to check its waking, its sleep and its stop, and read
 * the events only after stop() has joined it.
 */
#include "app/playback/anchor_emitter.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"

namespace chordova::app::playback {
namespace {

// Read `events` only when no emitter thread runs.
struct Sent {
  std::vector<Json> events;
  // Raised after the event is stored; being atomic, it can be polled while the emitter thread
  // still runs.
  std::atomic<int> count{0};
  EventOut out() {
    // Holds a pointer to this Sent, which must outlive the emitter it is given to.
    return [this](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "engine-anchor");
      events.push_back(payload);
      ++count;
    };
  }
};

engine::EngineStatus status(std::uint64_t frame, double score_ms = 0) {
  engine::EngineStatus s;
  s.frame = frame;
  s.score_ms = score_ms;
  // At this rate 48 frames last one millisecond.
  s.sample_rate = 48000;
  s.playing = 1;
  return s;
}

class Emitter : public ::testing::Test {
 protected:
  // As the audio thread does: push, then notify the reader.
  void push(const engine::EngineStatus& s) {
    ASSERT_TRUE(rings().status.push(s));
    rings().reader.notify();
  }
  engine::EngineRings& rings() { return *fake.audio->rings.lock()->rings; }

  testing::FakeAudio fake = testing::make_fake_audio();
  Sent sent;
  // Declared last and so destroyed first: its destructor joins the thread while the rings and
  // `sent` still exist.
  AnchorEmitter emitter{fake.audio, sent.out()};
};

TEST_F(Emitter, DropsRecordsUntilTheClockIsPublished) {
  push(status(10));
  // Without a clock reading pass() still empties the ring, but throws the records away and sends
  // nothing.
  EXPECT_EQ(emitter.pass(), 0u);
  EXPECT_TRUE(sent.events.empty());
  fake.audio->clock->publish(0, 1'000'000'000);
  push(status(20));
  EXPECT_EQ(emitter.pass(), 1u);
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(sent.events[0].size(), 1u);  // the record before publication is gone
}

TEST_F(Emitter, SendsOneListPerPassInPushOrder) {
  fake.audio->clock->publish(48000, 5'000'000'000);
  // More than the 64 records the emitter reserves room for, so its list has to grow within the
  // pass.
  for (int i = 0; i < 70; ++i) push(status(48000 + static_cast<std::uint64_t>(i), i));
  EXPECT_EQ(emitter.pass(), 70u);
  ASSERT_EQ(sent.events.size(), 1u);
  const Json& list = sent.events[0];
  ASSERT_EQ(list.size(), 70u);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(list[i]["scoreMs"], i);
  EXPECT_EQ(emitter.pass(), 0u);  // nothing new: no event
  EXPECT_EQ(sent.events.size(), 1u);
}

TEST_F(Emitter, StampsEachRecordWithTheTimeItIsHeard) {
  // The clock says frame 96000 is heard at 10,000 ms. 4800 frames later is 100 ms more, 10,100;
  // 48000 frames earlier is 9,000; and a gap of 1200 ms is subtracted, giving 8,800.
  fake.audio->clock->publish(96000, 10'000'000'000);
  engine::EngineStatus later = status(96000 + 4800);
  engine::EngineStatus earlier = status(96000 - 48000);
  engine::EngineStatus gap = status(96000);
  gap.gap_ms = 1200;
  engine::EngineStatus metronome = status(96000);
  metronome.metronome = 1;
  metronome.beat = 2;
  metronome.count_in_beat = 3;
  metronome.bar = 4;
  for (const auto& s : {later, earlier, gap, metronome}) push(s);
  emitter.pass();
  ASSERT_EQ(sent.events.size(), 1u);
  const Json& a = sent.events[0];
  EXPECT_DOUBLE_EQ(a[0]["heardAtMs"].get<double>(), 10'100.0);
  EXPECT_DOUBLE_EQ(a[1]["heardAtMs"].get<double>(), 9'000.0);
  EXPECT_DOUBLE_EQ(a[2]["heardAtMs"].get<double>(), 8'800.0);
  EXPECT_EQ(a[0]["source"], "piece");
  EXPECT_EQ(a[0]["beat"], -1);
  EXPECT_EQ(a[3], Json::parse(R"({"source": "metronome", "heardAtMs": 10000.0, "scoreMs": 0.0, "scale": 1.0,
      "playing": true, "jump": false, "bpm": 0.0, "beat": 2, "onset": false, "ended": false,
      "countInBeat": 3, "bar": 4})"));
  // Pins the order in which anchor_json writes its keys, too.
  std::vector<std::string> keys;
  for (auto it = a[3].begin(); it != a[3].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "heardAtMs", "scoreMs", "scale", "playing", "jump", "bpm",
                                            "beat", "onset", "ended", "countInBeat", "bar"}));
}

TEST_F(Emitter, ARecordWithoutARateIsHeardAtTheClockTime) {
  fake.audio->clock->publish(1000, 10'000'000'000);
  // The record is 4000 frames past the clock, but with no rate that distance is ignored: 10,000 ms
  // less the 200 ms gap is 9,800.
  engine::EngineStatus s = status(5000);
  s.sample_rate = 0;
  s.gap_ms = 200;
  push(s);
  emitter.pass();
  ASSERT_EQ(sent.events.size(), 1u);
  const Json& heard = sent.events[0][0]["heardAtMs"];
  ASSERT_TRUE(heard.is_number()) << heard;
  EXPECT_DOUBLE_EQ(heard.get<double>(), 9'800.0);
}

TEST_F(Emitter, FreesRetiredObjectsEvenWithoutRecords) {
  static int destroyed = 0;
  destroyed = 0;
  engine::OwnedObject retired{&destroyed, [](void* p) { ++*static_cast<int*>(p); }};
  ASSERT_TRUE(rings().disposal.push(retired));
  // The disposal ring is drained before pass() returns early for want of records, so the count is
  // 0 and yet the deleter has run.
  EXPECT_EQ(emitter.pass(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(rings().disposal.empty());
}

TEST_F(Emitter, TheThreadStopsOnRequest) {
  // Must come before the push, or the thread could take the record while there is no clock and
  // drop it.
  fake.audio->clock->publish(0, 1);
  emitter.start();
  push(status(1));
  // Waits at most about a second (200 times 5 ms), so a thread that sends nothing fails the test
  // and does not hang it.
  for (int i = 0; i < 200 && sent.count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  emitter.stop();
  EXPECT_EQ(sent.events.size(), 1u);
}

// With nothing in the rings the thread sleeps until a push wakes it, and a
// stop ends that sleep.
TEST_F(Emitter, TheThreadSleepsUntilARecordComes) {
  fake.audio->clock->publish(0, 1);
  emitter.start();
  while (!rings().reader.waiting()) std::this_thread::yield();
  push(status(1));
  while (sent.count == 0) std::this_thread::yield();
  while (!rings().reader.waiting()) std::this_thread::yield();
  emitter.stop();
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(sent.events[0].size(), 1u);
}

}  // namespace
}  // namespace chordova::app::playback
