// Opening the saved output at start-up and starting the three threads that
// serve it: the General MIDI bank loader, the heard-position emitter and the
// output-device watcher.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/playback/audio.h"
#include "platform/audio/device.h"

namespace chordova::app::playback {

// Reads audio-output.json from `data_folder`, opens the saved device (or the
// default) and announces it. Nothing, after the error is logged, when no
// output can be opened.
std::shared_ptr<Audio> open_audio_at_start(std::shared_ptr<platform::audio::DeviceLayer> layer,
                                           const std::optional<std::filesystem::path>& data_folder,
                                           const OutputDescriptionSink* sink);

// The three threads, in that order; they run until the process ends or
// stop_audio. Throws base::SpawnError when one cannot be started.
void start_audio_threads(const std::shared_ptr<Audio>& audio, const std::filesystem::path& resource_folder,
                         EventOut events, const OutputDescriptionSink* sink);

// The end of the sound at exit, before the host goes: stops the
// heard-position emitter and the watcher and waits for them, so that no event
// is sent any more, then drops the stream and closes the device layer, so
// that none of its threads or callbacks outlives the objects they use. The
// bank loader ends by itself. Does nothing a second time.
void stop_audio();

}  // namespace chordova::app::playback
