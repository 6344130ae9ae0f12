// The output commands' bodies: the state of the output, and a new device or
// buffer size put into effect, remembered, announced and sent to the windows.
#pragma once

#include <cstdint>
#include <optional>

#include "app/playback/audio.h"
#include "app/playback/output_state.h"

namespace chordova::app::playback {

inline constexpr std::string_view kAudioOutputEvent = "audio-output";
inline constexpr std::string_view kAudioNoticeEvent = "audio-notice";

// Keeps the description for reports (when a sink is given) and logs
// "audio output {}".
void announce_output(const OutputDescriptionSink* sink, const engine::OutputInfo& info);

Json current_output(Audio& audio);

// Restart with the new choice, write audio-output.json, announce and send
// "audio-output"; both answer the state after the change.
Json choose_device(Audio& audio, std::optional<engine::DeviceJson> device, const OutputDescriptionSink* sink,
                   const EventOut& events);
Json choose_latency(Audio& audio, std::uint32_t buffer_frames, const OutputDescriptionSink* sink,
                    const EventOut& events);

}  // namespace chordova::app::playback
