/*
 * Drives the engine's output stream on a fake audio device and saves what it plays as a WAV.
 * open_offline_output sets up the device and stream, send_commands fills the engine's queue, and
 * render_to_wav advances the stream step by step while recording, all sharing one OfflineOutput.
 * Commands meant to apply from the first frame must be sent before render_to_wav, since that is
 * where the stream is run.
 */
#include "tools/render/offline_output.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/soundfont_synth.h"

namespace chordova::render {

namespace audio = platform::audio;

base::Expected<OfflineOutput, std::string> open_offline_output(std::uint32_t rate, std::uint32_t buffer_frames) {
  OfflineOutput out;
  out.layer = std::make_shared<audio::FakeLayer>();
  audio::FakeDevice device;
  device.id = "fake:render";
  device.name = "Offline render";
  device.sample_rate = rate;
  // The device has to be registered and made the default before open_output, whose saved choice
  // carries just a buffer size.
  out.layer->add_device(device);
  out.layer->set_default(audio::Direction::Output, device.id);
  auto opened = engine::open_output(out.layer, engine::SavedOutput{std::nullopt, buffer_frames});
  if (!opened) return base::unexpected(opened.error().text);
  out.output = std::move(*opened);
  return out;
}

base::Expected<std::shared_ptr<const engine::SynthesizerSource>, std::string> general_midi_bank(
    const std::optional<std::filesystem::path>& soundfont) {
  // Without a path no file is read, so this branch can't return an error.
  if (!soundfont) return std::shared_ptr<const engine::SynthesizerSource>(std::make_shared<engine::RecordingSynthesizerSource>());
  auto loaded = engine::load_soundfont_source(*soundfont);
  if (!loaded) return base::unexpected("the SoundFont could not be read: " + loaded.error());
  return std::shared_ptr<const engine::SynthesizerSource>(*loaded);
}

// Leaves the vector empty on success and on failure, so the caller has nothing to free. If the
// third of five commands doesn't fit, the first two stay queued and the last two are destroyed
// here; the third was already handed to push_command.
base::Expected<void, std::string> send_commands(OfflineOutput& out, std::vector<engine::EngineCommand>& commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!engine::push_command(*out.output.rings, commands[i])) {
      for (std::size_t j = i + 1; j < commands.size(); ++j) commands[j].destroy_owned();
      commands.clear();
      return base::unexpected(std::string("the engine's queue is full"));
    }
  }
  commands.clear();
  return {};
}

namespace {

// The stream renders whole buffers; the file gets exactly `frames`, written
// beside the target and renamed into place once complete.
base::Expected<void, std::string> finish_file(const std::filesystem::path& recorded, std::uint64_t frames,
                                              const std::filesystem::path& wav, bool pcm16) {
  auto data = audio::read_wav(recorded);
  if (!data) return base::unexpected(data.error());
  const std::filesystem::path part = wav.string() + ".part";
  auto writer = audio::WavWriter::create(part, data->sample_rate, data->channels,
                                         pcm16 ? audio::WavEncoding::Pcm16 : audio::WavEncoding::Float32);
  if (!writer) return base::unexpected(writer.error());
  // Frames become samples across channels, 100 stereo frames being 200, and the count never
  // exceeds what was recorded.
  const std::size_t samples = std::min<std::size_t>(data->samples.size(), frames * data->channels);
  auto wrote = writer->write(std::span<const float>(data->samples.data(), samples));
  if (wrote) wrote = writer->finish();
  std::error_code ignored;
  // Once writing has been tried the recording is deleted whatever the outcome; an error in
  // deleting it doesn't fail the render.
  std::filesystem::remove(recorded, ignored);
  if (!wrote) {
    std::filesystem::remove(part, ignored);
    return base::unexpected(wrote.error());
  }
  std::error_code renamed;
  // Until this step an existing file at the target is untouched, so a failed write leaves it as it
  // was.
  std::filesystem::rename(part, wav, renamed);
  if (renamed) {
    std::filesystem::remove(part, ignored);
    return base::unexpected(wav.string() + ": " + renamed.message());
  }
  return {};
}

}  // namespace

base::Expected<RenderReport, std::string> render_to_wav(OfflineOutput& out, std::uint64_t frames,
                                                        const std::filesystem::path& wav, bool pcm16) {
  const std::filesystem::path recorded = wav.string() + ".rendering";
  auto recording = out.layer->record_output(recorded, audio::WavEncoding::Float32);
  if (!recording) return base::unexpected(recording.error().text());
  // At least 1, because it is both the step size below and a divisor in the report.
  const std::uint64_t rate = std::max<std::uint32_t>(out.output.sample_rate, 1);
  const auto began = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  while (done < frames) {
    // Steps of at most one second let the status and disposal queues be emptied in between. At 48
    // kHz, 180000 frames take three steps of 48000 and one of 36000 if each runs exactly as asked.
    const std::uint64_t ran = out.layer->run_for(std::min<std::uint64_t>(frames - done, rate));
    while (out.output.rings->status.pop()) {
    }
    engine::drain_disposal(*out.output.rings);
    // Without this a stopped stream would loop forever. What was recorded so far is still saved,
    // and the report's frame count shows the shortfall.
    if (ran == 0) break;  // the stream stopped
    done += ran;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  auto finished = out.layer->finish_recording();
  if (!finished) {
    std::error_code ignored;
    std::filesystem::remove(recorded, ignored);
    return base::unexpected(finished.error().text());
  }
  // Whole buffers can carry the stream past the request, so the count is cut back before trimming
  // and reporting.
  done = std::min(done, frames);
  if (auto file = finish_file(recorded, done, wav, pcm16); !file) return base::unexpected(file.error());
  RenderReport report;
  report.frames = done;
  report.audio_seconds = static_cast<double>(done) / static_cast<double>(rate);
  report.wall_seconds = wall;
  // Audio seconds per second of real time, or 0 when the clock measured no time at all.
  report.realtime_factor = wall > 0 ? report.audio_seconds / wall : 0;
  return report;
}

}  // namespace chordova::render
