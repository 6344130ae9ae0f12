/*
 * Runs the real queue on its own thread against temporary folders, with time that moves only when
 * a test steps it. The fixture counts requests for a sender instead of sending anything, and tests
 * wait for that count or for files to appear before they go on. They cover the limits on number
 * and age, the recovery of an open file, cut lines, clearing and refusal.
 */
#include "app/usage/queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/usage/sender.h"
#include "app/usage/testing/usage_fixture.h"
#include "base/test_temp_folder.h"

namespace chordova::app::usage {
namespace {

using namespace std::chrono_literals;

// A clock stepped by hand; each step wakes the queue.
class HandClock : public QueueClock {
 public:
  SteadyTime now() override { return SteadyTime(std::chrono::nanoseconds(ns_.load())); }
  // Both times come from one counter, so wall time moves in step with steady time from a fixed
  // base.
  std::int64_t wall_ms() override { return 1'700'000'000'000 + ns_.load() / 1'000'000; }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    while (!ready()) {
      if (now() >= deadline) return false;
      // There is no timeout here: only a message, a departing sender or a poke wakes the wait,
      // after which the deadline is checked again.
      cv.wait(lock);
    }
    return true;
  }
  void advance(std::chrono::milliseconds by, UsageChannel& channel) {
    // The time must move before the poke, or the woken queue would still read the old one and go
    // back to sleep.
    ns_ += std::chrono::nanoseconds(by).count();
    channel.poke();
  }

 private:
  std::atomic<std::int64_t> ns_{0};
};

std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code e;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, e)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Waits until `done` holds; a generous bound only catches a hung queue.
template <class F>
bool eventually(F done) {
  // 2000 rounds of 5 ms allow about ten seconds.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Counts newlines, so a last line that is not finished does not count.
std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Recorded event(int i) {
  Recorded r;
  r.uuid = "u" + std::to_string(i);
  r.at = "2026-12-19T09:00:00.000Z";
  r.name = "used";
  r.run = "run";
  r.version = "0.9.0";
  r.macos = "12";
  return r;
}

// The queue holds pointers to the clock and to this object, so the thread must be joined before
// the members go away; the destructor does this through the flush.
struct RunningQueue {
  explicit RunningQueue(const std::filesystem::path& folder, std::shared_ptr<Sharing> sharing = testing::agreeing())
      : channel(std::make_shared<UsageChannel>()), end(UsageChannel::open(channel)) {
    QueueSetup setup{channel, std::move(sharing), folder, &clock, [this] { ++senders; }};
    thread = std::thread([setup] { run_usage_queue(setup); });
  }
  ~RunningQueue() {
    flush();
    if (thread.joinable()) thread.join();
  }
  void send(int i) { ASSERT_TRUE(end->send({QueueMessage::Kind::Event, event(i), {}})); }
  void flush() {
    if (!thread.joinable()) return;
    std::atomic<bool> answered{false};
    // A send that fails means the queue has already ended, so there is no reply to wait for. The
    // join that follows keeps the local flag alive for as long as the thread could set it.
    if (end->send({QueueMessage::Kind::Flush, {}, [&] { answered = true; }})) eventually([&] { return answered.load(); });
    thread.join();
  }
  HandClock clock;
  std::shared_ptr<UsageChannel> channel;
  std::shared_ptr<UsageQueueEnd> end;
  std::atomic<int> senders{0};
  std::thread thread;
};

TEST(UsageQueue, HandsOverAtFiftyEventsAndAtThirtySeconds) {
  base::TestTempFolder home;
  const auto folder = home.path() / "usage-waiting";
  RunningQueue q(folder);
  ASSERT_TRUE(eventually([&] { return q.senders == 1; }));  // the start's run
  for (int i = 0; i < 50; ++i) q.send(i);
  ASSERT_TRUE(eventually([&] { return q.senders == 2; }));
  auto files = names(folder);
  ASSERT_EQ(files.size(), 1u);
  // The time fills positions 0 to 12, so the six characters from 13 are the count between its
  // dashes.
  EXPECT_EQ(files[0].substr(13, 6), "-0050-") << files[0];
  EXPECT_EQ(read_batch_events(folder / files[0]).size(), 50u);

  // 29.9 s later still the same batch; the hand-over follows at 30 s.
  q.send(100);
  ASSERT_TRUE(eventually([&] { return lines_in(folder / "open.jsonl") == 1; }));
  q.clock.advance(29'900ms, *q.channel);
  q.send(101);
  ASSERT_TRUE(eventually([&] { return lines_in(folder / "open.jsonl") == 2; }));
  // 29.9 s and 50 ms make 29.95 s, still under the limit. The next 50 ms reach exactly 30 s, which
  // is enough because the queue compares with "at least".
  q.clock.advance(50ms, *q.channel);
  EXPECT_EQ(names(folder).size(), 2u);  // the batch and open.jsonl
  q.clock.advance(50ms, *q.channel);
  ASSERT_TRUE(eventually([&] { return q.senders == 3; }));
  files = names(folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].substr(13, 6) == "-0002-" || files[1].substr(13, 6) == "-0002-") << files[0] << files[1];

  // The flush at exit makes a batch of what is open and starts no sender.
  q.send(200);
  q.flush();
  EXPECT_EQ(names(folder).size(), 3u);
  EXPECT_EQ(q.senders, 3);
  // The sending end still exists, but the flush has ended the channel, so it takes nothing more.
  EXPECT_FALSE(q.end->send({QueueMessage::Kind::Event, event(300), {}}));
}

TEST(UsageQueue, StartTakesTheOpenFileAndAppendsOnAFreshLine) {
  base::TestTempFolder home;
  const auto folder = home.path() / "usage-waiting";
  std::filesystem::create_directories(folder);
  const std::string line = recorded_line(event(1));
  // Three whole lines and the first 20 characters of a fourth: the name counts four lines, while
  // the reader gets three events.
  base::write_test_file(folder / "open.jsonl", line + line + line + line.substr(0, 20));
  {
    // The block ends the queue and joins its thread before the folder is changed by hand.
    RunningQueue q(folder);
    ASSERT_TRUE(eventually([&] { return q.senders == 1; }));
    auto files = names(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(13, 6), "-0004-");
    EXPECT_EQ(read_batch_events(folder / files[0]).size(), 3u);  // the cut line skipped
  }
  // A line cut by a crash does not swallow the next one.
  for (const auto& f : names(folder)) std::filesystem::remove(folder / f);
  base::write_test_file(folder / "open.jsonl", "");
  {
    RunningQueue q(folder);
    ASSERT_TRUE(eventually([&] { return q.senders == 1; }));
    EXPECT_TRUE(names(folder).empty());  // an empty open file is deleted
  }
  base::TestTempFolder other;
  const auto f2 = other.path() / "w";
  std::filesystem::create_directories(f2);
  {
    RunningQueue q(f2);
    ASSERT_TRUE(eventually([&] { return q.senders == 1; }));
    // Written after the start's sender run, so the start no longer takes this file as a batch. The
    // first event then opens it, finds no newline at its end and puts one before its own line.
    base::write_test_file(f2 / "open.jsonl", "{\"cut");
    q.send(1);
    q.flush();
  }
  auto files = names(f2);
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(f2 / files[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"cut\n" + recorded_line(event(1)));
}

TEST(UsageQueue, ClearAndRefusalRemoveTheFolder) {
  base::TestTempFolder home;
  const auto folder = home.path() / "usage-waiting";
  {
    RunningQueue q(folder);
    q.send(1);
    ASSERT_TRUE(q.end->send({QueueMessage::Kind::Clear, {}, {}}));
    // The removal happens on the queue's thread, so the test waits for it.
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
    q.send(2);  // the next event makes the folder again
    q.flush();
    EXPECT_EQ(names(folder).size(), 1u);
  }
  auto refusing = std::make_shared<Sharing>(std::nullopt, Answer{});
  RunningQueue q(folder, refusing);
  // The folder still holds the batch from the block above; the start removes it and returns before
  // asking for a sender, which is why the count stays 0.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
  // The channel accepts the event, but the queue drops it on reading the refused consent, so the
  // folder does not come back.
  q.send(3);
  q.flush();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(q.senders, 0);
}

}  // namespace
}  // namespace chordova::app::usage
