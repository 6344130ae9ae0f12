/*
 * Opens an output stream on a chosen or default device and feeds it from a shared engine, whose
 * mutex guards it between callbacks and control calls. Opening builds the shared cells once, and
 * starting a stream hands them to fresh callbacks, so the engine and its statistics outlive a
 * stream change. The render callback records timing, publishes which frame is heard when, then
 * renders. Errors go the other way: a cell is set and a futex wakes the waiter, which may then
 * restart or reopen the output. Stopping precedes starting, and a long silence in between becomes
 * a pause.
 */
#include "engine/output_stream.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

namespace chordova::engine {

namespace audio = platform::audio;

namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;
// Ascending order matters: choose_buffer starts from the first size that fits and moves on only
// for a strictly nearer one, so ties go to the smaller size.
constexpr std::array<std::uint32_t, 4> kBufferSizes{64, 128, 256, 512};

// Returns 0 when the clock cannot be read. In start_output a zero then fails the test against the
// last callback, so no gap is computed.
std::uint64_t wall_now_ns() noexcept {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * kSecondNs + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Raises the cell to value and never lowers it. A failed exchange reloads seen, so the loop ends
// as soon as another thread has stored something at least as large.
void store_max(std::atomic<std::uint64_t>& cell, std::uint64_t value) noexcept {
  std::uint64_t seen = cell.load(std::memory_order_relaxed);
  while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

bool engine_running(const Engine& e) noexcept {
  return e.transport.playing || e.transport.count_in.active || e.metronome.running();
}

// Silent, and nothing going that could start a sound by itself: a song, a
// count-in, the metronome, an audition (which may wait between its notes),
// and nothing held back for the disposal ring.
// Tails of released notes count as sound until they have died away.
bool nothing_sounds(const Engine& e, std::span<const float> buffer) noexcept {
  if (engine_running(e) || e.audition != nullptr || e.finished_audition || e.retire_holder) return false;
  for (float sample : buffer) {
    // The negated comparison makes a NaN sample count as sound, since NaN is not below the
    // threshold.
    if (!(std::abs(sample) < kQuietPeak)) return false;
  }
  return true;
}

DeviceJson json_of(const audio::DeviceInfo& d) { return {d.id, d.name.empty() ? d.id : d.name}; }

}  // namespace

// Writes one frame and time pair under a sequence number that is odd during the write. Two writers
// at once would break the numbering; both calls here are made with the engine mutex held.
void OutputClock::publish(std::uint64_t frame, std::uint64_t time_ns) noexcept {
  // Release on the data stores keeps the odd sequence visible to any reader
  // that sees the new data, without fences.
  const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  frame_.store(frame, std::memory_order_release);
  time_.store(time_ns, std::memory_order_release);
  sequence_.store(s + 2, std::memory_order_release);
}

std::optional<OutputClock::Reading> OutputClock::read() const noexcept {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    // Sequence 0 means that nothing has been published yet, so there is no pair to return.
    if (before == 0) return std::nullopt;
    if (before & 1u) continue;
    Reading r{frame_.load(std::memory_order_acquire), time_.load(std::memory_order_acquire)};
    // An unchanged sequence proves that both values belong to one publish. If it was 4 before the
    // loads and is 6 now, the pair may be mixed and is read again.
    if (sequence_.load(std::memory_order_relaxed) == before) return r;
  }
}

// The flag is set before the futex call, so a waiter about to sleep finds it nonzero and returns
// at once. Several wakes before one wait merge into a single one.
void WakeSignal::wake() noexcept {
  flag_.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&flag_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WakeSignal::wait_for(std::uint64_t timeout_ns) noexcept {
  // Takes a wake that came before the wait, and clears it so that the next wait does not see it
  // again.
  if (flag_.exchange(0, std::memory_order_acq_rel) != 0) return true;
  // The timeout is relative: 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
  timespec ts{static_cast<time_t>(timeout_ns / kSecondNs), static_cast<long>(timeout_ns % kSecondNs)};
  // The kernel sleeps only while the flag is still 0, which closes the window between the exchange
  // above and this call. The result is ignored because the flag alone decides what is returned.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&flag_), FUTEX_WAIT_PRIVATE, 0u, &ts, nullptr, 0);
  return flag_.exchange(0, std::memory_order_acq_rel) != 0;
}

// Takes the same lock as resume(), so once set(nullptr) returns, no resume call is still using the
// old stream and it can be destroyed.
void StreamResume::set(audio::Stream* stream) noexcept {
  std::lock_guard lock(mutex_);
  stream_ = stream;
}

void StreamResume::resume() noexcept {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->resume();
}

// The resume pointer is cleared before the stream is destroyed, so a concurrent resume cannot
// reach a dead stream. The null test covers an Output without that cell, such as one whose members
// were moved out.
Output::~Output() {
  // The stream goes first: its callbacks use the shared members.
  if (resume) resume->set(nullptr);
  stream.reset();
}

// Offers the listed sizes that fit the device's range and picks the one nearest the request. With
// a range of 100 to 300 the choices are 128 and 256, and a request for 512 gives 256. Without a
// range there are no choices and the size is not fixed.
BufferChoice choose_buffer(const std::optional<audio::BufferRange>& range, std::uint32_t requested) {
  BufferChoice choice;
  if (!range) return choice;
  for (std::uint32_t size : kBufferSizes) {
    if (size >= range->min_frames && size <= range->max_frames) choice.choices.push_back(size);
  }
  // No choice made: the device's own size. On a sound server that is its
  // default latency, which costs far less while idle than the smallest size.
  if (choice.choices.empty() || requested == 0) return choice;
  choice.fixed = true;
  choice.frames = choice.choices.front();
  for (std::uint32_t size : choice.choices) {
    const auto distance = [&](std::uint32_t s) { return s > requested ? s - requested : requested - s; };
    if (size == requested) {
      choice.frames = size;
      break;
    }
    // Strictly nearer wins: a request for 192 is 64 away from both 128 and 256, and stays at 128.
    if (distance(size) < distance(choice.frames)) choice.frames = size;
  }
  return choice;
}

std::vector<DeviceJson> output_device_names(audio::DeviceLayer& layer) {
  std::vector<DeviceJson> out;
  for (const audio::DeviceInfo& d : layer.output_devices()) {
    if (d.id.empty()) continue;
    out.push_back(json_of(d));
  }
  return out;
}

std::optional<OutputDevice> find_output_device_by_id(audio::DeviceLayer& layer, const std::string& id) {
  for (const audio::DeviceInfo& d : layer.output_devices()) {
    if (d.id == id) return OutputDevice{json_of(d)};
  }
  return std::nullopt;
}

// Falls back to the layer's default when nothing is chosen or the chosen id is not listed. The
// default must be listed too, otherwise the result is empty.
std::optional<OutputDevice> find_output_device(audio::DeviceLayer& layer, const std::optional<DeviceJson>& chosen) {
  if (chosen) {
    if (auto found = find_output_device_by_id(layer, chosen->id)) return found;
  }
  const std::optional<std::string> fallback = layer.default_output_id();
  if (!fallback) return std::nullopt;
  return find_output_device_by_id(layer, *fallback);
}

// The cells are shared pointers because the stream's callbacks hold copies of them. The rate given
// here is a starting value; start_output prepares the engine again for the stream it opens.
Output make_output(std::shared_ptr<audio::DeviceLayer> layer, double rate, std::span<const ShippedBeat> beats) {
  Output out;
  out.layer = std::move(layer);
  out.rings = make_engine_rings();
  out.engine = std::make_shared<EngineCell>();
  out.engine->engine = make_engine(rate, out.rings, beats);
  out.stream_error = std::make_shared<std::atomic<std::uint8_t>>(0);
  out.last_callback = std::make_shared<std::atomic<std::uint64_t>>(0);
  out.stats = std::make_shared<StreamStats>();
  out.clock = std::make_shared<OutputClock>();
  out.wake = std::make_shared<WakeSignal>();
  out.resume = std::make_shared<StreamResume>();
  return out;
}

base::Expected<Output, OutputError> open_output(std::shared_ptr<audio::DeviceLayer> layer, const SavedOutput& saved,
                                                std::span<const ShippedBeat> beats) {
  const std::optional<OutputDevice> device = find_output_device(*layer, saved.device);
  if (!device) return base::unexpected(OutputError{OutputError::Kind::NoDevice, "no output device"});
  auto config = layer->default_config(audio::Direction::Output, device->json.id);
  if (!config) return base::unexpected(OutputError{OutputError::Kind::Device, config.error().text()});
  Output out = make_output(std::move(layer), config->sample_rate, beats);
  // Keeps the saved choice even when another device was found, so that output_info can report the
  // chosen one as missing.
  out.chosen = saved.device;
  out.requested_buffer_frames = saved.buffer_frames;
  // The layer parameter has been moved from by now, so the list is read through out.layer.
  out.devices = output_device_names(*out.layer);
  auto started = start_output(out, *device);
  if (!started) return base::unexpected(started.error());
  return out;
}

// Can be called again on a stopped output. The engine, its transport and the statistics are left
// as they are.
void stop_stream(Output& output) {
  if (output.resume) output.resume->set(nullptr);
  output.stream.reset();
  output.in_use.reset();
  output.buffer_choices.clear();
  // No stream, no rate: what is built for the output waits for the next one.
  output.sample_rate = 0;
}

// Replaces the running stream with one on the given device. The old stream is stopped before
// anything can fail, and the fields describing the new one are filled in only after it has
// started, so an error leaves the output stopped.
base::Expected<void, OutputError> start_output(Output& output, const OutputDevice& device) {
  // Restart pause: a silence of a second or more pauses what was running.
  const std::uint64_t now = wall_now_ns();
  const std::uint64_t last = output.last_callback->load();
  if (last != 0 && now >= last && (now - last) >= kSecondNs) {
    const double elapsed = static_cast<double>(now - last) / 1e9;
    // Buffer length and latency are worked out before stop_stream, which clears in_use and
    // sample_rate. With 3 s elapsed and a last buffer of 4800 frames at 48000, the buffer covers
    // 0.1 s and the gap is 2.9 s.
    const double buffer = output.in_use && output.sample_rate > 0
                              ? static_cast<double>(output.stats->last_frames.load()) / output.sample_rate
                              : 0.0;
    const double gap = elapsed > buffer ? elapsed - buffer : 0.0;
    const auto latency_ns = static_cast<std::uint64_t>(
        output.in_use && output.sample_rate > 0
            ? static_cast<double>(output.stats->latency_frames.load()) / output.sample_rate * 1e9
            : 0.0);
    stop_stream(output);
    std::lock_guard lock(output.engine->mutex);
    Engine& e = *output.engine->engine;
    if (engine_running(e)) {
      // Commands still queued are applied first, so that the pause comes after them.
      apply_waiting_commands(e);
      // The pause record's heard time takes the gap off the clock: the clock
      // must stand at now, not at the last callback, or the gap counts twice.
      output.clock->publish(e.frame, now + latency_ns);
      e.gap_ms = gap * 1000.0;
      handle_command(e, EngineCommand::simple(CommandTag::Pause));
      e.gap_ms = 0;
    }
  } else {
    stop_stream(output);
  }
  auto config = output.layer->default_config(audio::Direction::Output, device.json.id);
  if (!config) return base::unexpected(OutputError{OutputError::Kind::Device, config.error().text()});
  // The render callback writes floats straight into the device buffer, so no other format can be
  // served.
  if (config->format != audio::SampleFormat::F32) {
    return base::unexpected(OutputError{OutputError::Kind::UnsupportedFormat,
                                        "unsupported sample format " +
                                            std::string(audio::sample_format_name(config->format))});
  }
  const BufferChoice buffer = choose_buffer(config->buffer_range, output.requested_buffer_frames);
  // Prepared before the first callback, which then publishes a jump.
  {
    std::lock_guard lock(output.engine->mutex);
    prepare(*output.engine->engine, config->sample_rate, config->channels);
  }
  // Cleared before the new stream opens: clearing it later could wipe out an error that stream has
  // already reported.
  output.stream_error->store(0);
  // A new state for each stream leaves the previous callback times empty, so the pause between two
  // streams is not measured as a late callback.
  auto state = std::make_shared<RenderState>();
  state->engine = output.engine;
  state->stats = output.stats;
  state->clock = output.clock;
  state->last_callback = output.last_callback;
  state->rings = output.rings;
  state->rate = config->sample_rate;
  state->channels = std::max<std::uint16_t>(1, config->channels);
  audio::OutputCallbacks callbacks;
  callbacks.render = [state](std::span<float> buffer_span, const audio::StreamTiming& timing) {
    render_callback(*state, buffer_span, timing);
  };
  callbacks.error = [stats = output.stats, cell = output.stream_error, wake = output.wake](
                        const audio::StreamError& error) { stream_error(*stats, *cell, *wake, error.kind); };
  callbacks.quiet = [state] { return output_quiet(*state); };
  audio::StreamConfig stream_config{config->sample_rate, config->channels, buffer.fixed ? buffer.frames : 0};
  auto stream = output.layer->open_output(device.json.id, stream_config, std::move(callbacks));
  if (!stream) return base::unexpected(OutputError{OutputError::Kind::Device, stream.error().text()});
  if (auto started = (*stream)->start(); !started) {
    return base::unexpected(OutputError{OutputError::Kind::Device, started.error().text()});
  }
  output.stream = std::move(*stream);
  if (output.resume) output.resume->set(output.stream.get());
  output.in_use = device.json;
  output.buffer_choices = buffer.choices;
  output.fixed_size = buffer.fixed;
  output.buffer_frames = buffer.frames;
  output.sample_rate = config->sample_rate;
  output.channels = config->channels;
  return {};
}

// Reports a move only when the start succeeded on a device other than the one in use. An output
// with nothing in use counts as different.
std::vector<OutputChange> restart_output(Output& output, const SavedOutput& saved) {
  output.chosen = saved.device;
  output.requested_buffer_frames = saved.buffer_frames;
  const std::optional<OutputDevice> device = find_output_device(*output.layer, output.chosen);
  if (!device) {
    stop_stream(output);
    return {};
  }
  // Must be decided before start_output, which clears and rewrites in_use.
  const bool differs = !output.in_use || output.in_use->id != device->json.id;
  if (start_output(output, *device) && differs) return {OutputChange{OutputChange::Kind::Moved, device->json}};
  return {};
}

// Pauses the engine and goes to the default device, leaving the saved choice untouched. The loss
// is reported whether or not the new stream starts.
OutputChange reopen_output(Output& output, const DeviceJson& lost) {
  stop_stream(output);
  {
    std::lock_guard lock(output.engine->mutex);
    Engine& e = *output.engine->engine;
    apply_waiting_commands(e);
    handle_command(e, EngineCommand::simple(CommandTag::Pause));
  }
  if (const std::optional<OutputDevice> device = find_output_device(*output.layer, std::nullopt)) {
    (void)start_output(output, *device);
  }
  return {OutputChange::Kind::Lost, lost};
}

OutputInfo output_info(const Output& output) {
  OutputInfo info;
  info.chosen = output.chosen;
  if (output.chosen && (!output.in_use || output.in_use->id != output.chosen->id)) info.missing = output.chosen;
  if (!output.in_use) return info;
  info.buffer_choices = output.buffer_choices;
  info.in_use = output.in_use;
  const std::uint64_t last_frames = output.stats->last_frames.load();
  const std::optional<std::uint32_t> reported = output.stream ? output.stream->buffer_frames() : std::nullopt;
  // The size comes from the fixed choice, then the stream's own report, then the last callback.
  // Until one of these exists it is marked unknown and reads 0.
  info.buffer_frames_known = last_frames != 0 || output.fixed_size || reported.has_value();
  if (output.fixed_size) {
    info.buffer_frames = output.buffer_frames;
  } else if (reported) {
    info.buffer_frames = *reported;
  } else {
    info.buffer_frames = static_cast<std::uint32_t>(last_frames);
  }
  info.sample_rate = output.sample_rate;
  info.channels = output.channels;
  if (output.sample_rate > 0) {
    info.latency_ms = static_cast<double>(output.stats->latency_frames.load()) / output.sample_rate * 1000.0;
  }
  return info;
}

void render_callback(RenderState& state, std::span<float> buffer, const audio::StreamTiming& timing) noexcept {
  StreamStats& stats = *state.stats;
  const std::size_t frames = buffer.size() / state.channels;
  // Unsigned subtraction would wrap if the device time were not later, so such a delay counts as
  // 0. A delay of 20 ms at 48000 gives 960 frames.
  const std::uint64_t delay_ns = timing.device_ns > timing.callback_ns ? timing.device_ns - timing.callback_ns : 0;
  const double latency = std::round(static_cast<double>(delay_ns) / 1e9 * state.rate);
  const auto latency_frames = static_cast<std::uint32_t>(std::clamp(latency, 0.0, 4294967295.0));
  stats.callbacks.fetch_add(1, std::memory_order_relaxed);
  store_max(stats.largest_frames, frames);
  stats.last_frames.store(frames, std::memory_order_relaxed);
  stats.latency_frames.store(latency_frames, std::memory_order_relaxed);
  const double buffer_seconds = static_cast<double>(frames) / state.rate;
  std::uint64_t host_interval = 0;
  if (state.previous_callback_ns) {
    host_interval = timing.callback_ns > *state.previous_callback_ns ? timing.callback_ns - *state.previous_callback_ns : 0;
    store_max(stats.largest_interval, host_interval);
    const double interval = static_cast<double>(host_interval) / 1e9;
    // With 256 frames at 48000 a buffer lasts 5.33 ms, so an interval above 8 ms is late. From one
    // second on it is treated as a stall below instead.
    if (interval > 1.5 * buffer_seconds && host_interval < kSecondNs) {
      stats.late_callbacks.fetch_add(1, std::memory_order_relaxed);
    }
  }
  state.previous_callback_ns = timing.callback_ns;
  const bool have_wall = timing.wall_ns != 0;
  std::uint64_t wall_interval = 0;
  if (have_wall) {
    if (state.previous_wall_ns && timing.wall_ns > *state.previous_wall_ns) wall_interval = timing.wall_ns - *state.previous_wall_ns;
    state.previous_wall_ns = timing.wall_ns;
    // Stored before the lock is tried, so a callback that outputs only silence still counts as a
    // sign of life for start_output.
    state.last_callback->store(timing.wall_ns, std::memory_order_relaxed);
  }
  // A busy engine costs one buffer of silence, never a wait.
  std::unique_lock lock(state.engine->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // The engine could not be inspected, so the run of quiet frames starts over.
    state.quiet_frames = 0;
    return;
  }
  Engine& e = *state.engine->engine;
  // The engine's current frame is the first one of this buffer, heard once the device delay has
  // passed. It is published before the pause below, which relies on the clock.
  if (have_wall) state.clock->publish(e.frame, timing.wall_ns + delay_ns);
  // A stall of a second or more pauses what was running, carrying the gap.
  const std::uint64_t gap = std::max(wall_interval, host_interval);
  if (gap >= kSecondNs && engine_running(e)) {
    const double seconds = static_cast<double>(gap) / 1e9;
    e.gap_ms = (seconds > buffer_seconds ? seconds - buffer_seconds : 0.0) * 1000.0;
    handle_command(e, EngineCommand::simple(CommandTag::Pause));
    e.gap_ms = 0;
  }
  e.latency_frames = latency_frames;
  const std::size_t engine_frames = buffer.size() / e.channels;
  render_engine(e, buffer.data(), engine_frames);
  // Silences samples left over when the buffer is not a whole number of engine frames, which would
  // otherwise hold stale data.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(engine_frames * e.channels), buffer.end(), 0.0f);
  state.quiet_frames = nothing_sounds(e, buffer) ? state.quiet_frames + frames : 0;
}

// The quiet run is counted in frames, so the limit in seconds is multiplied by the rate. A waiting
// command keeps the stream from counting as quiet, because it may start a sound.
bool output_quiet(const RenderState& state) noexcept {
  return static_cast<double>(state.quiet_frames) >= kQuietSeconds * state.rate &&
         (!state.rings || state.rings->commands.empty());
}

// Losing the device or the stream sets the cell and then wakes the waiter, in that order, so the
// waiter finds the reason on waking. Underruns and other errors are just counted and the stream
// goes on.
void stream_error(StreamStats& stats, std::atomic<std::uint8_t>& cell, WakeSignal& wake,
                  audio::StreamErrorKind kind) noexcept {
  switch (kind) {
    case audio::StreamErrorKind::DeviceNotAvailable:
      cell.store(static_cast<std::uint8_t>(StreamErrorCell::DeviceGone));
      wake.wake();
      break;
    case audio::StreamErrorKind::StreamInvalidated:
      cell.store(static_cast<std::uint8_t>(StreamErrorCell::Rebuild));
      wake.wake();
      break;
    case audio::StreamErrorKind::Xrun: stats.underrun_errors.fetch_add(1, std::memory_order_relaxed); break;
    case audio::StreamErrorKind::Other: stats.other_errors.fetch_add(1, std::memory_order_relaxed); break;
  }
}

}  // namespace chordova::engine
