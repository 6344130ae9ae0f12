// The output-device watcher: a thread that follows the system's devices for
// the whole run, moving the output to the preferred device, rebuilding the
// stream after a route change, reopening on the default when the playing
// device disappears, and telling the windows ("audio-output", "audio-notice").
// Passes run when a stream error or a device change notice wakes it, and
// otherwise every period only while there is something to retry: the layer
// announces every change of its devices and defaults.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/playback/audio.h"
#include "base/thread.h"
#include "engine/output_stream.h"

namespace chordova::app::playback {

inline constexpr std::uint64_t kWatchPeriodNs = 250'000'000;

class OutputWatcher {
 public:
  OutputWatcher(std::shared_ptr<Audio> audio, EventOut events, const OutputDescriptionSink* sink);
  ~OutputWatcher();
  OutputWatcher(const OutputWatcher&) = delete;
  OutputWatcher& operator=(const OutputWatcher&) = delete;

  // Starts the thread; throws base::SpawnError when it cannot.
  void start();
  void stop();

  // One pass after the wait: decides under the output lock, then logs,
  // announces and sends. Answers the changes it recorded.
  std::vector<engine::OutputChange> pass();
  // Whether the thread runs a pass after its wait: always when woken, and
  // after a timeout only when the layer changed since the latest pass or
  // that pass left no device playing.
  bool pass_due(bool woken) const;

 private:
  std::shared_ptr<Audio> audio_;
  EventOut events_;
  const OutputDescriptionSink* sink_;
  std::shared_ptr<platform::audio::DeviceLayer> layer_;
  // The layer's generation when the latest pass began, if that pass left a
  // device playing; read only by the watcher's thread.
  std::optional<std::uint64_t> passed_generation_;
  base::Thread thread_;
};

}  // namespace chordova::app::playback
