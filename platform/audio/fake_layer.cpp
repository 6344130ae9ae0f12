/*
 * Simulates an audio device layer on a clock of its own. An open checks the request, builds a
 * FakeStreamState, puts it in the layer's list and hands the caller a FakeStream that shares it. A
 * pump takes a snapshot of the started, live streams under the mutex, runs their callbacks with
 * the mutex released, then writes the recording and moves the clock. Scripted events change state
 * under the mutex, release it, and then report to streams and to the change callback. Where both
 * are needed, pump_mutex is taken before mutex.
 */
#include "platform/audio/fake_layer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace chordova::platform::audio {

namespace {

using base::unexpected;

// The host clock starts above zero, and wall time is measured from this value, so the first
// callback of an untouched clock carries exactly wall_start_ns.
constexpr std::uint64_t kClockStartNs = 1'000'000'000;
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 384000;

std::uint64_t real_wall_ns() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Multiplies before dividing to keep precision, and the result is cut to whole nanoseconds: 256
// frames at 48000 give 5,333,333. The callers here pass 32-bit frame counts, so the product stays
// within 64 bits.
std::uint64_t frames_to_ns(std::uint64_t frames, std::uint32_t rate) {
  return rate == 0 ? 0 : frames * 1'000'000'000ull / rate;
}

// These two kinds stop a stream for good. Other kinds, such as Xrun, are reported while the stream
// goes on rendering.
bool ends_stream(StreamErrorKind kind) {
  return kind == StreamErrorKind::DeviceNotAvailable || kind == StreamErrorKind::StreamInvalidated;
}

}  // namespace

// Shared by the layer's stream list, the caller's FakeStream and the snapshot of a running pump,
// so it stays valid while a pass or a report still uses it, even after the list has let it go.
struct FakeStreamState {
  Direction direction = Direction::Output;
  std::string device_id;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t buffer_frames = 0;
  std::uint32_t latency_frames = 0;
  RenderCallback render;
  CaptureCallback capture;
  ErrorCallback error;
  std::vector<float> buffer;  // one period, made at open

  // Under the layer's mutex.
  bool started = false;
  // Set on the stream whose output goes to the WAV writer. pump() marks one output per recording.
  bool recorded = false;

  // The counters and flags below are atomic because Stream accessors and run_for() read them
  // without a lock.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> xruns{0};
  // -1 means the stream is live; otherwise this holds the StreamErrorKind that ended it. It is set
  // once and not cleared, so a failed stream has to be reopened.
  std::atomic<int> failure{-1};
  // Tells run_for() that the stream it follows was destroyed, since the shared state alone would
  // still look live.
  std::atomic<bool> dropped{false};

  std::mutex error_mutex;  // held while the error callback runs
  bool closed = false;     // under error_mutex

  // Calls the user with error_mutex held, so closing a stream waits for a report in progress and
  // later reports do nothing. An error callback must therefore not destroy its own stream, which
  // would wait on the same mutex.
  void report(StreamErrorKind kind) {
    std::lock_guard lock(error_mutex);
    if (!closed && error) error(StreamError{kind, {}});
  }
};

struct FakeLayer::Impl {
  mutable std::mutex mutex;  // guards the scripted state and the stream list
  std::vector<FakeDevice> devices;
  // The defaults are stored as given, whether or not such a device exists; the getters check them
  // when read.
  std::optional<std::string> default_output;
  std::optional<std::string> default_input;
  bool connected = true;
  std::optional<AudioError> next_open_error;
  std::vector<std::pair<std::string, FakeSignal>> signals;
  // Kept in opening order, which decides both the stream run_for() follows and the one that gets
  // recorded.
  std::vector<std::shared_ptr<FakeStreamState>> streams;
  std::uint64_t opened = 0;
  // Atomic so that advance_clock() works without a lock, even while a pump is under way. The code
  // here only adds to it.
  std::atomic<std::uint64_t> host_ns{kClockStartNs};
  std::uint64_t wall_start_ns = 0;

  // What record_output asked for; the writer opens at the first rendered buffer.
  std::optional<std::pair<std::filesystem::path, WavEncoding>> record_request;
  WavWriter writer;
  // Holds a failure that happened inside a pump until finish_recording() can return it.
  std::optional<std::string> record_error;

  std::atomic<std::uint64_t> generation{0};
  std::mutex callback_mutex;  // held while the change callback runs
  std::function<void()> change_callback;

  std::mutex pump_mutex;  // one pump at a time; streams are not dropped mid-pump
  std::atomic<bool> pacing{false};
  std::thread pacer;

  // Must be called with the mutex released, so that the callback can query the layer. The
  // generation goes up first, so the callback already reads the new value. The callback must not
  // script another change or replace itself, because callback_mutex is still held.
  void changed() {
    generation.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(callback_mutex);
    if (change_callback) change_callback();
  }

  // The caller holds the mutex. The pointer leads into the device vector and is good only until
  // that lock is released or the list changes. A disconnected layer finds nothing.
  const FakeDevice* find(Direction direction, const std::string& id) const {
    if (!connected) return nullptr;
    for (const auto& d : devices) {
      if (d.direction == direction && d.id == id) return &d;
    }
    return nullptr;
  }

  // Marks the matching live streams failed (when the kind ends them) and
  // returns them for reporting outside the lock.
  std::vector<std::shared_ptr<FakeStreamState>> take_failing(const std::string& device_id, StreamErrorKind kind) {
    std::vector<std::shared_ptr<FakeStreamState>> hit;
    for (const auto& s : streams) {
      // Skipping streams that already failed means a stream is told of its end once, even if its
      // device is removed after the server went away.
      if (s->failure.load() >= 0) continue;
      if (!device_id.empty() && s->device_id != device_id) continue;
      if (ends_stream(kind)) s->failure.store(static_cast<int>(kind));
      hit.push_back(s);
    }
    return hit;
  }

  // Ends the recording when `state` was the recorded stream.
  void end_recording_of(FakeStreamState* state) {
    if (state->recorded) {
      state->recorded = false;
      (void)writer.finish();
      record_request.reset();
    }
  }

  bool pump();
  void pace();
};

namespace {

// The caller's handle. It owns a share of the layer's Impl, so it may outlive the FakeLayer that
// opened it.
class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<FakeLayer::Impl> layer, std::shared_ptr<FakeStreamState> state)
      : layer_(std::move(layer)), state_(std::move(state)) {}

  // Once this returns, no callback of the stream runs again: error_mutex waits out a report and
  // pump_mutex waits out a pass. It follows that a stream must not be destroyed from inside a
  // render or capture callback of the same layer, as the pump calling it holds pump_mutex.
  ~FakeStream() override {
    {
      // Locked in a block of its own, so error_mutex is free again before the wait for a running
      // pump begins.
      std::lock_guard error_lock(state_->error_mutex);
      state_->closed = true;
    }
    std::lock_guard pump_lock(layer_->pump_mutex);
    std::lock_guard lock(layer_->mutex);
    state_->dropped = true;
    layer_->end_recording_of(state_.get());
    auto& list = layer_->streams;
    list.erase(std::remove(list.begin(), list.end(), state_), list.end());
  }

  AudioResult<void> start() override {
    // Failures are stored under the same mutex, so one cannot slip in between the check and the
    // flag.
    std::lock_guard lock(layer_->mutex);
    if (state_->failure.load() >= 0) {
      return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
    }
    state_->started = true;
    return {};
  }

  Direction direction() const noexcept override { return state_->direction; }
  const std::string& device_id() const noexcept override { return state_->device_id; }
  std::uint32_t sample_rate() const noexcept override { return state_->rate; }
  std::uint16_t channels() const noexcept override { return state_->channels; }
  std::optional<std::uint32_t> buffer_frames() const noexcept override { return state_->buffer_frames; }
  std::uint32_t latency_frames() const noexcept override { return state_->latency_frames; }
  std::uint64_t frames() const noexcept override { return state_->frames.load(); }
  std::uint64_t xruns() const noexcept override { return state_->xruns.load(); }
  std::optional<StreamErrorKind> failure() const noexcept override {
    const int f = state_->failure.load();
    if (f < 0) return std::nullopt;
    return static_cast<StreamErrorKind>(f);
  }

 private:
  std::shared_ptr<FakeLayer::Impl> layer_;
  std::shared_ptr<FakeStreamState> state_;
};

}  // namespace

// One pass over the streams. Callbacks run with pump_mutex held but mutex free, so they may query
// devices, but must not pump, record, set an input signal or destroy a stream. A failure scripted
// during the pass takes effect at the next one.
bool FakeLayer::Impl::pump() {
  std::lock_guard pump_lock(pump_mutex);
  std::vector<std::shared_ptr<FakeStreamState>> running;
  // Runs parallel to `running`: inputs[i] is the signal for running[i], or null. The pointers stay
  // valid after the mutex is released because set_input_signal() also needs pump_mutex.
  std::vector<const FakeSignal*> inputs;
  std::uint64_t now = 0;
  {
    std::lock_guard lock(mutex);
    for (const auto& s : streams) {
      if (!s->started || s->failure.load() >= 0) continue;
      running.push_back(s);
      const FakeSignal* signal = nullptr;
      for (const auto& [id, fn] : signals) {
        if (id == s->device_id) signal = &fn;
      }
      inputs.push_back(signal);
    }
    // Read once, so the streams of one pass share the same callback time.
    now = host_ns.load();
    // The first output to render after record_output is the one recorded.
    if (record_request && !writer.is_open()) {
      for (const auto& s : running) {
        if (s->direction != Direction::Output) continue;
        auto made = WavWriter::create(record_request->first, s->rate, s->channels, record_request->second);
        if (made) {
          writer = std::move(*made);
          s->recorded = true;
        } else {
          // Dropping the request keeps later pumps from trying the file again; the error waits for
          // finish_recording().
          record_error = made.error();
          record_request.reset();
        }
        break;
      }
    }
  }
  // Returning here leaves the clock still, so time does not pass in a pump that ran nothing.
  if (running.empty()) return false;

  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < running.size(); ++i) {
    FakeStreamState& s = *running[i];
    StreamTiming timing;
    timing.callback_ns = now;
    // Output is heard after the callback and input was captured before it. With 480 frames of
    // latency at 48000 Hz and a callback at 1,000,000,000 ns, that gives 1,010,000,000 for output
    // and 990,000,000 for input. The min() keeps the input time from wrapping below zero.
    timing.device_ns = s.direction == Direction::Output ? now + frames_to_ns(s.latency_frames, s.rate)
                                                        : now - std::min(now, frames_to_ns(s.latency_frames, s.rate));
    timing.wall_ns = wall_start_ns + (now - kClockStartNs);
    timing.frame = s.frames.load();
    std::span<float> buffer(s.buffer);
    if (s.direction == Direction::Output) {
      // The buffer is reused between passes, so without this a callback that writes nothing would
      // repeat the previous period.
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      {
        // The inner block ends the scope as soon as the user's code returns, leaving the layer's
        // own work outside it.
        CallbackScope scope;
        s.render(buffer, timing);
      }
    } else {
      const FakeSignal* signal = inputs[i];
      for (std::uint32_t f = 0; f < s.buffer_frames; ++f) {
        for (std::uint16_t c = 0; c < s.channels; ++c) {
          // Samples are interleaved: frame 3, channel 1 of a stereo stream is at index 7. The
          // signal receives the frame number since the stream began, so it continues across
          // buffers. A device with no signal captures silence.
          buffer[std::size_t{f} * s.channels + c] = signal ? (*signal)(timing.frame + f, c) : 0.0f;
        }
      }
      CallbackScope scope;
      s.capture(std::span<const float>(buffer), timing);
    }
    // Counted after the callback, so during it timing.frame and the stream's frames() both give
    // what came before this buffer.
    s.frames.fetch_add(s.buffer_frames);
    // Streams with 256 and 512 frames at 48000 Hz move the clock by 10,666,666 ns, although the
    // shorter one got a single buffer.
    longest = std::max(longest, frames_to_ns(s.buffer_frames, s.rate));
  }

  // The recorded flag and the writer belong to this mutex. The buffers still hold what was
  // rendered, because pump_mutex keeps another pass from starting.
  std::lock_guard lock(mutex);
  for (const auto& s : running) {
    if (s->recorded && writer.is_open()) {
      auto wrote = writer.write(s->buffer);
      if (!wrote) {
        record_error = wrote.error();
        end_recording_of(s.get());
      }
    }
  }
  // Added rather than stored, so an advance_clock() made during the callbacks is kept.
  host_ns.fetch_add(longest);
  return true;
}

// Deadlines build on the previous one instead of on the time of waking, so small delays do not add
// up. A pass that ran earns a sleep as long as the clock moved; an idle one checks again after 5
// ms.
void FakeLayer::Impl::pace() {
  auto due = std::chrono::steady_clock::now();
  while (pacing.load()) {
    const std::uint64_t before = host_ns.load();
    const bool ran = pump();
    const std::uint64_t step = host_ns.load() - before;
    due += ran ? std::chrono::nanoseconds(step) : std::chrono::milliseconds(5);
    const auto now = std::chrono::steady_clock::now();
    // Up to 100 ms of lateness is made up by passes without sleep; beyond that the schedule
    // restarts from now.
    if (due < now - std::chrono::milliseconds(100)) due = now;  // do not race to catch up
    std::this_thread::sleep_until(due);
  }
}

FakeLayer::FakeLayer(std::optional<std::uint64_t> wall_start_ns) : impl_(std::make_shared<Impl>()) {
  impl_->wall_start_ns = wall_start_ns.value_or(real_wall_ns());
}

// The paced thread uses a plain pointer to Impl, so it has to be joined before the layer gives up
// its share.
FakeLayer::~FakeLayer() { stop_paced(); }

// A device is known by id and direction together, so one id can name both an output and an input.
// Replacing keeps its place in the list and leaves open streams alone, since they copied their
// settings when opened.
void FakeLayer::add_device(FakeDevice device) {
  {
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->devices;
    auto same = std::find_if(list.begin(), list.end(), [&](const FakeDevice& d) {
      return d.id == device.id && d.direction == device.direction;
    });
    if (same != list.end()) {
      *same = std::move(device);
    } else {
      list.push_back(std::move(device));
    }
  }
  impl_->changed();
}

void FakeLayer::remove_device(const std::string& id) {
  std::vector<std::shared_ptr<FakeStreamState>> hit;
  {
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->devices;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const FakeDevice& d) { return d.id == id; }),
               list.end());
    // Clearing the default here means that adding a device with the same id later does not make it
    // the default again.
    if (impl_->default_output == id) impl_->default_output.reset();
    if (impl_->default_input == id) impl_->default_input.reset();
    // An empty id would match the streams of every device in take_failing(), so it is kept out.
    if (!id.empty()) hit = impl_->take_failing(id, StreamErrorKind::DeviceNotAvailable);
  }
  // The failure is already stored, so an error callback sees it through failure(). Streams hear of
  // the removal before the change callback does.
  for (const auto& s : hit) s->report(StreamErrorKind::DeviceNotAvailable);
  impl_->changed();
}

void FakeLayer::rename_device(const std::string& id, const std::string& name) {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& d : impl_->devices) {
      if (d.id == id) d.name = name;
    }
  }
  impl_->changed();
}

void FakeLayer::set_default(Direction direction, std::optional<std::string> id) {
  {
    std::lock_guard lock(impl_->mutex);
    (direction == Direction::Output ? impl_->default_output : impl_->default_input) = std::move(id);
  }
  impl_->changed();
}

void FakeLayer::set_connected(bool connected) {
  std::vector<std::shared_ptr<FakeStreamState>> hit;
  {
    std::lock_guard lock(impl_->mutex);
    // Setting the same state again is no change: no stream is told and the generation stays.
    if (impl_->connected == connected) return;
    impl_->connected = connected;
    // Devices and defaults are kept for the reconnect, but the streams failed here stay failed.
    if (!connected) hit = impl_->take_failing({}, StreamErrorKind::StreamInvalidated);
  }
  for (const auto& s : hit) s->report(StreamErrorKind::StreamInvalidated);
  impl_->changed();
}

// This concerns streams and not the device list, so the generation is left alone and the change
// callback is not called.
void FakeLayer::inject_stream_error(StreamErrorKind kind, const std::string& device_id) {
  std::vector<std::shared_ptr<FakeStreamState>> hit;
  {
    std::lock_guard lock(impl_->mutex);
    hit = impl_->take_failing(device_id, kind);
  }
  for (const auto& s : hit) {
    if (kind == StreamErrorKind::Xrun) s->xruns.fetch_add(1);
    s->report(kind);
  }
}

// Holds one error; a second call before an open replaces the first.
void FakeLayer::fail_next_open(AudioError error) {
  std::lock_guard lock(impl_->mutex);
  impl_->next_open_error = std::move(error);
}

// pump_mutex is needed because a pass keeps pointers into this list after it has released the
// mutex. Erasing first leaves at most one signal per device, and an empty function returns the
// device to silence.
void FakeLayer::set_input_signal(const std::string& device_id, FakeSignal signal) {
  std::lock_guard pump_lock(impl_->pump_mutex);
  std::lock_guard lock(impl_->mutex);
  auto& list = impl_->signals;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.first == device_id; }),
             list.end());
  if (signal) list.emplace_back(device_id, std::move(signal));
}

bool FakeLayer::pump() { return impl_->pump(); }

// Works in whole buffers, so the result can exceed the request: 1000 frames with a 256-frame
// buffer return 1024. The stream to follow is chosen once, and the loop ends early if it fails or
// is destroyed, or if nothing runs.
std::uint64_t FakeLayer::run_for(std::uint64_t frames) {
  std::shared_ptr<FakeStreamState> lead;
  {
    std::lock_guard lock(impl_->mutex);
    // Outputs are searched first, so an input sets the pace only when no output is running.
    for (auto direction : {Direction::Output, Direction::Input}) {
      for (const auto& s : impl_->streams) {
        if (!lead && s->direction == direction && s->started && s->failure.load() < 0) lead = s;
      }
    }
  }
  if (!lead) return 0;
  const std::uint64_t start = lead->frames.load();
  while (lead->frames.load() - start < frames && lead->failure.load() < 0 && !lead->dropped.load()) {
    if (!impl_->pump()) break;
  }
  return lead->frames.load() - start;
}

void FakeLayer::advance_clock(std::uint64_t ns) { impl_->host_ns.fetch_add(ns); }

void FakeLayer::start_paced() {
  // The exchange lets one caller start the thread; further calls do nothing until it is stopped.
  if (impl_->pacing.exchange(true)) return;
  impl_->pacer = std::thread([impl = impl_.get()] { impl->pace(); });
}

void FakeLayer::stop_paced() {
  // Only the call that turns pacing off joins, after any pass or sleep in progress. It must not
  // come from a callback on the paced thread, which would be joining itself.
  if (!impl_->pacing.exchange(false)) return;
  if (impl_->pacer.joinable()) impl_->pacer.join();
}

AudioResult<void> FakeLayer::record_output(const std::filesystem::path& path, WavEncoding encoding) {
  std::lock_guard pump_lock(impl_->pump_mutex);
  std::lock_guard lock(impl_->mutex);
  // Any earlier recording is closed first, because pump() opens a new file only while the writer
  // is not open.
  for (const auto& s : impl_->streams) impl_->end_recording_of(s.get());
  (void)impl_->writer.finish();
  impl_->record_error.reset();
  // Fail early when the file cannot be made at all.
  std::FILE* probe = std::fopen(path.c_str(), "wb");
  // Opening with "wb" also empties an existing file, even if no output renders afterwards.
  if (!probe) {
    return unexpected(AudioError{AudioErrorKind::Backend, "cannot create " + path.string()});
  }
  std::fclose(probe);
  impl_->record_request = std::make_pair(path, encoding);
  return {};
}

AudioResult<void> FakeLayer::finish_recording() {
  std::lock_guard pump_lock(impl_->pump_mutex);
  std::lock_guard lock(impl_->mutex);
  // The flags are cleared directly instead of through end_recording_of(), which discards the
  // result of finish() that is wanted here.
  for (const auto& s : impl_->streams) s->recorded = false;
  impl_->record_request.reset();
  auto done = impl_->writer.finish();
  if (!done) impl_->record_error = done.error();
  if (impl_->record_error) {
    // The exchange hands the error out once, so a later recording does not inherit it.
    return unexpected(AudioError{AudioErrorKind::Backend, *std::exchange(impl_->record_error, std::nullopt)});
  }
  return {};
}

// Counts successful opens and does not go down when streams end.
std::uint64_t FakeLayer::opened_streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->opened;
}

// Streams opened but not yet started count as live; failed ones do not, even while their handle
// exists.
std::size_t FakeLayer::live_streams() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(),
                                                [](const auto& s) { return s->failure.load() < 0; }));
}

bool FakeLayer::connected() const noexcept {
  std::lock_guard lock(impl_->mutex);
  return impl_->connected;
}

namespace {

// The caller holds the mutex. A device without a name is listed under its id, and monitors are
// left out unless asked for.
std::vector<DeviceInfo> list_devices(const FakeLayer::Impl& impl, Direction direction, bool include_monitors) {
  std::vector<DeviceInfo> out;
  if (!impl.connected) return out;
  const auto& fallback = direction == Direction::Output ? impl.default_output : impl.default_input;
  for (const auto& d : impl.devices) {
    if (d.direction != direction || (d.is_monitor && !include_monitors)) continue;
    out.push_back(DeviceInfo{d.id, d.name.empty() ? d.id : d.name, d.sample_rate, d.channels,
                             fallback && *fallback == d.id, d.is_monitor});
  }
  return out;
}

}  // namespace

std::vector<DeviceInfo> FakeLayer::output_devices() {
  std::lock_guard lock(impl_->mutex);
  return list_devices(*impl_, Direction::Output, false);
}

std::vector<DeviceInfo> FakeLayer::input_devices(bool include_monitors) {
  std::lock_guard lock(impl_->mutex);
  return list_devices(*impl_, Direction::Input, include_monitors);
}

std::optional<std::string> FakeLayer::default_output_id() {
  std::lock_guard lock(impl_->mutex);
  // The stored id may name a device that was not added, so it is looked up before it is returned.
  if (!impl_->connected || !impl_->default_output || !impl_->find(Direction::Output, *impl_->default_output)) {
    return std::nullopt;
  }
  return impl_->default_output;
}

std::optional<std::string> FakeLayer::default_input_id() {
  std::lock_guard lock(impl_->mutex);
  const FakeDevice* d = impl_->default_input ? impl_->find(Direction::Input, *impl_->default_input) : nullptr;
  if (!d || d->is_monitor) return std::nullopt;
  return impl_->default_input;
}

AudioResult<DeviceConfig> FakeLayer::default_config(Direction direction, const std::string& device_id) {
  std::lock_guard lock(impl_->mutex);
  // Tested first because find() returns null both for a lost connection and for an unknown device,
  // and callers get a different error for each.
  if (!impl_->connected) return unexpected(AudioError{AudioErrorKind::NotConnected, {}});
  const FakeDevice* d = impl_->find(direction, device_id);
  if (!d) return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
  return DeviceConfig{d->sample_rate, d->channels, d->format, d->buffer_range};
}

namespace {

// Shared by both open functions, which hold the mutex. The order of checks decides the error: a
// scripted failure wins over a lost connection, then comes a missing device, then a bad config.
AudioResult<std::shared_ptr<FakeStreamState>> make_state(FakeLayer::Impl& impl, Direction direction,
                                                     const std::string& device_id, const StreamConfig& config) {
  // Taking the error out as it is returned limits it to one open.
  if (impl.next_open_error) return unexpected(*std::exchange(impl.next_open_error, std::nullopt));
  if (!impl.connected) return unexpected(AudioError{AudioErrorKind::NotConnected, {}});
  const FakeDevice* d = impl.find(direction, device_id);
  if (!d) return unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
  // Zero asks for the default size, which must then fit the device's range like any other.
  const std::uint32_t frames = config.buffer_frames == 0 ? kDefaultBufferFrames : config.buffer_frames;
  // A device that reports no range is still held to the default BufferRange limits.
  const BufferRange range = d->buffer_range.value_or(BufferRange{});
  if (config.sample_rate < kMinRate || config.sample_rate > kMaxRate || config.channels == 0 ||
      config.channels > 32 || frames < range.min_frames || frames > range.max_frames) {
    return unexpected(AudioError{AudioErrorKind::InvalidConfig, {}});
  }
  auto s = std::make_shared<FakeStreamState>();
  s->direction = direction;
  s->device_id = device_id;
  s->rate = config.sample_rate;
  s->channels = config.channels;
  s->buffer_frames = frames;
  s->latency_frames = d->latency_frames;
  // Sized in samples, not frames: 256 frames of stereo make 512 floats. pump() reuses this storage
  // for each period.
  s->buffer.assign(std::size_t{frames} * config.channels, 0.0f);
  return s;
}

}  // namespace

AudioResult<std::unique_ptr<Stream>> FakeLayer::open_output(const std::string& device_id,
                                                            const StreamConfig& config,
                                                            OutputCallbacks callbacks) {
  // pump() calls render without testing it, so an empty one has to be refused here. This comes
  // before make_state(), so it does not use up a scripted failure. The error callback may be
  // empty, as report() checks it.
  if (!callbacks.render) return unexpected(AudioError{AudioErrorKind::InvalidConfig, "no render callback"});
  std::lock_guard lock(impl_->mutex);
  auto made = make_state(*impl_, Direction::Output, device_id, config);
  if (!made) return unexpected(made.error());
  auto state = std::move(*made);
  state->render = std::move(callbacks.render);
  state->error = std::move(callbacks.error);
  // The list keeps one share of the state and the handle takes the other. The stream is listed at
  // once but stays silent until start().
  impl_->streams.push_back(state);
  ++impl_->opened;
  return std::unique_ptr<Stream>(std::make_unique<FakeStream>(impl_, std::move(state)));
}

AudioResult<std::unique_ptr<Stream>> FakeLayer::open_input(const std::string& device_id,
                                                           const StreamConfig& config,
                                                           InputCallbacks callbacks) {
  // As for outputs, an empty callback is refused before any scripted failure is used up.
  if (!callbacks.capture) return unexpected(AudioError{AudioErrorKind::InvalidConfig, "no capture callback"});
  std::lock_guard lock(impl_->mutex);
  auto made = make_state(*impl_, Direction::Input, device_id, config);
  if (!made) return unexpected(made.error());
  auto state = std::move(*made);
  state->capture = std::move(callbacks.capture);
  state->error = std::move(callbacks.error);
  impl_->streams.push_back(state);
  ++impl_->opened;
  return std::unique_ptr<Stream>(std::make_unique<FakeStream>(impl_, std::move(state)));
}

std::uint64_t FakeLayer::generation() const noexcept { return impl_->generation.load(); }

// Waits for a change callback in progress, so after this returns the old one is not called again.
// It must not be called from within the change callback.
void FakeLayer::set_change_callback(std::function<void()> callback) {
  std::lock_guard lock(impl_->callback_mutex);
  impl_->change_callback = std::move(callback);
}

std::uint64_t FakeLayer::host_time_ns() const noexcept { return impl_->host_ns.load(); }

// Streams and any recording are left as they are; finish_recording() is still needed to learn of a
// recording error.
void FakeLayer::close() noexcept {
  stop_paced();
  std::lock_guard lock(impl_->callback_mutex);
  impl_->change_callback = nullptr;
}

}  // namespace chordova::platform::audio
