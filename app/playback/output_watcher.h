// The output-device watcher: a thread that follows the system's devices for
// the whole run, moving the output to the preferred device, rebuilding the
// stream after a route change, reopening on the default when the playing
// device disappears, and telling the windows ("audio-output", "audio-notice").
#pragma once

#include <memory>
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

 private:
  std::shared_ptr<Audio> audio_;
  EventOut events_;
  const OutputDescriptionSink* sink_;
  base::Thread thread_;
};

}  // namespace chordova::app::playback
