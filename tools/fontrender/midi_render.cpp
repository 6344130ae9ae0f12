/*
 * Plays a MIDI file's merged events into a synthesizer, and stores audio blocks as a 16-bit stereo
 * WAV file. The renderer turns ticks into seconds at the tempo in force, renders up to an event's
 * frame and only then applies the event, so a change is heard from its own frame onwards. Audio
 * leaves in small blocks through the caller's sink, so the renderer's buffers do not grow with the
 * length. The writer expects open, then the writes, then finish, because the header is first
 * written for zero data bytes and gets its real sizes at the end.
 */
#include "tools/fontrender/midi_render.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fontvoice/synthesizer.h"

namespace chordova::fontrender {

using base::unexpected;
using engine::MidiEventKind;

namespace {

// Seconds per tick from the file's division and the current tempo.
struct Clock {
  uint16_t division;
  uint32_t tempo = 500000;  // microseconds per quarter note
  // Bit 15 marks SMPTE time, where the high byte is a negated frame rate, the low byte is ticks
  // per frame, and tempo plays no part: 0xE728 is 25 frames of 40 ticks, or 1 ms a tick. Otherwise
  // the division is ticks per quarter note, so 480 at the default tempo gives about 1.04 ms.
  // Unusable divisions yield 0, which stops time instead of dividing by zero.
  double seconds_per_tick() const {
    if (division & 0x8000u) {
      const int fps = -static_cast<int8_t>(division >> 8);
      const int per_frame = division & 0xFF;
      return fps > 0 && per_frame > 0 ? 1.0 / (fps * per_frame) : 0.0;
    }
    return division > 0 ? tempo / (1e6 * division) : 0.0;
  }
};

void send(fontvoice::Synthesizer& synth, const engine::MidiEvent& e) {
  switch (e.kind) {
    case MidiEventKind::NoteOff: synth.process_midi_message(e.channel, 0x80, e.data1, e.data2); break;
    case MidiEventKind::NoteOn: synth.process_midi_message(e.channel, 0x90, e.data1, e.data2); break;
    case MidiEventKind::ControlChange: synth.process_midi_message(e.channel, 0xB0, e.data1, e.data2); break;
    case MidiEventKind::ProgramChange: synth.process_midi_message(e.channel, 0xC0, e.data1, 0); break;
    case MidiEventKind::PitchBend:
      // The 14-bit value travels as two 7-bit halves, low half first: 8192 becomes 0 and 64.
      synth.process_midi_message(e.channel, 0xE0, static_cast<int>(e.value & 0x7F), static_cast<int>(e.value >> 7));
      break;
    default: break;
  }
}

}  // namespace

base::Expected<uint64_t, std::string> render_midi(const engine::MidiFile& file,
                                                  std::shared_ptr<const fontvoice::SoundFont> bank,
                                                  const RenderOptions& options, const AudioSink& sink) {
  auto made = fontvoice::synthesizer_new(std::move(bank), {.sample_rate = options.sample_rate,
                                                            .block_size = options.block_size,
                                                            .maximum_polyphony = options.polyphony,
                                                            .with_effects = options.effects});
  if (!made) return unexpected(made.error().debug_text());
  fontvoice::Synthesizer& synth = *made;

  constexpr size_t kChunk = 1024;
  std::vector<float> left(kChunk), right(kChunk);
  uint64_t rendered = 0;
  const auto render_until = [&](uint64_t frame) {
    // A limit of 0 means no limit. Once the limit is reached, later events still go to the
    // synthesizer but produce no more audio.
    if (options.frames != 0) frame = std::min(frame, options.frames);
    while (rendered < frame) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, frame - rendered));
      synth.render_block({left.data(), n}, {right.data(), n});
      // The sink sees the same two buffers on each pass, so it must use or copy the samples before
      // it returns. 2,500 frames arrive as 1,024, 1,024 and 452.
      sink({left.data(), n}, {right.data(), n});
      rendered += n;
    }
  };

  Clock clock{file.division};
  uint64_t last_tick = 0;
  double seconds = 0;
  for (const engine::MergedMidiEvent& merged : engine::merge_tracks(file)) {
    const engine::MidiEvent& e = merged.event;
    // The elapsed ticks are counted before a tempo event takes effect, so they keep the old tempo.
    // Rounding is applied to the running total, not to each gap, so rounding errors do not add up.
    seconds += static_cast<double>(e.tick - last_tick) * clock.seconds_per_tick();
    last_tick = e.tick;
    render_until(static_cast<uint64_t>(std::llround(seconds * options.sample_rate)));
    if (e.kind == MidiEventKind::Tempo) {
      // A tempo of zero would stop time for all later ticks, so the previous one stays.
      if (e.value > 0) clock.tempo = e.value;
    } else {
      send(synth, e);
    }
  }
  // Track ends after the last event still count as playing time.
  uint64_t end_tick = last_tick;
  for (const engine::MidiTrack& t : file.tracks) end_tick = std::max(end_tick, t.length);
  seconds += static_cast<double>(end_tick - last_tick) * clock.seconds_per_tick();
  // A negative or non-finite tail counts as none rather than as an endless render.
  const double tail = std::isfinite(options.tail_seconds) ? std::max(0.0, options.tail_seconds) : 0.0;
  const auto end = static_cast<uint64_t>(std::llround((seconds + tail) * options.sample_rate));
  // With a frame limit the output has exactly that length: a longer piece is cut, and a shorter
  // one is rendered on past its end.
  render_until(options.frames != 0 ? options.frames : end);
  return rendered;
}

namespace {
void put_u16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put_u32(std::FILE* f, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void write_header(std::FILE* f, int32_t rate, uint32_t data_bytes) {
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
  put_u32(f, 36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_u32(f, 16);
  put_u16(f, 1);  // PCM
  put_u16(f, 2);
  put_u32(f, static_cast<uint32_t>(rate));
  // Two channels of two bytes make 4 bytes a frame, so 48000 Hz gives 192000 bytes a second.
  put_u32(f, static_cast<uint32_t>(rate) * 4);
  put_u16(f, 4);
  put_u16(f, 16);
  std::fwrite("data", 1, 4, f);
  put_u32(f, data_bytes);
}
}  // namespace

// Reached with an open file only if finish was not called; the sizes in the header then still say
// zero.
WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, int32_t sample_rate) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  // Minutes of audio are tens of megabytes: write them in few large calls.
  buffer_.resize(size_t{1} << 20);
  // setvbuf has to come before the first write, and the stream uses the buffer until it is closed,
  // so the buffer is a member.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  write_header(file_, sample_rate, 0);
  return true;
}

// The length comes from left, so right must have at least as many samples.
void WavWriter::write(std::span<const float> left, std::span<const float> right) {
  if (!file_) return;
  pcm_.resize(left.size() * 2);
  std::vector<int16_t>& pcm = pcm_;
  // Four frames at a time; the conversion rounds to nearest, ties to even, as
  // lrint does. A sample that is not a number is written as silence.
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), full = _mm_set1_ps(32767.0f);
  const auto to_int = [&](const float* p) {
    __m128 x = _mm_loadu_ps(p);
    // A NaN is unordered with itself, so its mask is all zeros and the sample becomes 0. The clamp
    // that follows keeps the result within ±32767; 0.5 scales to 16383.5 and rounds to 16384.
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, low), high), full));
  };
  const auto one = [](float x) {
    return std::isnan(x) ? int16_t{0} : static_cast<int16_t>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  };
  size_t i = 0;
  for (; i + 4 <= left.size(); i += 4) {
    const __m128i l = to_int(left.data() + i), r = to_int(right.data() + i);
    // Unpacking interleaves the channels as l0 r0 l1 r1 and l2 r2 l3 r3, and packing narrows these
    // to eight 16-bit samples in file order.
    const __m128i frames = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm.data() + 2 * i), frames);
  }
  // Handles the last one to three frames when the length is not a multiple of four, with the same
  // rounding.
  for (; i < left.size(); ++i) {
    pcm[2 * i] = one(left[i]);
    pcm[2 * i + 1] = one(right[i]);
  }
  if (std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file_) != pcm.size()) failed_ = true;
  frames_ += left.size();
}

bool WavWriter::finish() {
  if (!file_) return false;
  const uint64_t bytes = frames_ * 4;
  // The cap keeps 36 + data_bytes within the header's 32-bit field.
  const auto data_bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu - 36));
  std::fseek(file_, 4, SEEK_SET);
  put_u32(file_, 36 + data_bytes);
  std::fseek(file_, 40, SEEK_SET);
  put_u32(file_, data_bytes);
  const bool ok = !failed_ && std::fflush(file_) == 0;
  // The file is closed even after an earlier error, and a failed close counts as a failure as
  // well. Clearing file_ keeps the destructor from closing it twice.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

}  // namespace chordova::fontrender
