// Several control threads push commands under one lock while the fake
// device renders as fast as it can, a reader drains status and disposal and
// reads the output clock, and the output restarts now and then. Built also
// under ThreadSanitizer (CHORDOVA_TSAN).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "engine/output_stream.h"
#include "engine/test_support.h"
#include "platform/audio/fake_layer.h"

namespace chordova::engine {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

// Draws one of 14 kinds of command with arguments in a small range. The generator belongs to the
// caller, so each pusher repeats its own sequence of draws from run to run, though the
// interleaving differs.
EngineCommand random_command(std::mt19937& rng) {
  switch (rng() % 14) {
    case 0: return EngineCommand::simple(CommandTag::Play);
    case 1: return EngineCommand::simple(CommandTag::Pause);
    case 2: return EngineCommand::seek(rng() % 8000);
    case 3: return EngineCommand::set_speed(0.5 + (rng() % 300) / 100.0);
    // Loops start at 960 and end between 1920 and 4800, so the end always lies after the start.
    case 4: return EngineCommand::set_loop(960, 960 + 960 * (1 + rng() % 4));
    case 5: return EngineCommand::set_click(rng() % 2 == 0);
    case 6: return EngineCommand::load_song(test::song_with(120 + rng() % 60, 16, {0, 1, 2, 3, 5, 8}));
    case 7: return EngineCommand::set_drone(rng() % 3, 0.5f, static_cast<std::uint8_t>(40 + rng() % 30));
    case 8: return EngineCommand::play_with_count_in(rng() % 4000, 1 + rng() % 4, 100, 50);
    case 9: return EngineCommand::set_channel_gain(static_cast<std::uint8_t>(rng() % 64), (rng() % 200) / 100.0f);
    case 10: {
      auto request = std::make_unique<AuditionRequest>();
      request->count = 2;
      request->events[0] = {0, 0, 0, 60, 100, 0};
      request->events[1] = {50, 0, 0, 60, 0, 0};
      return EngineCommand::audition(std::move(request));
    }
    case 11: return EngineCommand::set_click_subdivision(static_cast<std::uint8_t>(rng() % 3));
    case 12: return EngineCommand::stop(rng() % 4000);
    default: return EngineCommand::set_volume((rng() % 100) / 100.0f);
  }
}

TEST(EngineSoak, CommandsDeviceAndReadersRunTogether) {
  auto layer = std::make_shared<audio::FakeLayer>();
  audio::FakeDevice a;
  a.id = "fake:a";
  a.name = "A";
  layer->add_device(a);
  // A copy of the first device with its own id and a rate of 44100, giving the restarts below
  // something to switch to.
  audio::FakeDevice b = a;
  b.id = "fake:b";
  b.sample_rate = 44100;
  layer->add_device(b);
  layer->set_default(audio::Direction::Output, "fake:a");
  auto opened = open_output(layer, SavedOutput{std::nullopt, 128});
  // Fails before any thread exists; returning early with a running std::thread would terminate the
  // process.
  ASSERT_TRUE(opened.has_value());
  Output out = std::move(*opened);
  std::mutex rings_lock;  // the control side's lock around the ring ends

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> pushed{0}, statuses{0}, clock_reads{0};
  std::thread device([&] {
    while (!stop) {
      if (!layer->pump()) std::this_thread::yield();
    }
  });
  std::vector<std::thread> pushers;
  for (int p = 0; p < 2; ++p) {
    pushers.emplace_back([&, p] {
      // The seeds differ per thread, so the two pushers do not send the same sequence.
      std::mt19937 rng(1234 + p);
      while (!stop) {
        // Built before the lock is taken, so making a song does not hold up the reader or the
        // other pusher.
        EngineCommand c = random_command(rng);
        std::lock_guard lock(rings_lock);
        if (push_command(*out.rings, c)) pushed.fetch_add(1);
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      {
        // The inner scope frees the lock before the clock is read and the thread sleeps, leaving
        // the pushers room to work.
        std::lock_guard lock(rings_lock);
        while (out.rings->status.pop()) statuses.fetch_add(1);
        drain_disposal(*out.rings);
      }
      if (out.clock->read()) clock_reads.fetch_add(1);
      std::this_thread::sleep_for(1ms);
    }
  });

  // At least 1.5 s, and on until every count below is reached: under
  // ThreadSanitizer on a loaded machine the threads get far less done.
  const auto enough = [&] {
    return pushed.load() > 100u && statuses.load() > 10u && clock_reads.load() > 0u &&
           out.stats->callbacks.load() > 100u;
  };
  const auto started = std::chrono::steady_clock::now();
  const auto running_for = [&] { return std::chrono::steady_clock::now() - started; };
  bool on_b = false;
  // The 30 s limit turns a stalled engine into failed expectations below instead of an endless
  // test.
  while (running_for() < 1500ms || (!enough() && running_for() < 30s)) {
    std::this_thread::sleep_for(150ms);
    // Flipped before use, so the first restart goes to the second device with 256, the next back
    // to the first with 128.
    on_b = !on_b;
    restart_output(out, SavedOutput{DeviceJson{on_b ? "fake:b" : "fake:a", ""}, on_b ? 256u : 128u});
  }
  // The threads refer to locals of this test, so all are joined before the stream is stopped. The
  // last drain then needs no lock, as no other test thread is left to touch the rings.
  stop = true;
  device.join();
  for (auto& t : pushers) t.join();
  reader.join();
  stop_stream(out);
  drain_disposal(*out.rings);
  EXPECT_GT(pushed.load(), 100u);
  EXPECT_GT(statuses.load(), 10u);
  EXPECT_GT(clock_reads.load(), 0u);
  EXPECT_GT(out.stats->callbacks.load(), 100u);
}

}  // namespace
}  // namespace chordova::engine
