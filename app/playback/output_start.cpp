/*
 * Opens the output at start-up, starts the threads that serve it and shuts the sound down at exit.
 * The Audio from open_audio_at_start is shared by the bank loader, the emitter and the watcher;
 * the last two are kept in one process-wide record so that stop_audio can reach them. Shutting
 * down goes from the users to the source: emitter and watcher, then the stream, then the device
 * layer.
 */
#include "app/playback/output_start.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/playback/anchor_emitter.h"
#include "app/playback/general_midi_loader.h"
#include "app/playback/output_choice.h"
#include "app/playback/output_state.h"
#include "app/playback/output_watcher.h"
#include "base/log.h"
#include "base/thread.h"
#include "engine/beats/shipped_beat.h"

namespace chordova::app::playback {
namespace {

// The mutex guards the other fields. audio also tells whether there is still an output to stop,
// since stop_audio takes it out and returns early when it finds null.
struct AudioThreads {
  std::mutex mutex;
  std::shared_ptr<Audio> audio;
  std::unique_ptr<AnchorEmitter> emitter;
  std::unique_ptr<OutputWatcher> watcher;
};

// Never destroyed: the threads may outlive static destruction at exit.
AudioThreads& audio_threads() {
  static auto* threads = new AudioThreads();
  return *threads;
}

}  // namespace

std::shared_ptr<Audio> open_audio_at_start(std::shared_ptr<platform::audio::DeviceLayer> layer,
                                           const std::optional<std::filesystem::path>& data_folder,
                                           const OutputDescriptionSink* sink) {
  std::optional<std::filesystem::path> saved_path;
  // The path is handed on to the Audio, and later choices are saved to the same place.
  if (data_folder) saved_path = *data_folder / kSavedOutputFile;
  const engine::SavedOutput saved = load_saved_output(saved_path);

  auto opened = engine::open_output(std::move(layer), saved, engine::load_shipped_beats());
  if (!opened) {
    base::log_error(kAudioTarget, "no audio output could be opened: {}", opened.error().text);
    return nullptr;
  }
  // Must be read before the output is moved into the Audio below.
  const engine::OutputInfo info = engine::output_info(*opened);
  // An absent saved device is only worth a warning, because another output has been opened by now.
  if (info.missing) base::log_warn(kAudioTarget, "the chosen output {} is not connected", info.missing->name);
  announce_output(sink, info);
  return std::make_shared<Audio>(std::move(saved_path), std::move(*opened));
}

void start_audio_threads(const std::shared_ptr<Audio>& audio, const std::filesystem::path& resource_folder,
                         EventOut events, const OutputDescriptionSink* sink) {
  // The detached loader holds its own reference, so the Audio lives until the bank is loaded even
  // if stop_audio has let go of it.
  base::spawn_detached("", base::kDetachedThreadStack, [audio, bank = resource_folder / kGeneralMidiBank] {
    load_general_midi_bank(bank, *audio, soundfont_bank_reader());
  });
  AudioThreads& threads = audio_threads();
  std::lock_guard lock(threads.mutex);
  threads.audio = audio;
  threads.emitter = std::make_unique<AnchorEmitter>(audio, events);
  threads.emitter->start();
  threads.watcher = std::make_unique<OutputWatcher>(audio, std::move(events), sink);
  threads.watcher->start();
}

void stop_audio() {
  AudioThreads& threads = audio_threads();
  std::lock_guard lock(threads.mutex);
  // Stopped before the stream, which they must not use once it is dropped. Either is null if
  // start_audio_threads never got as far as making it.
  if (threads.emitter) threads.emitter->stop();
  if (threads.watcher) threads.watcher->stop();
  const std::shared_ptr<Audio> audio = std::exchange(threads.audio, nullptr);
  if (!audio) return;
  std::shared_ptr<platform::audio::DeviceLayer> layer;
  {
    // A lock poisoned by a failure elsewhere must not keep the stream from being stopped at exit.
    auto output = audio->output.lock_ignoring_poison();
    engine::stop_stream(*output);
    layer = output->layer;
  }
  // Outside the output lock: closing waits for the layer's notice thread.
  if (layer) layer->close();
}

}  // namespace chordova::app::playback
