// The usage queue: one thread owns the waiting events, appends each as one
// line to "open.jsonl" and hands that file over as a batch at 50 events, 30 s
// after its first, at exit and when nobody can send it events any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/usage/sharing.h"
#include "app/usage/usage.h"

namespace chordova::app::usage {

inline constexpr std::size_t kBatchEvents = 50;
inline constexpr std::chrono::seconds kBatchAge{30};

// What the queue reads the time from; tests step it by hand.
class QueueClock {
 public:
  virtual ~QueueClock() = default;
  virtual SteadyTime now() = 0;
  virtual std::int64_t wall_ms() = 0;
  // Waits on `cv` until `ready` holds (true) or `deadline` passes (false).
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                          const std::function<bool()>& ready) = 0;
};

QueueClock& system_queue_clock();

// An unbounded channel with one receiver; closed for the receiver once every
// sending end is gone.
class UsageChannel : public std::enable_shared_from_this<UsageChannel> {
 public:
  // A new sending end.
  static std::shared_ptr<UsageQueueEnd> open(const std::shared_ptr<UsageChannel>& channel);

  struct Received {
    std::optional<QueueMessage> message;  // none: deadline or closed
    bool closed = false;
  };
  // Waits for a message, at most until `deadline` when given.
  Received receive(QueueClock& clock, std::optional<SteadyTime> deadline);

  // The receiver has gone: sends fail from now on.
  void end();
  // Wakes a waiting receiver (for clocks stepped by hand).
  void poke();

 private:
  friend struct ChannelEnd;
  bool push(QueueMessage message);
  void drop_sender();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueueMessage> messages_;
  std::size_t senders_ = 0;
  bool ended_ = false;
};

// "{:013}-{:04}-{}.jsonl"
std::string batch_name(std::int64_t first_ms, std::size_t count, std::string_view random);

// 4 random bytes as 8 lower-case hexadecimal digits; empty when the source fails.
std::string random_hex_short();

struct QueueSetup {
  std::shared_ptr<UsageChannel> channel;
  std::shared_ptr<Sharing> sharing;
  std::filesystem::path folder;  // usage-waiting
  QueueClock* clock = &system_queue_clock();
  std::function<void()> spawn_sender;  // after each hand-over of the run, and at the start
};

// The queue thread's body; returns after a flush or once the channel closed.
void run_usage_queue(QueueSetup setup);

// Removes the folder; a failure other than a missing folder is logged.
void remove_waiting_folder(const std::filesystem::path& folder, std::string_view target);

}  // namespace chordova::app::usage
