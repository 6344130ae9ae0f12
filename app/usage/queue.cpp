/*
 * Moves recorded events from many threads into batch files on disk. Sending ends push messages
 * into a locked channel, and one thread takes them out, appends events to the open file and
 * renames that file into a batch when it is full or old enough. Renaming is what publishes a
 * batch: the sender passes over the open file and picks up only named batches. The start must come
 * before the message loop, because it turns what an earlier run left open into a batch of its own.
 */
#include "app/usage/queue.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"

namespace chordova::app::usage {
namespace {

constexpr std::string_view kTarget = "chordova_lib::usage::queue";

class SystemClock : public QueueClock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() override { return base::unix_millis_now(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

QueueClock& system_queue_clock() {
  static SystemClock clock;
  return clock;
}

// Its lifetime is what the channel counts: opening adds one sender and the destructor takes one
// away. The shared pointer keeps the channel alive for as long as an end exists.
struct ChannelEnd : UsageQueueEnd {
  explicit ChannelEnd(std::shared_ptr<UsageChannel> c) : channel(std::move(c)) {}
  ~ChannelEnd() override { channel->drop_sender(); }
  bool send(QueueMessage message) override { return channel->push(std::move(message)); }
  std::shared_ptr<UsageChannel> channel;
};

std::shared_ptr<UsageQueueEnd> UsageChannel::open(const std::shared_ptr<UsageChannel>& channel) {
  {
    std::lock_guard<std::mutex> l(channel->mutex_);
    ++channel->senders_;
  }
  return std::make_shared<ChannelEnd>(channel);
}

bool UsageChannel::push(QueueMessage message) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // False tells the caller that the receiver has gone and the message was dropped.
    if (ended_) return false;
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

void UsageChannel::drop_sender() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    --senders_;
  }
  // The receiver may be asleep without a deadline; this lets it see that no sender is left.
  ready_.notify_all();
}

void UsageChannel::end() {
  std::lock_guard<std::mutex> l(mutex_);
  ended_ = true;
  // Messages still waiting are discarded with their replies uncalled. The flag is set under the
  // lock that push takes, so nothing can be queued after this.
  messages_.clear();
}

void UsageChannel::poke() {
  // Holding the lock keeps the wake-up from falling between a receiver's look at the clock and its
  // wait, where it would be lost.
  std::lock_guard<std::mutex> l(mutex_);
  ready_.notify_all();
}

UsageChannel::Received UsageChannel::receive(QueueClock& clock, std::optional<SteadyTime> deadline) {
  std::unique_lock<std::mutex> l(mutex_);
  auto ready = [this] { return !messages_.empty() || senders_ == 0; };
  if (deadline) {
    if (!clock.wait_until(ready_, l, *deadline, ready)) return {};
  } else {
    ready_.wait(l, ready);
  }
  // Closed is reported only once the messages are used up, so what was sent before the last end
  // went away is still delivered.
  if (messages_.empty()) return {std::nullopt, true};
  Received r{std::move(messages_.front()), false};
  messages_.pop_front();
  return r;
}

// The padding makes the order of names the order of time, which the sender relies on. For example,
// 1700000000000, 50 and "0a1b2c3d" give "1700000000000-0050-0a1b2c3d.jsonl".
std::string batch_name(std::int64_t first_ms, std::size_t count, std::string_view random) {
  return fmt::format("{:013}-{:04}-{}.jsonl", first_ms, count, random);
}

std::string random_hex_short() {
  std::uint8_t bytes[4];
  std::size_t got = 0;
  // The call may be interrupted or give fewer bytes than asked, so it is repeated until all four
  // are there.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void remove_waiting_folder(const std::filesystem::path& folder, std::string_view target) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error && error != std::errc::no_such_file_or_directory)
    base::log_warn(target, "the waiting usage events could not be removed: {}", error.message());
}

namespace {

// Used by the queue thread alone, so its fields need no lock. The file stays open between events
// and is closed before it is renamed or removed.
class Queue {
 public:
  explicit Queue(QueueSetup setup) : s_(std::move(setup)), open_path_(s_.folder / "open.jsonl") {}
  ~Queue() { close_file(); }

  void run() {
    start();
    for (;;) {
      std::optional<SteadyTime> deadline;
      // With nothing counted there is no deadline, and the thread sleeps until a message comes or
      // the last sender goes.
      if (count_ > 0) deadline = count_ >= kBatchEvents ? s_.clock->now() : first_steady_ + kBatchAge;
      UsageChannel::Received received = s_.channel->receive(*s_.clock, deadline);
      if (received.closed) {
        hand_over_open_file();
        return;
      }
      if (received.message) {
        QueueMessage& m = *received.message;
        if (m.kind == QueueMessage::Kind::Flush) {
          // The batch is renamed and the channel ended before the reply, so whoever waits for the
          // reply finds the file in place and later sends fail. No sender is started on this path.
          hand_over_open_file();
          s_.channel->end();
          if (m.reply) m.reply();
          return;
        }
        if (m.kind == QueueMessage::Kind::Clear) clear();
        else write_event(m.event);
      }
      // Checked after each message as well as after a deadline, so a steady stream of events
      // cannot put off the 30 s limit.
      if (count_ > 0 && (count_ >= kBatchEvents || s_.clock->now() - first_steady_ >= kBatchAge))
        if (hand_over_open_file() && s_.spawn_sender) s_.spawn_sender();
    }
  }

 private:
  void start() {
    if (!sharing_snapshot(*s_.sharing).usage_statistics) {
      remove_waiting_folder(s_.folder, kTarget);
      return;
    }
    std::ifstream in(open_path_, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool read = !in.bad();
      in.close();
      if (read) {
        const std::string decoded = base::decode_utf8_lossy(text);
        std::size_t lines = 0;
        for (char c : decoded) lines += c == '\n';
        // A last line without a newline counts too: three whole lines and a cut one give 4.
        if (!decoded.empty() && decoded.back() != '\n') ++lines;
        std::error_code error;
        if (lines == 0) {
          std::filesystem::remove(open_path_, error);
        } else {
          std::int64_t ms = s_.clock->wall_ms();
          struct stat st{};
          // The file's last change stands in for the time of its first event, which is no longer
          // known; the present time serves if even that cannot be read.
          if (::stat(open_path_.c_str(), &st) == 0)
            ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
          std::filesystem::rename(open_path_, s_.folder / batch_name(ms, lines, random_hex_short()), error);
        }
      }
    }
    if (s_.spawn_sender) s_.spawn_sender();
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<std::string> open_file() {
    std::error_code error;
    std::filesystem::create_directories(s_.folder, error);
    if (error) return error.message();
    // Reading is needed for the look at the last byte, while appending makes each write land at
    // the end wherever the position is.
    fd_ = ::open(open_path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::string(std::strerror(errno));
    return std::nullopt;
  }

  void write_event(const Recorded& event) {
    // Asked for each event, so one that was queued before consent was withdrawn is not written.
    if (!sharing_snapshot(*s_.sharing).usage_statistics) return;
    auto fail = [this](const std::string& why) {
      // Closing makes the next event open the file afresh, so one failure does not stop later
      // events.
      close_file();
      base::log_warn(kTarget, "a usage event could not be kept: {}", why);
    };
    std::string line;
    try {
      line = recorded_line(event);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    if (fd_ < 0)
      if (auto error = open_file()) return fail(*error);
    // A line left incomplete by a crash must not swallow this one.
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) return fail(std::strerror(errno));
    if (size > 0) {
      char last = 0;
      if (::pread(fd_, &last, 1, size - 1) != 1) return fail(std::strerror(errno));
      if (last != '\n') line.insert(line.begin(), '\n');
    }
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) return fail(std::strerror(errno));
    if (static_cast<std::size_t>(written) != line.size()) return fail("the line was written in part");
    // The first event sets both times: the wall clock names the batch, while the steady clock
    // measures its age and is not moved by a change of the system time.
    if (count_ == 0) {
      first_wall_ms_ = s_.clock->wall_ms();
      first_steady_ = s_.clock->now();
    }
    ++count_;
  }

  void clear() {
    close_file();
    // Without this a later hand-over would try to rename a file that has just been removed.
    count_ = 0;
    remove_waiting_folder(s_.folder, kTarget);
  }

  bool hand_over_open_file() {
    close_file();
    if (count_ == 0) return false;
    const std::string name = batch_name(first_wall_ms_, count_, random_hex_short().substr(0, 8));
    count_ = 0;
    std::error_code error;
    std::filesystem::rename(open_path_, s_.folder / name, error);
    return !error;
  }

  QueueSetup s_;
  std::filesystem::path open_path_;
  int fd_ = -1;
  std::size_t count_ = 0;
  std::int64_t first_wall_ms_ = 0;
  SteadyTime first_steady_{};
};

}  // namespace

void run_usage_queue(QueueSetup setup) {
  Queue queue(std::move(setup));
  queue.run();
}

}  // namespace chordova::app::usage
