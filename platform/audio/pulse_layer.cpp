#include "platform/audio/pulse_layer.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "platform/audio/heard_origin.h"

namespace chordova::platform::audio {

namespace {

using base::unexpected;

constexpr std::string_view kIdPrefix = "pulse:";
constexpr const char* kLogTarget = "chordova_lib::audio";

std::uint64_t clock_ns(clockid_t clock) noexcept {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string device_id_of(const char* name) { return std::string(kIdPrefix) + name; }

std::optional<std::string> pulse_name_of(const std::string& id) {
  if (id.size() <= kIdPrefix.size() || id.compare(0, kIdPrefix.size(), kIdPrefix) != 0) return std::nullopt;
  return id.substr(kIdPrefix.size());
}

std::uint32_t bit(StreamErrorKind kind) { return 1u << static_cast<unsigned>(kind); }

struct Core;

// What a stream shares with the main loop's callbacks and the notice thread.
struct PulseStreamState {
  std::shared_ptr<Core> core;
  Direction direction = Direction::Output;
  std::string device_id;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::size_t frame_bytes = 0;
  std::uint32_t period_frames = 0;  // the most frames handed to one callback
  // Output is written in whole multiples of this many bytes (see piece_frames).
  std::size_t piece_bytes = 0;
  bool server_latency = false;      // an output with no size asked for: the server's default buffering
  RenderCallback render;
  CaptureCallback capture;
  ErrorCallback error;
  QuietCallback quiet;

  // Under the main loop's lock.
  pa_stream* stream = nullptr;
  pa_context* context = nullptr;  // our own reference
  bool ready = false;             // reached PA_STREAM_READY

  std::atomic<bool> started{false};
  // Set by the main loop's thread when the quiet callback said so, cleared by
  // resume(); set before the callback is asked (see rest_if_quiet).
  std::atomic<bool> resting{false};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> xruns{0};
  std::atomic<std::uint32_t> latency_frames{0};
  std::atomic<std::uint32_t> buffer_frames{0};
  std::atomic<int> failure{-1};
  std::atomic<std::uint32_t> pending{0};  // StreamErrorKind bits for the notice thread

  // Output heard times, on the main loop's thread. Every byte written counts,
  // the silence before start() too, so that the count is the stream's write
  // index. Its heard time then follows from the server's timing reports and
  // the index alone, without the jitter of the moment a callback runs.
  std::uint64_t bytes_written = 0;
  std::optional<HeardOrigin> heard;
  std::atomic<std::uint64_t> timing_reports{0};  // reports taken into heard
  std::uint64_t report_requested_ns = 0;  // when we last asked for one
  pa_operation* report_request = nullptr;  // the one not yet answered
  // What the last report taken in had seen: under-runs notified, bytes played
  // since the server's last under-run. A change means what is heard moved.
  std::uint64_t report_xruns = 0;
  std::int64_t report_since_underrun = 0;
  bool restarted = false;  // playback (re)started since that report

  std::mutex error_mutex;  // held while the error callback runs
  bool closed = false;     // under error_mutex
};

// The main loop, the current context, the reconnection timer and the notice
// thread. Streams keep it alive.
struct Core {
  PulseOptions options;
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  std::atomic<bool> running{false};  // the loop's thread runs; false again once shut down

  // Under the main loop's lock.
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  std::chrono::milliseconds retry_delay{0};
  bool first_attempt_done = false;
  bool was_ready = false;

  std::atomic<bool> ready{false};
  std::atomic<std::uint64_t> generation{0};

  // The notice thread: woken through an eventfd, which the audio thread can
  // write without taking a lock.
  int wake_fd = -1;
  std::thread notifier;
  std::atomic<bool> stopping{false};
  std::atomic<bool> shut{false};  // shut_down ran
  std::atomic<bool> change_pending{false};
  // Logged by the notice thread, not the audio thread: the error code + 1 of
  // a lost connection (0: none), and a restored one.
  std::atomic<int> lost_pending{0};
  std::atomic<bool> restored_pending{false};

  std::mutex registry_mutex;  // guards registry
  std::vector<std::weak_ptr<PulseStreamState>> registry;

  std::mutex callback_mutex;  // guards change_callback; held while it runs
  std::function<void()> change_callback;

  ~Core();

  // Ends the notice thread and the main loop's thread, after which no
  // callback runs; the context is disconnected without a word, and no
  // reconnection follows. Once; never from a callback of the layer.
  void shut_down() noexcept;

  void wake() noexcept {
    const std::uint64_t one = 1;
    ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;
  }

  void changed() noexcept {
    generation.fetch_add(1, std::memory_order_acq_rel);
    change_pending.store(true, std::memory_order_release);
    wake();
  }

  void notify_loop();
  void connect_locked();
  void schedule_retry_locked();
};

void report(PulseStreamState& state, StreamErrorKind kind) noexcept {
  state.pending.fetch_or(bit(kind), std::memory_order_acq_rel);
  state.core->wake();
}

// The stream is dead: recorded once, then told through the notice thread.
void fail(PulseStreamState& st, StreamErrorKind kind) noexcept {
  int none = -1;
  if (st.failure.compare_exchange_strong(none, static_cast<int>(kind))) report(st, kind);
}

// Set when a Core is destroyed on its own notice thread (a callback dropped
// the last stream), which then must not touch it again.
thread_local bool core_gone_on_this_thread = false;

// Nothing escapes the notice thread: a throwing callback is recorded as a
// panic and the thread goes on.
template <class F>
void deliver(F&& call) noexcept {
  try {
    call();
  } catch (...) {
    base::record_current_exception();
  }
}

void Core::notify_loop() {
  pthread_setname_np(pthread_self(), "audio-notice");
  while (true) {
    std::uint64_t count = 0;
    ssize_t n = ::read(wake_fd, &count, sizeof count);
    if (n < 0 && errno == EINTR) continue;
    if (stopping.load()) return;
    if (const int lost = lost_pending.exchange(0)) {
      base::log_warn(kLogTarget, "sound server connection lost: {}", pa_strerror(lost - 1));
    }
    if (restored_pending.exchange(false)) base::log_info(kLogTarget, "sound server connection restored");
    if (change_pending.exchange(false)) {
      std::lock_guard lock(callback_mutex);
      if (change_callback) deliver([&] { change_callback(); });
    }
    std::vector<std::shared_ptr<PulseStreamState>> streams;
    {
      std::lock_guard lock(registry_mutex);
      for (const auto& weak : registry) {
        if (auto s = weak.lock()) streams.push_back(std::move(s));
      }
    }
    for (const auto& s : streams) {
      const std::uint32_t bits = s->pending.exchange(0);
      for (auto kind : {StreamErrorKind::DeviceNotAvailable, StreamErrorKind::StreamInvalidated,
                        StreamErrorKind::Xrun, StreamErrorKind::Other}) {
        if (!(bits & bit(kind))) continue;
        std::lock_guard lock(s->error_mutex);
        if (!s->closed && s->error) deliver([&] { s->error(StreamError{kind, {}}); });
      }
    }
    // Dropping these may drop the last stream, and with it this Core.
    streams.clear();
    if (core_gone_on_this_thread) return;
  }
}

void on_context_state(pa_context* c, void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  const pa_context_state_t state = pa_context_get_state(c);
  if (c != core->context) return;
  switch (state) {
    case PA_CONTEXT_READY:
      core->ready.store(true);
      core->first_attempt_done = true;
      core->retry_delay = std::chrono::milliseconds(0);
      if (pa_operation* op = pa_context_subscribe(
              c,
              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SERVER),
              nullptr, nullptr)) {
        pa_operation_unref(op);
      }
      if (core->was_ready) core->restored_pending.store(true);
      core->was_ready = true;
      core->changed();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      const bool had = core->ready.exchange(false);
      core->first_attempt_done = true;
      if (had) {
        core->lost_pending.store(pa_context_errno(c) + 1);
        core->changed();
      }
      core->schedule_retry_locked();
      break;
    }
    default:
      break;
  }
  pa_threaded_mainloop_signal(core->loop, 0);
}

void on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
  static_cast<Core*>(userdata)->changed();
}

void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  api->time_free(event);
  core->retry = nullptr;
  core->connect_locked();
}

void Core::connect_locked() {
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.client_name.c_str());
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  context = pa_context_new_with_proplist(api, options.client_name.c_str(), props);
  pa_proplist_free(props);
  if (!context) {
    first_attempt_done = true;
    schedule_retry_locked();
    return;
  }
  pa_context_set_state_callback(context, on_context_state, this);
  pa_context_set_subscribe_callback(context, on_subscription, this);
  const char* server = options.server.empty() ? nullptr : options.server.c_str();
  if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    first_attempt_done = true;
    schedule_retry_locked();
  }
}

void Core::schedule_retry_locked() {
  if (retry || stopping.load()) return;
  retry_delay = retry_delay.count() == 0 ? options.retry_first
                                         : std::min(retry_delay * 2, options.retry_longest);
  timeval tv{};
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(retry_delay.count()) * 1000);
  retry = api->time_new(api, &tv, on_retry, this);
}

void Core::shut_down() noexcept {
  if (shut.exchange(true)) return;
  stopping.store(true);
  running.store(false);
  if (notifier.joinable()) {
    wake();
    if (notifier.get_id() == std::this_thread::get_id()) {
      notifier.detach();
      core_gone_on_this_thread = true;
    } else {
      notifier.join();
    }
  }
  if (!loop) return;
  pa_threaded_mainloop_lock(loop);
  if (retry) api->time_free(retry);
  retry = nullptr;
  ready.store(false);
  if (context) {
    // Kept referenced until the Core goes: a caller waiting on the server
    // still reads its state, which now says it ended.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
  }
  pa_threaded_mainloop_signal(loop, 0);
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
}

Core::~Core() {
  shut_down();
  if (loop) {
    if (context) pa_context_unref(context);
    context = nullptr;
    pa_threaded_mainloop_free(loop);
  }
  if (wake_fd >= 0) ::close(wake_fd);
}

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A bound on waiting for the server, so that a server that stops answering
// holds no caller for long. Made and used with the loop locked.
class Deadline {
 public:
  Deadline(Core& core, std::chrono::milliseconds limit) : core_(core) {
    timeval tv{};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(limit.count()) * 1000);
    event_ = core_.api->time_new(core_.api, &tv, on_time, this);
  }
  ~Deadline() {
    if (event_) core_.api->time_free(event_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() const { return passed_; }

 private:
  static void on_time(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<Deadline*>(userdata);
    api->time_free(event);
    self->event_ = nullptr;
    self->passed_ = true;
    pa_threaded_mainloop_signal(self->core_.loop, 0);
  }

  Core& core_;
  pa_time_event* event_ = nullptr;
  bool passed_ = false;
};

constexpr std::chrono::milliseconds kServerAnswerLimit{3000};

// Waits, with the loop locked, until `op` completes, the context fails or the
// server takes too long (then the operation is cancelled). True when it completed.
bool wait_for(Core& core, pa_operation* op) {
  if (!op) return false;
  Deadline deadline(core, kServerAnswerLimit);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
         PA_CONTEXT_IS_GOOD(pa_context_get_state(core.context)) && !deadline.passed()) {
    pa_threaded_mainloop_wait(core.loop);
  }
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

// ---- stream callbacks, on the main loop's thread ----

// The server's current delay of the stream (0 when it is not known yet),
// also kept as the stream's latency in frames.
std::uint64_t measure_latency_ns(pa_stream* s, PulseStreamState& st) noexcept {
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &latency, &negative) != 0 || negative) latency = 0;
  st.latency_frames.store(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(latency) * st.rate / 1'000'000, 0xFFFFFFFFu)));
  return static_cast<std::uint64_t>(latency) * 1000;
}

// The whole output delay asked for when no buffer size was chosen.
constexpr pa_usec_t kUnchosenLatencyUs = 100'000;

// A fresh timing report at least this often, so that a device clock that runs
// apart from the system clock is followed; more often while the origin of
// heard times is in doubt (after a start or an under-run, or reports away).
constexpr std::uint64_t kReportIntervalNs = 100'000'000;
constexpr std::uint64_t kFindingReportIntervalNs = 10'000'000;

void on_report(pa_stream* s, int success, void* userdata);

// Asks the server for a timing report, unless one asked for is still on its
// way. A report is only taken in as the answer to a request of ours, made
// right after the server asked for data: the server stamps its reply with
// the time it sends it, not the time its read index moved, and PipeWire's
// server reports no delay beside that stamp, so a reply sent later in its
// cycle (as those to libpulse's own timing requests are) lands up to a cycle
// late.
void request_report(pa_stream* s, PulseStreamState& st, std::uint64_t now) noexcept {
  if (st.report_request) return;
  st.report_requested_ns = now;
  st.report_request = pa_stream_update_timing_info(s, on_report, &st);
}

// With the loop locked: no answer to a request is taken in any more.
void cancel_report_request(PulseStreamState& st) noexcept {
  if (pa_operation* op = std::exchange(st.report_request, nullptr)) {
    pa_operation_cancel(op);
    pa_operation_unref(op);
  }
}

// A report asked for: at its time stamp the stream's read index was about to
// be heard after the sink's latency.
void on_report(pa_stream* s, int success, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  if (pa_operation* op = std::exchange(st.report_request, nullptr)) pa_operation_unref(op);
  if (!success || s != st.stream) return;
  const pa_timing_info* info = pa_stream_get_timing_info(s);
  if (!info || !info->playing || info->read_index_corrupt || info->read_index < 0) return;
  const std::uint64_t now = clock_ns(CLOCK_MONOTONIC);
  const std::uint64_t wall = clock_ns(CLOCK_REALTIME);
  const std::int64_t stamp_us =
      static_cast<std::int64_t>(info->timestamp.tv_sec) * 1'000'000 + info->timestamp.tv_usec;
  // The stamp is on the wall clock: moved onto the monotonic one.
  const double heard_read = static_cast<double>(stamp_us) * 1000.0 + static_cast<double>(info->sink_usec) * 1000.0 -
                            static_cast<double>(wall) + static_cast<double>(now);
  // A start or an under-run moves what is heard: the server counts bytes
  // since its last under-run, and says when playback (re)started.
  const std::uint64_t xruns = st.xruns.load(std::memory_order_relaxed);
  const auto since_underrun = static_cast<std::int64_t>(info->since_underrun);
  const bool moved = st.restarted || xruns != st.report_xruns || since_underrun < st.report_since_underrun;
  st.restarted = false;
  st.report_xruns = xruns;
  st.report_since_underrun = since_underrun;
  st.heard->take_report(heard_read, static_cast<std::uint64_t>(info->read_index), moved);
  st.timing_reports.store(st.heard->reports(), std::memory_order_relaxed);
}

// How long until the next byte written (index bytes_written) is heard, from
// the reports taken in. Falls back to the interpolated latency until the
// first report of a playing stream arrives.
std::uint64_t output_delay_ns(pa_stream* s, PulseStreamState& st, std::uint64_t now) noexcept {
  const std::uint64_t interval = st.heard->finding() ? kFindingReportIntervalNs : kReportIntervalNs;
  if (now - st.report_requested_ns >= interval) request_report(s, st, now);
  const std::optional<double> heard = st.heard->heard_ns(st.bytes_written);
  if (!heard) return measure_latency_ns(s, st);
  const double delay = std::max(0.0, *heard - static_cast<double>(now));
  st.latency_frames.store(static_cast<std::uint32_t>(std::min(delay * st.rate / 1e9, 4294967295.0)));
  return static_cast<std::uint64_t>(delay);
}

// A server that times its sink by the pieces it plays, each rounded down to
// whole microseconds, runs fast with pieces that are not (a 256-frame piece
// at 48 kHz is 5,333.3 us): the shortest piece of whole microseconds (6 frames
// at 48 kHz), when holding back less than one leaves the buffer nearly full.
std::uint32_t piece_frames(std::uint32_t rate, std::uint32_t period_frames) noexcept {
  const std::uint32_t whole = rate / std::gcd(rate, 1'000'000u);
  return whole * 8 <= period_frames ? whole : 1;
}

void detach_callbacks(pa_stream* s);

// With the loop locked: the server stream goes, its callbacks first.
void drop_server_stream(PulseStreamState& st) noexcept {
  cancel_report_request(st);
  pa_stream* s = std::exchange(st.stream, nullptr);
  if (!s) return;
  detach_callbacks(s);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
  pa_stream_unref(s);
}

// What the sink is asked to run at while an output rests: a sink kept at a
// few milliseconds for a corked stream costs the server a good part of a
// core, and on resume a new stream is served within this.
constexpr pa_usec_t kRestingSinkLatencyUs = 20'000;

// Nothing will sound until resume(): the stream is corked, and its buffer
// widened (filled with silence, never played) so that the server relaxes
// the sink. resume() then plays on a new server stream.
//
// `resting` is set before the callback is asked and resume() reads it after
// queueing its command, each behind a full fence: either the callback sees
// the command, or resume() sees the stream resting and brings it back.
void rest_if_quiet(pa_stream* s, PulseStreamState& st) noexcept {
  st.resting.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool quiet = false;
  {
    CallbackScope scope;
    quiet = st.quiet();
  }
  pa_operation* corked = quiet ? pa_stream_cork(s, 1, nullptr, nullptr) : nullptr;
  if (!corked) {
    st.resting.store(false, std::memory_order_relaxed);
    return;
  }
  pa_operation_unref(corked);
  // With the latency adjusted the sink runs at (tlength - 2 minreq) / 2.
  const pa_buffer_attr* now = pa_stream_get_buffer_attr(s);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
  if (!now || !spec) return;
  const auto wide = static_cast<std::uint32_t>(2 * now->minreq + 2 * pa_usec_to_bytes(kRestingSinkLatencyUs, spec));
  if (now->tlength >= wide) return;
  pa_buffer_attr attr = *now;
  attr.tlength = wide;
  attr.prebuf = static_cast<std::uint32_t>(-1);
  if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

void on_write(pa_stream* s, std::size_t nbytes, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  const std::uint64_t now = clock_ns(CLOCK_MONOTONIC);
  const std::uint64_t wall = clock_ns(CLOCK_REALTIME);
  const std::uint64_t delay_ns = output_delay_ns(s, st, now);
  const bool started = st.started.load(std::memory_order_acquire);
  // A resting stream's buffer takes silence: what the engine renders must
  // wait for the stream that resume() makes.
  const bool rendering = started && !st.resting.load(std::memory_order_relaxed);
  std::uint64_t offset_frames = 0;
  // Less than a piece asked for stays asked for until the next request.
  while (nbytes >= st.piece_bytes) {
    std::size_t n = std::min<std::size_t>(nbytes, std::size_t{st.period_frames} * st.frame_bytes);
    void* data = nullptr;
    if (pa_stream_begin_write(s, &data, &n) < 0 || !data) break;
    n -= n % st.piece_bytes;
    if (n == 0) {
      pa_stream_cancel_write(s);
      break;
    }
    std::span<float> buffer(static_cast<float*>(data), n / sizeof(float));
    const std::uint64_t frames = n / st.frame_bytes;
    if (rendering) {
      StreamTiming timing;
      timing.callback_ns = now;
      timing.device_ns = now + delay_ns + offset_frames * 1'000'000'000ull / st.rate;
      timing.wall_ns = wall;
      timing.frame = st.frames.load(std::memory_order_relaxed);
      CallbackScope scope;
      st.render(buffer, timing);
    } else {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    st.bytes_written += n;
    if (rendering) st.frames.fetch_add(frames, std::memory_order_relaxed);
    offset_frames += frames;
    nbytes -= n;
  }
  if (rendering && st.quiet) rest_if_quiet(s, st);
}

void on_read(pa_stream* s, std::size_t, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  const std::uint64_t now = clock_ns(CLOCK_MONOTONIC);
  const std::uint64_t wall = clock_ns(CLOCK_REALTIME);
  const std::uint64_t delay_ns = measure_latency_ns(s, st);
  const bool started = st.started.load(std::memory_order_acquire);
  const void* data = nullptr;
  std::size_t n = 0;
  while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
    const std::size_t whole = n - n % st.frame_bytes;
    if (data && started && whole > 0) {
      StreamTiming timing;
      timing.callback_ns = now;
      timing.device_ns = now > delay_ns ? now - delay_ns : 0;
      timing.wall_ns = wall;
      timing.frame = st.frames.load(std::memory_order_relaxed);
      {
        CallbackScope scope;
        st.capture(std::span<const float>(static_cast<const float*>(data), whole / sizeof(float)), timing);
      }
      st.frames.fetch_add(whole / st.frame_bytes, std::memory_order_relaxed);
    }
    pa_stream_drop(s);
  }
}

void on_xrun(pa_stream*, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  if (!st.started.load()) return;
  st.xruns.fetch_add(1);
  report(st, StreamErrorKind::Xrun);
}

// Playback (re)started, at first or after an under-run: the heard times
// moved, so ask for a report at once.
void on_started(pa_stream* s, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  st.restarted = true;
  cancel_report_request(st);
  request_report(s, st, clock_ns(CLOCK_MONOTONIC));
}

void on_moved(pa_stream*, void* userdata) {
  // Not expected with PA_STREAM_DONT_MOVE; the stream now plays elsewhere.
  report(*static_cast<PulseStreamState*>(userdata), StreamErrorKind::StreamInvalidated);
}

void on_stream_state(pa_stream* s, void* userdata) {
  auto& st = *static_cast<PulseStreamState*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_READY) {
    st.ready = true;
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s)) {
      const std::uint32_t bytes = st.direction == Direction::Output ? attr->minreq : attr->fragsize;
      st.buffer_frames.store(static_cast<std::uint32_t>(bytes / st.frame_bytes));
    }
  } else if (state == PA_STREAM_FAILED && st.ready && st.failure.load() < 0) {
    // With PA_STREAM_DONT_MOVE a removed device kills the stream while the
    // context stays up; a failing context takes its streams with it.
    const bool context_up = PA_CONTEXT_IS_GOOD(pa_context_get_state(st.context));
    const StreamErrorKind kind = context_up ? StreamErrorKind::DeviceNotAvailable
                                            : StreamErrorKind::StreamInvalidated;
    fail(st, kind);
  }
  pa_threaded_mainloop_signal(st.core->loop, 0);
}

void detach_callbacks(pa_stream* s) {
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_set_write_callback(s, nullptr, nullptr);
  pa_stream_set_read_callback(s, nullptr, nullptr);
  pa_stream_set_underflow_callback(s, nullptr, nullptr);
  pa_stream_set_started_callback(s, nullptr, nullptr);
  pa_stream_set_overflow_callback(s, nullptr, nullptr);
  pa_stream_set_moved_callback(s, nullptr, nullptr);
}

AudioError connect_error(Core& core) {
  const int err = pa_context_errno(core.context);
  if (err == PA_ERR_NOENTITY) return AudioError{AudioErrorKind::DeviceNotAvailable, {}};
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(core.context))) {
    return AudioError{AudioErrorKind::NotConnected, {}};
  }
  if (err == PA_ERR_INVALID || err == PA_ERR_NOTSUPPORTED) {
    return AudioError{AudioErrorKind::InvalidConfig, pa_strerror(err)};
  }
  return AudioError{AudioErrorKind::Backend, pa_strerror(err)};
}

// With the loop locked and the context ready: makes the server side of the
// stream on its device and waits until it is ready. `corked`: it starts
// stopped (start() uncorks it). An output made again after a rest starts
// playing, its write index and heard times afresh.
AudioResult<void> connect_stream_locked(Core& core, PulseStreamState& st, bool corked) {
  const std::optional<std::string> name = pulse_name_of(st.device_id);
  if (!name) return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, st.rate, static_cast<std::uint8_t>(st.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  const bool output = st.direction == Direction::Output;
  pa_stream* s = pa_stream_new(core.context, output ? "Chordova output" : "Chordova input", &spec, &map);
  if (!s) return unexpected(AudioError{AudioErrorKind::Backend, pa_strerror(pa_context_errno(core.context))});
  st.stream = s;
  st.ready = false;
  st.bytes_written = 0;
  st.heard.emplace(static_cast<double>(st.rate) * static_cast<double>(st.frame_bytes));
  st.timing_reports.store(0, std::memory_order_relaxed);
  st.report_requested_ns = 0;
  st.report_xruns = st.xruns.load();
  st.report_since_underrun = 0;
  st.restarted = false;

  pa_stream_set_state_callback(s, on_stream_state, &st);
  const std::uint32_t period_bytes = static_cast<std::uint32_t>(st.period_frames * st.frame_bytes);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>((corked ? PA_STREAM_START_CORKED : 0) | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  int rc = 0;
  if (output) {
    if (st.server_latency) {
      // The server sizes its requests; only the whole delay is asked for.
      // Its own default (2 s on PulseAudio) would make play and stop late.
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kUnchosenLatencyUs, &spec));
    } else {
      attr.tlength = 2 * period_bytes;
      attr.minreq = period_bytes;
    }
    pa_stream_set_write_callback(s, on_write, &st);
    pa_stream_set_underflow_callback(s, on_xrun, &st);
    pa_stream_set_started_callback(s, on_started, &st);
    pa_stream_set_moved_callback(s, on_moved, &st);
    rc = pa_stream_connect_playback(s, name->c_str(), &attr, flags, nullptr, nullptr);
  } else {
    attr.fragsize = period_bytes;
    pa_stream_set_read_callback(s, on_read, &st);
    pa_stream_set_overflow_callback(s, on_xrun, &st);
    pa_stream_set_moved_callback(s, on_moved, &st);
    rc = pa_stream_connect_record(s, name->c_str(), &attr, flags);
  }
  if (rc < 0) return unexpected(connect_error(core));
  {
    Deadline deadline(core, kServerAnswerLimit);
    while (pa_stream_get_state(s) == PA_STREAM_CREATING && PA_CONTEXT_IS_GOOD(pa_context_get_state(core.context)) &&
           !deadline.passed()) {
      pa_threaded_mainloop_wait(core.loop);
    }
    if (pa_stream_get_state(s) == PA_STREAM_CREATING) {
      return unexpected(AudioError{AudioErrorKind::Backend, "the sound server did not answer"});
    }
  }
  if (pa_stream_get_state(s) != PA_STREAM_READY) return unexpected(connect_error(core));
  return {};
}

class PulseStream final : public Stream {
 public:
  explicit PulseStream(std::shared_ptr<PulseStreamState> state) : state_(std::move(state)) {}

  ~PulseStream() override {
    {
      std::lock_guard lock(state_->error_mutex);
      state_->closed = true;
    }
    Core& core = *state_->core;
    {
      std::lock_guard lock(core.registry_mutex);
      auto& list = core.registry;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const auto& w) { return w.expired() || w.lock() == state_; }),
                 list.end());
    }
    LoopLock lock(core.loop);
    drop_server_stream(*state_);
    if (pa_context* c = std::exchange(state_->context, nullptr)) pa_context_unref(c);
  }

  AudioResult<void> start() override {
    LoopLock lock(state_->core->loop);
    if (!state_->stream || pa_stream_get_state(state_->stream) != PA_STREAM_READY) {
      return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
    }
    state_->started.store(true, std::memory_order_release);
    pa_operation* op = pa_stream_cork(state_->stream, 0, nullptr, nullptr);
    if (!op) {
      return unexpected(AudioError{AudioErrorKind::Backend,
                                   pa_strerror(pa_context_errno(state_->context))});
    }
    pa_operation_unref(op);
    return {};
  }

  void resume() noexcept override {
    PulseStreamState& st = *state_;
    std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with rest_if_quiet
    if (!st.resting.load(std::memory_order_relaxed)) return;
    Core& core = *st.core;
    LoopLock lock(core.loop);
    if (!st.resting.exchange(false) || st.failure.load() >= 0) return;
    // The corked stream stays until its successor plays, so that the sink
    // keeps its short wake-up period; it hears nothing more meanwhile.
    cancel_report_request(st);
    pa_stream* rested = std::exchange(st.stream, nullptr);
    if (rested) detach_callbacks(rested);
    if (!core.running || !core.ready.load() || core.context != st.context) {
      fail(st, StreamErrorKind::StreamInvalidated);
    } else if (auto connected = connect_stream_locked(core, st, false); !connected) {
      drop_server_stream(st);
      fail(st, connected.error().kind == AudioErrorKind::DeviceNotAvailable ? StreamErrorKind::DeviceNotAvailable
                                                                          : StreamErrorKind::StreamInvalidated);
    }
    if (rested) {
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(rested))) pa_stream_disconnect(rested);
      pa_stream_unref(rested);
    }
  }
  bool resting() const noexcept override { return state_->resting.load(); }

  Direction direction() const noexcept override { return state_->direction; }
  const std::string& device_id() const noexcept override { return state_->device_id; }
  std::uint32_t sample_rate() const noexcept override { return state_->rate; }
  std::uint16_t channels() const noexcept override { return state_->channels; }
  std::optional<std::uint32_t> buffer_frames() const noexcept override {
    const std::uint32_t f = state_->buffer_frames.load();
    if (f == 0) return std::nullopt;
    return f;
  }
  std::uint32_t latency_frames() const noexcept override { return state_->latency_frames.load(); }
  std::uint64_t frames() const noexcept override { return state_->frames.load(); }
  std::uint64_t xruns() const noexcept override { return state_->xruns.load(); }
  std::uint64_t timing_reports() const noexcept override { return state_->timing_reports.load(); }
  std::optional<StreamErrorKind> failure() const noexcept override {
    const int f = state_->failure.load();
    if (f < 0) return std::nullopt;
    return static_cast<StreamErrorKind>(f);
  }

 private:
  std::shared_ptr<PulseStreamState> state_;
};

// ---- device queries ----

struct ListRequest {
  Core* core;
  std::vector<DeviceInfo>* out;
  bool include_monitors;
};

// The description names the device; a device without one goes by its id.
DeviceInfo device_info(const char* name, const char* description, const pa_sample_spec& spec, bool monitor) {
  std::string id = device_id_of(name);
  std::string shown = description && *description ? std::string(description) : id;
  return DeviceInfo{std::move(id), std::move(shown), spec.rate, spec.channels, false, monitor};
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* req = static_cast<ListRequest*>(userdata);
  if (eol == 0 && info) {
    req->out->push_back(device_info(info->name, info->description, info->sample_spec, false));
  }
  pa_threaded_mainloop_signal(req->core->loop, 0);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* req = static_cast<ListRequest*>(userdata);
  if (eol == 0 && info) {
    const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (!monitor || req->include_monitors) {
      req->out->push_back(device_info(info->name, info->description, info->sample_spec, monitor));
    }
  }
  pa_threaded_mainloop_signal(req->core->loop, 0);
}

struct Defaults {
  Core* core;
  std::optional<std::string> sink;
  std::optional<std::string> source;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* d = static_cast<Defaults*>(userdata);
  if (info) {
    if (info->default_sink_name && *info->default_sink_name) d->sink = device_id_of(info->default_sink_name);
    if (info->default_source_name && *info->default_source_name) {
      d->source = device_id_of(info->default_source_name);
    }
  }
  pa_threaded_mainloop_signal(d->core->loop, 0);
}

// With the loop locked and the context ready.
Defaults query_defaults_locked(Core& core) {
  Defaults d{&core, {}, {}};
  wait_for(core, pa_context_get_server_info(core.context, on_server, &d));
  return d;
}

class PulseLayer final : public DeviceLayer {
 public:
  explicit PulseLayer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~PulseLayer() override {
    std::lock_guard lock(core_->callback_mutex);
    core_->change_callback = nullptr;
  }

  void close() noexcept override {
    {
      std::lock_guard lock(core_->callback_mutex);
      core_->change_callback = nullptr;
    }
    core_->shut_down();
  }

  std::string_view backend() const noexcept override { return "pulse"; }
  bool connected() const noexcept override { return core_->ready.load(); }

  std::vector<DeviceInfo> output_devices() override { return list(Direction::Output, false); }
  std::vector<DeviceInfo> input_devices(bool include_monitors) override {
    return list(Direction::Input, include_monitors);
  }

  std::optional<std::string> default_output_id() override { return default_of(Direction::Output); }
  std::optional<std::string> default_input_id() override { return default_of(Direction::Input); }

  AudioResult<DeviceConfig> default_config(Direction direction, const std::string& device_id) override {
    for (const auto& d : list(direction, true)) {
      if (d.id == device_id) return DeviceConfig{d.sample_rate, d.channels, SampleFormat::F32, BufferRange{}};
    }
    if (!connected()) return unexpected(AudioError{AudioErrorKind::NotConnected, {}});
    return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
  }

  AudioResult<std::unique_ptr<Stream>> open_output(const std::string& device_id, const StreamConfig& config,
                                                   OutputCallbacks callbacks) override {
    if (!callbacks.render) return unexpected(AudioError{AudioErrorKind::InvalidConfig, "no render callback"});
    auto state = make_state(Direction::Output, device_id, config);
    state->render = std::move(callbacks.render);
    state->error = std::move(callbacks.error);
    state->quiet = std::move(callbacks.quiet);
    return open(std::move(state));
  }

  AudioResult<std::unique_ptr<Stream>> open_input(const std::string& device_id, const StreamConfig& config,
                                                  InputCallbacks callbacks) override {
    if (!callbacks.capture) return unexpected(AudioError{AudioErrorKind::InvalidConfig, "no capture callback"});
    auto state = make_state(Direction::Input, device_id, config);
    state->capture = std::move(callbacks.capture);
    state->error = std::move(callbacks.error);
    return open(std::move(state));
  }

  std::uint64_t generation() const noexcept override { return core_->generation.load(); }

  void set_change_callback(std::function<void()> callback) override {
    std::lock_guard lock(core_->callback_mutex);
    core_->change_callback = std::move(callback);
  }

  std::uint64_t host_time_ns() const noexcept override { return clock_ns(CLOCK_MONOTONIC); }

 private:
  std::vector<DeviceInfo> list(Direction direction, bool include_monitors) {
    std::vector<DeviceInfo> out;
    if (!core_->running) return out;
    LoopLock lock(core_->loop);
    if (!core_->ready.load() || !core_->context) return out;
    ListRequest req{core_.get(), &out, include_monitors};
    const bool listed =
        direction == Direction::Output
            ? wait_for(*core_, pa_context_get_sink_info_list(core_->context, on_sink, &req))
            : wait_for(*core_, pa_context_get_source_info_list(core_->context, on_source, &req));
    if (!listed) return {};
    const Defaults d = query_defaults_locked(*core_);
    const auto& fallback = direction == Direction::Output ? d.sink : d.source;
    for (auto& info : out) info.is_default = fallback && *fallback == info.id;
    return out;
  }

  std::optional<std::string> default_of(Direction direction) {
    // The server names a default even when it is gone; only a listed one
    // counts, and a monitor is no default input.
    for (const auto& d : list(direction, false)) {
      if (d.is_default) return d.id;
    }
    return std::nullopt;
  }

  std::shared_ptr<PulseStreamState> make_state(Direction direction, const std::string& device_id,
                                               const StreamConfig& config) {
    auto s = std::make_shared<PulseStreamState>();
    s->core = core_;
    s->direction = direction;
    s->device_id = device_id;
    s->rate = config.sample_rate;
    s->channels = config.channels;
    s->frame_bytes = sizeof(float) * std::size_t{config.channels};
    s->server_latency = direction == Direction::Output && config.buffer_frames == 0;
    // At the server's latency each of its requests is one callback.
    s->period_frames = config.buffer_frames != 0 ? config.buffer_frames
                       : s->server_latency       ? kMaxBufferFrames
                                                 : kDefaultBufferFrames;
    s->piece_bytes = piece_frames(s->rate, s->period_frames) * s->frame_bytes;
    return s;
  }

  AudioResult<std::unique_ptr<Stream>> open(std::shared_ptr<PulseStreamState> state) {
    if (!pulse_name_of(state->device_id)) return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
    if (state->rate == 0 || state->rate > PA_RATE_MAX || state->channels == 0 ||
        state->channels > PA_CHANNELS_MAX || state->period_frames < kMinBufferFrames ||
        state->period_frames > kMaxBufferFrames) {
      return unexpected(AudioError{AudioErrorKind::InvalidConfig, {}});
    }
    Core& core = *core_;
    if (!core.running) return unexpected(AudioError{AudioErrorKind::NotConnected, {}});
    // Declared before the lock: on an early return the lock goes first, then
    // the stream cleans up under a lock of its own.
    std::unique_ptr<PulseStream> stream;
    LoopLock lock(core.loop);
    if (!core.ready.load() || !core.context) return unexpected(AudioError{AudioErrorKind::NotConnected, {}});

    state->context = pa_context_ref(core.context);
    stream = std::make_unique<PulseStream>(state);
    if (auto connected = connect_stream_locked(core, *state, true); !connected) return unexpected(connected.error());
    {
      std::lock_guard registry_lock(core.registry_mutex);
      core.registry.push_back(state);
    }
    core.wake();  // an error between READY and here was not yet seen
    return std::unique_ptr<Stream>(std::move(stream));
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<DeviceLayer> open_pulse_layer(const PulseOptions& options) {
  auto core = std::make_shared<Core>();
  core->options = options;
  if (core->options.retry_first.count() <= 0) core->options.retry_first = std::chrono::milliseconds(100);
  core->options.retry_longest = std::max(core->options.retry_longest, core->options.retry_first);
  core->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  core->loop = pa_threaded_mainloop_new();
  if (core->wake_fd < 0 || !core->loop) {
    base::log_error(kLogTarget, "the sound server client could not be set up");
    return std::make_unique<PulseLayer>(std::move(core));
  }
  core->api = pa_threaded_mainloop_get_api(core->loop);
  pa_threaded_mainloop_set_name(core->loop, "audio");
  core->notifier = std::thread([c = core.get()] { c->notify_loop(); });
  if (pa_threaded_mainloop_start(core->loop) < 0) {
    base::log_error(kLogTarget, "the sound server client could not be started");
    return std::make_unique<PulseLayer>(std::move(core));
  }
  core->running = true;
  {
    LoopLock lock(core->loop);
    core->connect_locked();
    Deadline deadline(*core, kServerAnswerLimit);
    while (!core->first_attempt_done && !deadline.passed()) pa_threaded_mainloop_wait(core->loop);
  }
  return std::make_unique<PulseLayer>(std::move(core));
}

}  // namespace chordova::platform::audio
