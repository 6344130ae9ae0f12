/*
 * Turns an audition's JSON into engine commands and renders them to a WAV file. The notes and the
 * optional target are read and joined into one request, whose latest event sets the default
 * length. Sampler, bank and output are then built, and the commands are queued in order before the
 * pump runs.
 */
#include "tools/render/render_audition.h"

#include <algorithm>
#include <cmath>

#include "app/playback/argument_readers.h"
#include "app/playback/metronome_packing.h"
#include "base/strict_json.h"

namespace chordova::render {

using engine::EngineCommand;

base::Expected<RenderReport, std::string> render_audition(std::string_view text, const AuditionRenderOptions& o,
                                                          const std::filesystem::path& wav) {
  auto json = base::parse_strict_json(text);
  if (!json) return base::unexpected("the audition is not valid JSON: " + json.error());
  if (!json->is_object() || !json->contains("notes") || !(*json)["notes"].is_array()) {
    return base::unexpected(std::string("the audition needs a list of notes"));
  }
  std::vector<app::playback::AuditionNoteJson> notes;
  for (const base::Json& n : (*json)["notes"]) {
    auto note = app::playback::read_audition_note(n);
    if (!note) return base::unexpected("a note: " + note.error());
    notes.push_back(*note);
  }
  std::optional<app::playback::AuditionTargetJson> target;
  if (json->contains("target") && !(*json)["target"].is_null()) {
    auto read = app::playback::read_audition_target((*json)["target"]);
    if (!read) return base::unexpected("the target: " + read.error());
    target = *read;
  }
  auto request = app::playback::build_audition_request(notes, target);
  if (!request) return base::unexpected(request.error());
  double last_ms = 0;
  // Takes the maximum over all events, so it doesn't depend on their order. A latest event at 2500
  // ms gives 2.5 + 1.0 = 3.5 s, which is 168000 frames at 48000 Hz.
  for (std::uint64_t i = 0; i < (*request)->count; ++i) last_ms = std::max(last_ms, (*request)->events[i].time);
  const double seconds = o.seconds.value_or(last_ms / 1000.0 + 1.0);
  // Also catches a length given by the caller. NaN, infinity or a negative value must not reach
  // the conversion to an unsigned frame count below.
  if (!std::isfinite(seconds) || seconds <= 0) return base::unexpected(std::string("the length must be positive"));

  // Everything that can fail comes before the commands that own objects.
  std::unique_ptr<engine::PackSampler> sampler;
  if (!o.slots.empty()) {
    std::vector<engine::ChannelChain> chains;
    // The chain travels inside the sampler, so a tone is built only when there are slots.
    if (o.tone) {
      auto chain = build_tone(engine::kAuditionChannel, *o.tone, o.sample_rate);
      if (!chain) return base::unexpected(chain.error());
      chains.push_back(std::move(*chain));
    }
    auto built = build_slot_sampler(o.slots, o.sample_rate, std::move(chains));
    if (!built) return base::unexpected(built.error());
    sampler = std::move(*built);
  }
  auto bank = general_midi_bank(o.soundfont);
  if (!bank) return base::unexpected(bank.error());
  auto out = open_offline_output(o.sample_rate, o.buffer_frames);
  if (!out) return base::unexpected(out.error());
  std::vector<EngineCommand> commands;
  if (sampler) commands.push_back(EngineCommand::set_instrument_sampler(std::move(sampler)));
  if (auto synth = engine::create_gm_synth(*bank, o.sample_rate)) {
    commands.push_back(EngineCommand::set_general_midi(std::move(*synth)));
  }
  commands.push_back(EngineCommand::set_volume(o.volume));
  // Queued last, so the sampler, the synth and the volume are set before the first note is
  // handled.
  commands.push_back(EngineCommand::audition(std::move(*request)));
  if (auto sent = send_commands(*out, commands); !sent) return base::unexpected(sent.error());
  // Rounding up keeps a part frame: 0.00001 s at 48000 Hz is 0.48 and becomes one frame, never
  // zero.
  return render_to_wav(*out, static_cast<std::uint64_t>(std::ceil(seconds * o.sample_rate)), wav, o.pcm16);
}

}  // namespace chordova::render
