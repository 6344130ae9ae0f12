// Plays a standard MIDI file through the SoundFont synthesizer offline: every
// event lands on its own sample frame, and the audio goes to a sink in chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/beats/midi_file.h"
#include "fontvoice/soundfont.h"

namespace chordova::fontrender {

struct RenderOptions {
  int32_t sample_rate = 48000;
  uint32_t block_size = 64;
  uint32_t polyphony = 128;
  bool effects = false;
  double tail_seconds = 1.0;  // rendered after the last event
  uint64_t frames = 0;        // when not 0: exactly this many frames, whatever the file's length
};

using AudioSink = std::function<void(std::span<const float> left, std::span<const float> right)>;

// Answers the frames rendered, or the synthesizer's settings error text.
base::Expected<uint64_t, std::string> render_midi(const engine::MidiFile& file,
                                                  std::shared_ptr<const fontvoice::SoundFont> bank,
                                                  const RenderOptions& options, const AudioSink& sink);

// Reads a whole bank file; the error is "{path}: {reason}" or the bank's error text.

// 16-bit stereo PCM WAV, written as it comes; the sizes are filled in by finish().
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();
  bool open(const std::string& path, int32_t sample_rate);
  void write(std::span<const float> left, std::span<const float> right);
  bool finish();

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;  // the file's, until it is closed
  std::vector<int16_t> pcm_;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace chordova::fontrender
