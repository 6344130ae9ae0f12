/*
 * Turns each interface command into one engine command: a handler reads its arguments, builds an
 * `EngineCommand` and passes it to `send`, which queues it on the shared output. Arguments are
 * read before the output is looked at, so a malformed call is refused even when no output exists.
 * Loading a piece takes a longer path, since it also needs the newest announced generation to tell
 * whether the piece is still wanted. `install_engine_commands` ties the names to handlers along
 * with the state they need.
 */
#include "app/playback/engine_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "app/playback/argument_readers.h"
#include "app/playback/audio.h"
#include "app/playback/metronome_packing.h"
#include "app/playback/engine_load.h"

namespace chordova::app::playback {
namespace {

using engine::CommandTag;
using engine::EngineCommand;

// Null when the slot is unregistered or empty; the send and load paths turn that into the "no
// audio output" answer. The pointer is borrowed from the slot.
Audio* audio_of(const Call& call) {
  auto slot = call.app.state<AudioSlot>();
  return slot ? slot->audio.get() : nullptr;
}

Answer send(const Call& call, EngineCommand command) {
  if (auto error = send_engine_command(audio_of(call), command)) return Answer::failure(std::move(*error));
  return Answer::success();
}

// Reads a record argument with `reader`, refusing a repeated field first.
template <class Reader>
auto read_record(const Call& call, std::string_view key, Reader reader,
                 FieldNames fields) {
  if (auto repeated = repeated_field_text(call.args.repeated_field(key), fields)) call.args.invalid(key, *repeated);
  auto value = reader(call.args.value(key));
  // `invalid` must not return here, or the dereference below would read an empty result.
  if (!value) call.args.invalid(key, value.error());
  return std::move(*value);
}

Answer metronome(Call& call, bool start) {
  const MetronomeJson settings = read_record(call, "settings", read_metronome, kMetronomeFields);
  // Start and update share the packing; only a start carries a seed.
  const engine::MetronomeParams params = pack_metronome(settings);
  return send(call, start ? EngineCommand::start_metronome(metronome_seed(), params)
                          : EngineCommand::update_metronome(params));
}

Answer audition(Call& call) {
  auto notes = read_record(
      call, "notes", [](const Json& v) { return read_list(v, read_audition_note); }, kAuditionFields);
  std::optional<AuditionTargetJson> target;
  if (call.args.has("target")) target = read_record(call, "target", read_audition_target, kAuditionFields);
  // Values the readers accept can still be refused here: program 128 decodes, but there is no such
  // General MIDI program.
  auto request = build_audition_request(notes, target);
  if (!request) return Answer::failure(request.error());
  return send(call, EngineCommand::audition(std::move(*request)));
}

Answer drone(Call& call) {
  // A missing or null drone switches it off: the first argument, 0 here and 1 below, says whether
  // one is present.
  if (!call.args.has("drone")) return send(call, EngineCommand::set_drone(0, 0.0f, 0));
  const DroneJson d = read_record(call, "drone", read_drone, kDroneFields);
  return send(call, EngineCommand::set_drone(1, d.gain, d.note));
}

Answer load(Call& call) {
  // A piece that can't be decoded is refused here, before its generation is announced, so it
  // doesn't displace an earlier load.
  LoadRequest piece = read_record(call, "piece", read_load_request, kPieceFields);
  const std::uint64_t generation = call.args.u64("generation");
  auto newest = call.app.state<NewestLoad>();
  if (!newest) return Answer::failure(state_not_managed_text("loads", call.args.command()));
  // No error also covers a piece dropped for a newer one, so success doesn't prove that the song
  // was queued.
  if (auto error = load_piece(audio_of(call), newest->loads, std::move(piece), generation))
    return Answer::failure(std::move(*error));
  return Answer::success();
}

Handler simple(CommandTag tag) {
  return [tag](Call& call) { return send(call, EngineCommand::simple(tag)); };
}

}  // namespace

std::uint64_t audible_mask(const std::vector<std::uint8_t>& channels) {
  std::uint64_t mask = 0;
  for (std::uint8_t n : channels) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the bound. Repeats set the same
    // bit again: {0, 3, 3, 64} gives 9.
    if (n < 64) mask |= std::uint64_t{1} << n;
  }
  return mask;
}

void install_engine_commands(Dispatcher& d) {
  const std::vector<StateParam> audio = {state_param<AudioSlot>("audio")};
  auto set = [&](std::string_view name, Handler handler) { d.set_handler(name, std::move(handler), audio); };

  set("engine_play", simple(CommandTag::Play));
  set("engine_pause", simple(CommandTag::Pause));
  set("engine_clear_loop", simple(CommandTag::ClearLoop));
  set("engine_audition_stop", simple(CommandTag::AuditionStop));
  set("metronome_stop", simple(CommandTag::MetronomeStop));
  set("engine_play_with_count_in", [](Call& c) {
    const Args& a = c.args;
    return send(c, EngineCommand::play_with_count_in(a.u64("atTick"), a.u32("beats"), a.f64("beatMs"),
                                                     a.f64("leadMs")));
  });
  set("engine_stop", [](Call& c) { return send(c, EngineCommand::stop(c.args.u64("toTick"))); });
  set("engine_seek", [](Call& c) { return send(c, EngineCommand::seek(c.args.u64("tick"))); });
  set("engine_set_speed", [](Call& c) { return send(c, EngineCommand::set_speed(c.args.f64("scale"))); });
  set("engine_set_loop", [](Call& c) {
    return send(c, EngineCommand::set_loop(c.args.u64("startTick"), c.args.u64("endTick")));
  });
  set("engine_set_click", [](Call& c) { return send(c, EngineCommand::set_click(c.args.flag("on"))); });
  set("engine_set_click_subdivision", [](Call& c) {
    auto subdivision = read_click_subdivision(c.args.value("subdivision"));
    if (!subdivision) c.args.invalid("subdivision", subdivision.error());
    return send(c, EngineCommand::set_click_subdivision(*subdivision));
  });
  set("engine_set_audible_channels", [](Call& c) {
    return send(c, EngineCommand::set_audible_channels(audible_mask(c.args.u8_list("channels"))));
  });
  set("engine_set_channel_gain", [](Call& c) {
    return send(c, EngineCommand::set_channel_gain(c.args.u8("channel"), c.args.f32("gain")));
  });
  set("engine_set_volume", [](Call& c) { return send(c, EngineCommand::set_volume(c.args.f32("volume"))); });
  set("engine_set_click_gain", [](Call& c) { return send(c, EngineCommand::set_click_gain(c.args.f32("gain"))); });
  set("engine_set_drone", drone);
  set("engine_audition", audition);
  set("metronome_start", [](Call& c) { return metronome(c, true); });
  set("metronome_update", [](Call& c) { return metronome(c, false); });
  // Registered apart from the others because it also declares the generation counter that `load`
  // raises.
  d.set_handler("engine_load", load, {state_param<AudioSlot>("audio"), state_param<NewestLoad>("loads")});
}

}  // namespace chordova::app::playback
