/*
 * Keeps the audio output on the right device by running passes on a thread of its own. A pass
 * refreshes the device list under the output lock, lets decide repair or move the stream, and
 * takes a snapshot of the result. It then logs and sends events from that snapshot with the lock
 * released. The thread sleeps on the shared wake object, which device notices and stop() also
 * signal, and pass_due filters out timeouts with nothing to do.
 */
#include "app/playback/output_watcher.h"

#include <optional>
#include <utility>

#include "app/playback/output_choice.h"
#include "base/log.h"

namespace chordova::app::playback {
namespace {

using engine::OutputChange;

bool lists_id(const std::vector<engine::DeviceJson>& devices, const std::string& id) {
  for (const auto& d : devices) {
    if (d.id == id) return true;
  }
  return false;
}

// Answers the entry from the current list, so the device keeps the name the system gives it now
// even if the saved one is older.
std::optional<engine::DeviceJson> listed(const std::vector<engine::DeviceJson>& devices, const std::string& id) {
  for (const auto& d : devices) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

// What one pass of the watcher found: at most one of lost, restarted or moved.
std::optional<OutputChange> decide(engine::Output& output, std::uint8_t error,
                                   const std::optional<std::string>& default_id) {
  const auto& devices = output.devices;
  if (output.in_use) {
    // A copy, because the calls below receive output and may change in_use while this device is
    // still needed.
    const engine::DeviceJson playing = *output.in_use;
    // The playing device counts as lost when the stream says so or when the fresh list no longer
    // holds its id. Ids are compared, not names, so a rename doesn't interrupt playback.
    bool lost = error == static_cast<std::uint8_t>(engine::StreamErrorCell::DeviceGone) || devices.empty() ||
                !lists_id(devices, playing.id);
    // A rebuild request restarts the stream on the same device. If the device can't be found or
    // started, it is treated as lost and the reopening below takes over.
    if (!lost && error == static_cast<std::uint8_t>(engine::StreamErrorCell::Rebuild)) {
      auto device = engine::find_output_device_by_id(*output.layer, playing.id);
      if (device && engine::start_output(output, *device)) return OutputChange{OutputChange::Kind::Restarted, {}};
      lost = true;
    }
    if (lost) return engine::reopen_output(output, playing);
  }
  // The chosen device wins while it is listed, otherwise the default one. With fake:c chosen but
  // unplugged the default plays; once fake:c is listed again, the next pass moves to it.
  std::optional<engine::DeviceJson> preferred;
  if (output.chosen) preferred = listed(devices, output.chosen->id);
  if (!preferred && default_id) preferred = listed(devices, *default_id);
  if (!preferred || (output.in_use && output.in_use->id == preferred->id)) return std::nullopt;
  auto device = engine::find_output_device(*output.layer, preferred);
  // A failed start reports no change, so no move is announced that didn't happen.
  if (!device || !engine::start_output(output, *device)) return std::nullopt;
  return OutputChange{OutputChange::Kind::Moved, device->json};
}

}  // namespace

// layer_ is read through audio_, so audio_ must stay declared before it. Keeping the layer here
// lets pass_due ask for its generation without taking the output lock.
OutputWatcher::OutputWatcher(std::shared_ptr<Audio> audio, EventOut events, const OutputDescriptionSink* sink)
    : audio_(std::move(audio)),
      events_(std::move(events)),
      sink_(sink),
      layer_(audio_->output.lock_ignoring_poison()->layer) {}

OutputWatcher::~OutputWatcher() { stop(); }

void OutputWatcher::start() {
  {
    // Device change notices wake the watcher as stream errors do.
    auto output = audio_->output.lock();
    // The callback captures the wake object and not the watcher, so a notice never touches the
    // watcher's own members.
    output->layer->set_change_callback([wake = audio_->wake] { wake->wake(); });
  }
  thread_ = base::Thread::spawn("", base::kDetachedThreadStack, [this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const bool woken = audio_->wake->wait_for(kWatchPeriodNs);
      // stop() also ends the wait, so the request is checked again before a pass could start.
      if (stop.stop_requested()) break;
      if (pass_due(woken)) pass();
    }
  });
}

// The stop request must come before the wake, or the thread could wake, see no request and wait
// again. The join comes before the lock because a running pass needs that lock to finish. Calling
// this twice is harmless: after the join the thread is no longer joinable.
void OutputWatcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  audio_->wake->wake();
  thread_.join();
  auto output = audio_->output.lock_ignoring_poison();
  if (output->layer) output->layer->set_change_callback(nullptr);
}

bool OutputWatcher::pass_due(bool woken) const {
  return woken || !passed_generation_ || !layer_ || layer_->generation() != *passed_generation_;
}

std::vector<OutputChange> OutputWatcher::pass() {
  std::vector<OutputChange> changes;
  Json state;
  engine::OutputInfo info;
  {
    auto output = audio_->output.lock();
    // Read before the enumeration: a change during the pass calls for another.
    const std::uint64_t generation = output->layer->generation();
    auto devices = engine::output_device_names(*output->layer);
    // Whole entries are compared, so a new name under the same id also counts as a change.
    if (devices != output->devices) {
      output->devices = std::move(devices);
      changes.push_back({OutputChange::Kind::DevicesChanged, std::nullopt});
    }
    const std::optional<std::string> default_id = output->layer->default_output_id();
    // Reading and clearing in one step makes each stream error count for one pass and loses none
    // that is stored in between.
    const std::uint8_t error = output->stream_error->exchange(0);
    if (auto change = decide(*output, error, default_id)) changes.push_back(std::move(*change));
    // Playing and no change announced since: a timed pass would find nothing
    // to do. Without a device a start is tried again at every pass.
    passed_generation_.reset();
    if (output->in_use) passed_generation_ = generation;
    if (!changes.empty()) state = audio_output_json(*output);
    // DevicesChanged can only be the first entry, so a second entry or a different last kind means
    // the stream itself changed. Only then is info needed for the announcement.
    if (changes.size() > 1 || (!changes.empty() && changes.back().kind != OutputChange::Kind::DevicesChanged))
      info = engine::output_info(*output);
  }
  bool announce = false;
  for (const OutputChange& change : changes) {
    const std::string name = change.device ? change.device->name : std::string();
    switch (change.kind) {
      case OutputChange::Kind::DevicesChanged: base::log_info(kAudioTarget, "audio devices changed"); break;
      case OutputChange::Kind::Lost: {
        base::log_warn(kAudioTarget, "audio output lost: {}", name);
        Json notice = Json::object();
        notice["kind"] = "deviceLost";
        notice["device"] = name;
        if (events_) events_(kAudioNoticeEvent, notice);
        announce = true;
        break;
      }
      case OutputChange::Kind::Moved:
        base::log_info(kAudioTarget, "audio output moved to {}", name);
        announce = true;
        break;
      case OutputChange::Kind::Restarted:
        base::log_info(kAudioTarget, "audio output restarted");
        announce = true;
        break;
    }
  }
  if (announce) announce_output(sink_, info);
  // Sent once per pass and after the loop, so a deviceLost notice reaches the receiver before the
  // state that replaces it.
  if (!changes.empty() && events_) events_(kAudioOutputEvent, state);
  return changes;
}

}  // namespace chordova::app::playback
