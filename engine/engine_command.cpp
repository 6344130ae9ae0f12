/*
 * Builds the commands sent to the engine and settles who frees the heap objects some of them
 * carry. A factory sets the tag and fills the union member that belongs to it; objects leave their
 * unique_ptr here and travel as plain bytes, which no destructor frees. From then on push_command,
 * drain_disposal or the EngineRings destructor has to destroy an object that is still in their
 * hands. The tag alone tells which union member may be read.
 */
#include "engine/engine_command.h"

#include "engine/audition.h"
#include "engine/general_midi.h"
#include "engine/sampler.h"
#include "engine/song.h"

namespace chordova::engine {

// Must list exactly the tags whose factory goes through with_object. A missing tag would leak its
// object in destroy_owned, and an extra one would make reset treat other payload bytes as an
// object.
bool EngineCommand::carries_object() const noexcept {
  switch (tag) {
    case CommandTag::LoadSong:
    case CommandTag::SetGeneralMidiSynth:
    case CommandTag::SetInstrumentSampler:
    case CommandTag::SetDrumSampler:
    case CommandTag::Audition:
      return true;
    default:
      return false;
  }
}

// AuditionStop brings no object, but applying it can end a running audition and so retire that
// audition's request.
bool EngineCommand::in_owning_set() const noexcept {
  return carries_object() || tag == CommandTag::AuditionStop;
}

// Copies of a command share one object, so this may run on only one of them.
void EngineCommand::destroy_owned() noexcept {
  if (carries_object()) owned.reset();
}

EngineCommand EngineCommand::simple(CommandTag tag) noexcept {
  EngineCommand c;
  c.tag = tag;
  return c;
}

namespace {
template <class T>
EngineCommand with_object(CommandTag tag, std::unique_ptr<T> object) noexcept {
  EngineCommand c;
  c.tag = tag;
  c.owned = OwnedObject::from(object.release());
  return c;
}
}  // namespace

EngineCommand EngineCommand::load_song(std::unique_ptr<Song> song) noexcept {
  return with_object(CommandTag::LoadSong, std::move(song));
}
EngineCommand EngineCommand::set_general_midi(std::unique_ptr<GeneralMidiSynth> synth) noexcept {
  return with_object(CommandTag::SetGeneralMidiSynth, std::move(synth));
}
EngineCommand EngineCommand::set_instrument_sampler(std::unique_ptr<Sampler> sampler) noexcept {
  return with_object(CommandTag::SetInstrumentSampler, std::move(sampler));
}
EngineCommand EngineCommand::set_drum_sampler(std::unique_ptr<Sampler> sampler) noexcept {
  return with_object(CommandTag::SetDrumSampler, std::move(sampler));
}
EngineCommand EngineCommand::audition(std::unique_ptr<AuditionRequest> request) noexcept {
  return with_object(CommandTag::Audition, std::move(request));
}

EngineCommand EngineCommand::play_with_count_in(std::uint64_t at_tick, std::uint32_t beats, double beat_ms,
                                                double lead_ms) noexcept {
  EngineCommand c = simple(CommandTag::PlayWithCountIn);
  // The payload holds beats before at_tick, the reverse of the parameter order.
  c.count_in = {beats, at_tick, beat_ms, lead_ms};
  return c;
}
EngineCommand EngineCommand::stop(std::uint64_t to_tick) noexcept {
  EngineCommand c = simple(CommandTag::Stop);
  c.tick = to_tick;
  return c;
}
EngineCommand EngineCommand::seek(std::uint64_t tick) noexcept {
  EngineCommand c = simple(CommandTag::Seek);
  c.tick = tick;
  return c;
}
EngineCommand EngineCommand::set_speed(double scale) noexcept {
  EngineCommand c = simple(CommandTag::SetSpeed);
  // Stored as given; the range is applied on the engine's side, where 10 becomes 4.
  c.scale = scale;
  return c;
}
EngineCommand EngineCommand::set_loop(std::uint64_t start_tick, std::uint64_t end_tick) noexcept {
  EngineCommand c = simple(CommandTag::SetLoop);
  c.loop = {start_tick, end_tick};
  return c;
}
EngineCommand EngineCommand::set_click(bool on) noexcept {
  EngineCommand c = simple(CommandTag::SetClick);
  c.byte = on ? 1 : 0;
  return c;
}
EngineCommand EngineCommand::set_click_subdivision(std::uint8_t subdivision) noexcept {
  EngineCommand c = simple(CommandTag::SetClickSubdivision);
  c.byte = subdivision;
  return c;
}
EngineCommand EngineCommand::set_audible_channels(std::uint64_t mask) noexcept {
  EngineCommand c = simple(CommandTag::SetAudibleChannels);
  c.mask = mask;
  return c;
}
EngineCommand EngineCommand::set_channel_gain(std::uint8_t channel, float gain) noexcept {
  EngineCommand c = simple(CommandTag::SetChannelGain);
  c.channel_gain = {channel, gain};
  return c;
}
EngineCommand EngineCommand::set_volume(float volume) noexcept {
  EngineCommand c = simple(CommandTag::SetVolume);
  c.value = volume;
  return c;
}
EngineCommand EngineCommand::set_click_gain(float gain) noexcept {
  EngineCommand c = simple(CommandTag::SetClickGain);
  c.value = gain;
  return c;
}
EngineCommand EngineCommand::set_drone(std::uint32_t present, float gain, std::uint8_t note) noexcept {
  EngineCommand c = simple(CommandTag::SetDrone);
  c.drone = {present, gain, note};
  return c;
}
EngineCommand EngineCommand::start_metronome(std::uint64_t seed, const MetronomeParams& params) noexcept {
  EngineCommand c = simple(CommandTag::MetronomeStart);
  c.metronome_start = {seed, params};
  return c;
}
EngineCommand EngineCommand::update_metronome(const MetronomeParams& params) noexcept {
  EngineCommand c = simple(CommandTag::MetronomeUpdate);
  c.metronome = params;
  return c;
}

// Status records own nothing, so that ring needs no emptying.
EngineRings::~EngineRings() {
  while (auto command = commands.pop()) command->destroy_owned();
  while (auto entry = disposal.pop()) entry->reset();
}

std::shared_ptr<EngineRings> make_engine_rings() { return std::make_shared<EngineRings>(); }

// After a successful push the queued copy owns the object, so the local one is left alone. After
// false the object is already gone, and a retry needs a new one.
bool push_command(EngineRings& rings, EngineCommand command) noexcept {
  if (rings.commands.push(command)) return true;
  command.destroy_owned();
  return false;
}

// The objects are freed on the calling thread, which keeps the frees off the audio thread. Answers
// how many entries were popped.
std::size_t drain_disposal(EngineRings& rings) noexcept {
  std::size_t count = 0;
  while (auto entry = rings.disposal.pop()) {
    entry->reset();
    ++count;
  }
  return count;
}

}  // namespace chordova::engine
