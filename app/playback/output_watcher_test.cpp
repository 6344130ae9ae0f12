/*
 * Drives the watcher against a fake device layer and checks what it reports, plays, logs and
 * sends. Most tests call pass() directly on the test's thread, which makes the result of each
 * device change exact; only one starts the real thread. The fake begins with fake:a playing and
 * fake:b also present, and the tests alter the layer between construction and the pass.
 */
#include "app/playback/output_watcher.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"

namespace chordova::app::playback {
namespace {

using Kind = engine::OutputChange::Kind;
using platform::audio::Direction;
using platform::audio::FakeLayer;

// Records sent events in order. The mutex is there because the handler may run on the watcher's
// thread while a test polls size(). The handler holds a pointer to this object, so it must outlive
// the watcher; declaring it first ensures that.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> got;
  EventOut out() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      got.emplace_back(std::string(name), payload);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// Takes the output lock itself, so it must not be called while a test holds that lock.
std::string in_use(Audio& audio) {
  auto output = audio.output.lock();
  return output->in_use ? output->in_use->id : std::string("none");
}

// Each case gives the chosen device, a change to the layer and the expected outcome of a single
// pass. Events are fewer than kinds where a pass sends one state for several changes:
// DevicesChanged with Moved yields just one audio-output.
TEST(OutputWatcher, FollowsTheDevices) {
  struct Case {
    const char* name;
    std::optional<engine::DeviceJson> chosen;
    std::function<void(FakeLayer&)> change;
    std::vector<Kind> kinds;
    std::string playing_after;
    std::vector<std::string> events;
  } cases[] = {
      {"nothing changed", std::nullopt, [](FakeLayer&) {}, {}, "fake:a", {}},
      {"the playing device is unplugged", std::nullopt,
       [](FakeLayer& l) {
         // Both the removal and the new default are seen by one pass. It reports Lost and not
         // Moved, since reopening after a loss already lands on fake:b.
         l.remove_device("fake:a");
         l.set_default(Direction::Output, "fake:b");
       },
       {Kind::DevicesChanged, Kind::Lost}, "fake:b", {"audio-notice", "audio-output"}},
      {"no devices at all", std::nullopt,
       [](FakeLayer& l) {
         // With the list empty there is nothing to reopen on, yet the loss is still reported and
         // the state sent.
         l.remove_device("fake:b");
         l.remove_device("fake:a");
       },
       {Kind::DevicesChanged, Kind::Lost}, "none", {"audio-notice", "audio-output"}},
      {"a device neither chosen nor default", std::nullopt,
       [](FakeLayer& l) { l.add_device(testing::fake_output("fake:c", "USB C")); }, {Kind::DevicesChanged}, "fake:a",
       {"audio-output"}},
      {"a name changes, the id stays", std::nullopt, [](FakeLayer& l) { l.rename_device("fake:a", "Renamed"); },
       {Kind::DevicesChanged}, "fake:a", {"audio-output"}},
      {"the default changes with nothing chosen", std::nullopt,
       [](FakeLayer& l) { l.set_default(Direction::Output, "fake:b"); }, {Kind::Moved}, "fake:b", {"audio-output"}},
      {"the default changes while the chosen device plays", engine::DeviceJson{"fake:a", "Speakers A"},
       [](FakeLayer& l) { l.set_default(Direction::Output, "fake:b"); }, {}, "fake:a", {}},
      {"the chosen device comes back", engine::DeviceJson{"fake:c", "USB C"},
       [](FakeLayer& l) { l.add_device(testing::fake_output("fake:c", "USB C")); },
       {Kind::DevicesChanged, Kind::Moved}, "fake:c", {"audio-output"}},
      {"the route changes", std::nullopt,
       [](FakeLayer& l) { l.inject_stream_error(platform::audio::StreamErrorKind::StreamInvalidated, "fake:a"); },
       {Kind::Restarted}, "fake:a", {"audio-output"}},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps one case's device changes out of the next.
    auto fake = testing::make_fake_audio({c.chosen, 0});
    Events events;
    OutputWatcher watcher(fake.audio, events.out(), nullptr);
    c.change(*fake.layer);
    std::vector<Kind> kinds;
    for (const auto& change : watcher.pass()) kinds.push_back(change.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(in_use(*fake.audio), c.playing_after) << c.name;
    std::vector<std::string> names;
    // No lock is needed here: the watcher's thread was never started, so the events came from this
    // thread.
    for (const auto& e : events.got) names.push_back(e.first);
    EXPECT_EQ(names, c.events) << c.name;
    // The first pass must have consumed the stream error and stored the new list; otherwise the
    // same change would be reported again.
    EXPECT_TRUE(watcher.pass().empty()) << c.name << ": a second pass finds nothing new";
  }
}

// The notice must name the device that went away, while the state sent after it already shows the
// replacement. The rate of 44100 belongs to fake:b, which shows the state was taken after the
// reopening.
TEST(OutputWatcher, NamesTheLostDeviceAndSendsTheNewState) {
  auto fake = testing::make_fake_audio();
  Events events;
  OutputWatcher watcher(fake.audio, events.out(), nullptr);
  fake.layer->remove_device("fake:a");
  fake.layer->set_default(Direction::Output, "fake:b");
  watcher.pass();
  ASSERT_EQ(events.got.size(), 2u);
  EXPECT_EQ(events.got[0].second, Json::parse(R"({"kind": "deviceLost", "device": "Speakers A"})"));
  EXPECT_EQ(events.got[1].second["inUse"]["id"], "fake:b");
  EXPECT_EQ(events.got[1].second["sampleRate"], 44100);
}

TEST(OutputWatcher, LogsTheChangesInOrderThenTheNewOutput) {
  auto fake = testing::make_fake_audio();
  // Both the event handler and the description sink are null here, so this also covers a pass with
  // nobody to notify.
  OutputWatcher watcher(fake.audio, nullptr, nullptr);
  testing::LogCapture capture("chordova-watcher-log");
  fake.layer->remove_device("fake:a");
  fake.layer->set_default(Direction::Output, "fake:b");
  watcher.pass();
  const std::string log = capture.text();
  std::size_t at = 0;
  for (const char* line : {"INFO  chordova_lib::audio: audio devices changed\n",
                           "WARN  chordova_lib::audio: audio output lost: Speakers A\n",
                           "INFO  chordova_lib::audio: audio output Headphones B \u00b7 44100 Hz \u00b7 buffer"}) {
    // The search resumes from the previous match, so a line that appears only before its
    // predecessor isn't found and the test fails.
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
  }
}

// Covers the path from the layer's change callback through the wake object to a pass on the
// watcher's thread.
TEST(OutputWatcher, TheThreadWakesOnAChangeNotice) {
  auto fake = testing::make_fake_audio();
  Events events;
  OutputWatcher watcher(fake.audio, events.out(), nullptr);
  watcher.start();
  fake.layer->add_device(testing::fake_output("fake:c", "USB C"));
  // Polls for at most 400 times 5 ms, about 2 seconds, and ends as soon as an event arrives.
  for (int i = 0; i < 400 && events.size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stopping joins the thread, so got can be read below without its mutex.
  watcher.stop();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.got[0].second["devices"].size(), 3u);
}

// A timed pass runs only when there can be something to do: the layer
// announced a change since the latest pass, or that pass left no device
// playing (a start to try again). Waking always runs one.
TEST(OutputWatcher, ATimedPassRunsOnlyAfterAChangeOrWithoutADevice) {
  auto fake = testing::make_fake_audio();
  Events events;
  OutputWatcher watcher(fake.audio, events.out(), nullptr);
  EXPECT_TRUE(watcher.pass_due(false)) << "no pass yet";
  watcher.pass();
  // The pass left fake:a playing and stored the layer's generation, which hasn't moved since, so a
  // timeout has nothing to do.
  EXPECT_FALSE(watcher.pass_due(false));
  EXPECT_TRUE(watcher.pass_due(true));
  fake.layer->add_device(testing::fake_output("fake:c", "USB C"));
  EXPECT_TRUE(watcher.pass_due(false)) << "a change notice";
  watcher.pass();
  EXPECT_FALSE(watcher.pass_due(false));
  // Once the last device is gone, the pass stores no generation. A timeout is then due even though
  // the layer announces nothing more.
  fake.layer->remove_device("fake:c");
  fake.layer->remove_device("fake:b");
  fake.layer->remove_device("fake:a");
  watcher.pass();
  ASSERT_EQ(in_use(*fake.audio), "none");
  EXPECT_TRUE(watcher.pass_due(false)) << "nothing plays: the next pass tries again";
}

}  // namespace
}  // namespace chordova::app::playback
