// The fake output device an offline render plays through, and the pump that
// runs the engine on it into a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "engine/general_midi.h"
#include "engine/output_stream.h"
#include "platform/audio/fake_layer.h"

namespace chordova::render {

struct RenderReport {
  std::uint64_t frames = 0;
  double audio_seconds = 0;
  double wall_seconds = 0;
  double realtime_factor = 0;  // audio seconds per wall second
};

struct OfflineOutput {
  std::shared_ptr<platform::audio::FakeLayer> layer;  // declared first: outlives the stream
  engine::Output output;
};

// The engine's output opened on a fresh fake device at `rate`; the stream
// renders only when the render below pumps it.
base::Expected<OfflineOutput, std::string> open_offline_output(std::uint32_t rate, std::uint32_t buffer_frames);

// The General MIDI bank a render plays: the SoundFont when one is given,
// else the plain sine stand-in.
base::Expected<std::shared_ptr<const engine::SynthesizerSource>, std::string> general_midi_bank(
    const std::optional<std::filesystem::path>& soundfont);

// Queues `commands` in order; fails when the ring is full.
base::Expected<void, std::string> send_commands(OfflineOutput& out, std::vector<engine::EngineCommand>& commands);

// Pumps `frames` frames into `wav`, draining status and disposal as the
// control side would. The file appears only when complete.
base::Expected<RenderReport, std::string> render_to_wav(OfflineOutput& out, std::uint64_t frames,
                                                        const std::filesystem::path& wav, bool pcm16);

}  // namespace chordova::render
