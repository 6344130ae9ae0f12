/*
 * Puts a new device or buffer size into effect: the output is restarted, the choice saved, and the
 * new state logged and sent as an event. Both choices run through apply_choice and differ only in
 * the function that builds the SavedOutput, which replaces one half and copies the other from the
 * output.
 */
#include "app/playback/output_choice.h"

#include <utility>

#include "base/log.h"

namespace chordova::app::playback {
namespace {

// `choice` makes the new SavedOutput from the record under the same lock, so
// two choices never interleave.
template <class Choice>
Json apply_choice(Audio& audio, Choice choice, const OutputDescriptionSink* sink, const EventOut& events) {
  Json state;
  engine::OutputInfo info;
  {
    auto output = audio.output.lock();
    (void)engine::restart_output(*output, choice(*output));
    // Written under the lock, so the file ends up with the choice that was applied last.
    save_output(audio.saved_path, engine::SavedOutput{output->chosen, output->requested_buffer_frames});
    // Taken before the lock is released, so both describe the same output, while the sink and the
    // event receivers run without holding it.
    state = audio_output_json(*output);
    info = engine::output_info(*output);
  }
  announce_output(sink, info);
  if (events) events(kAudioOutputEvent, state);
  return state;
}

}  // namespace

void announce_output(const OutputDescriptionSink* sink, const engine::OutputInfo& info) {
  // The pointer and the function inside it may each be empty; the log line is written either way.
  if (sink != nullptr && sink->store) sink->store(describe_output(info));
  base::log_info(kAudioTarget, "audio output {}", describe_output(info));
}

Json current_output(Audio& audio) {
  auto output = audio.output.lock();
  return audio_output_json(*output);
}

Json choose_device(Audio& audio, std::optional<engine::DeviceJson> device, const OutputDescriptionSink* sink,
                   const EventOut& events) {
  auto choice = [&](const engine::Output& o) { return engine::SavedOutput{device, o.requested_buffer_frames}; };
  return apply_choice(audio, choice, sink, events);
}

Json choose_latency(Audio& audio, std::uint32_t buffer_frames, const OutputDescriptionSink* sink,
                    const EventOut& events) {
  auto choice = [&](const engine::Output& o) { return engine::SavedOutput{o.chosen, buffer_frames}; };
  return apply_choice(audio, choice, sink, events);
}

}  // namespace chordova::app::playback
