/*
 * Checks metronome settings, then renders the engine's free metronome to a WAV file. Settings are
 * refused before the output is opened or a kit is loaded, so a bad value costs nothing and leaves
 * no file. The kit, if given, and the levels are queued ahead of the start command, and the pump
 * then runs for the length asked.
 */
#include "tools/render/render_metronome.h"

#include <cmath>

#include "engine/beats/shipped_beat.h"

namespace chordova::render {

using engine::EngineCommand;

std::optional<MetronomeSoundChoice> metronome_sound(std::string_view name) noexcept {
  // Names match exactly. Kind 0 is the click, with index 0; kind 1 takes its index from the
  // shipped grooves.
  if (name == "click") return MetronomeSoundChoice{0, 0};
  if (auto index = engine::shipped_beat_index(name)) return MetronomeSoundChoice{1, *index};
  return std::nullopt;
}

std::optional<std::string> check_metronome_params(const engine::MetronomeParams& p) {
  // Both ends are allowed: 30 and 300 BPM pass, 29 and 301 don't.
  auto outside = [](unsigned v, unsigned low, unsigned high) { return v < low || v > high; };
  if (outside(p.bpm, 30, 300)) return "the tempo must be 30 to 300 BPM";
  if (outside(p.beats, 2, 8)) return "beats per bar must be 2 to 8";
  if (p.subdivision > 2) return "the subdivision must be none, eighth or triplet";
  // The index counts only for kind 1; with kind 0 it may hold anything.
  if (p.sound_kind > 1 || (p.sound_kind == 1 && p.sound_index >= engine::kShippedBeatIds.size())) {
    return "no such metronome sound";
  }
  if (p.skip_percent > 70 || p.skip_percent % 5 != 0) return "skip percent must be a multiple of 5 from 0 to 70";
  // Without a ramp its fields are not looked at. With one, equal start and target pass.
  if (p.ramp_present != 0) {
    if (outside(p.ramp_start, 30, 300) || outside(p.ramp_target, 30, 300)) return "ramp tempos must be 30 to 300 BPM";
    if (p.ramp_target < p.ramp_start) return "the ramp target must not be below its start";
    if (outside(p.ramp_increase, 1, 50)) return "the ramp increase must be 1 to 50 BPM";
    if (outside(p.ramp_every, 1, 32)) return "a ramp step must last 1 to 32 bars";
  }
  return std::nullopt;
}

base::Expected<RenderReport, std::string> render_metronome(const MetronomeRenderOptions& o,
                                                           const std::filesystem::path& wav) {
  if (auto bad = check_metronome_params(o.params)) return base::unexpected(*bad);
  if (!std::isfinite(o.seconds) || o.seconds <= 0) return base::unexpected(std::string("the length must be positive"));
  auto out = open_offline_output(o.sample_rate, o.buffer_frames);
  if (!out) return base::unexpected(out.error());
  std::vector<EngineCommand> commands;
  if (o.kit) {
    auto kit = build_kit_sampler(*o.kit, o.sample_rate);
    if (!kit) return base::unexpected(kit.error());
    commands.push_back(EngineCommand::set_drum_sampler(std::move(*kit)));
  }
  commands.push_back(EngineCommand::set_volume(o.volume));
  commands.push_back(EngineCommand::set_click_gain(o.click_gain));
  // Comes last so the kit and both gains are in force from the first beat.
  commands.push_back(EngineCommand::start_metronome(o.seed, o.params));
  if (auto sent = send_commands(*out, commands); !sent) return base::unexpected(sent.error());
  return render_to_wav(*out, static_cast<std::uint64_t>(std::ceil(o.seconds * o.sample_rate)), wav, o.pcm16);
}

}  // namespace chordova::render
