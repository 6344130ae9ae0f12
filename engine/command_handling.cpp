// What each command does to the engine, applied on the audio thread at the
// frame of the callback that drains it.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace chordova::engine {

namespace {

// Upper limit for both the beat length and the lead of a count-in; longer values are refused, not
// shortened.
constexpr double kMaxCountInMs = 60000.0;

// Puts the new object in its slot and passes the previous one to retire(). Callers must then
// repoint the matching raw pointer, such as e.song or e.synth, which still refers to the old
// object.
void install(OwnedObject& slot, const OwnedObject& incoming, Engine& engine) noexcept {
  OwnedObject old = slot;
  slot = incoming;
  if (old) retire(engine, old);
}

// Must run again whenever e.sampled, e.audition_entry or e.instruments changes, as the sampler
// holds its own copy of the mapping. An entry whose slot is out of range turns the channel off:
// with 4 slots, slot 4 is refused.
void apply_sampled_map(Engine& e) noexcept {
  if (e.instruments == nullptr) return;
  const std::size_t slots = e.instruments->slot_count();
  for (std::uint8_t c = 0; c < kChannels; ++c) {
    const SampledChannel entry = c == kAuditionChannel ? e.audition_entry : e.sampled[c];
    e.instruments->set_channel_instrument(c, entry.played == 1 && entry.slot < slots, entry.slot);
  }
}

// Fades over 4 ms instead of cutting, which would click. has_all() is tested before the fourth
// synthesizer is indexed.
void fade_audition_channel(Engine& e) noexcept {
  if (e.synth_ready() && e.synth->has_all()) {
    e.synth->synthesizers[3]->fade_channel_voices(15, frames_for(e.rate, 0.004));
  }
  if (e.instruments_ready()) e.instruments->release_channel(kAuditionChannel);
}

// Drops only the raw pointer. The caller must first move audition_object out of its slot and
// retire it afterwards.
void take_out_audition(Engine& e) noexcept {
  e.audition = nullptr;
  fade_audition_channel(e);
}

// Everything that sounds is stopped while the old song is still installed; only then are the
// mapping and the song replaced. Volume, click settings and channel gains carry over to the new
// song.
void handle_load_song(Engine& e, const EngineCommand& c, std::uint64_t f) noexcept {
  stop_metronome(e, f);
  Transport& t = e.transport;
  t.playing = false;
  t.count_in.active = false;
  silence_all(e, f);
  const Song* song = c.owned.as<Song>();
  e.sampled = song->sampled;
  apply_sampled_map(e);
  install(e.song_object, c.owned, e);
  e.song = c.owned.as<Song>();
  // The position, loop, waiting speed change and cursors all refer to places in the old song, so
  // none may survive the switch.
  t.paused = 0;
  t.pending = false;
  t.loop = false;
  t.subdivision.active = false;
  t.event_cursor = 0;
  t.click_cursor = 0;
  t.audible = ~std::uint64_t{0};
  publish_status(e, f, true, false, false);
}

// Gains are copied into the new synth before it is installed, so it starts at the current mixer
// levels. rechase_channels() comes last because it needs e.synth to point at the new object.
void handle_set_synth(Engine& e, const EngineCommand& c, std::uint64_t f) noexcept {
  auto* wrapper = c.owned.as<GeneralMidiSynth>();
  for (std::uint8_t ch = 0; ch < kChannels; ++ch) {
    Synthesizer* s = wrapper->for_channel(ch);
    if (s == nullptr) continue;
    wrapper->channel_gains[ch].set(e.channel_gains[ch]);
    // The remainder is the channel within the synthesizer that for_channel() returned: 17 becomes
    // 1.
    s->set_channel_gain(ch % 16, e.channel_gains[ch]);
  }
  install(e.synth_object, c.owned, e);
  e.synth = wrapper;
  rechase_channels(e, f);
}

void handle_set_instruments(Engine& e, const EngineCommand& c, std::uint64_t f) noexcept {
  auto* sampler = c.owned.as<Sampler>();
  for (std::uint8_t ch = 0; ch < kChannels; ++ch) sampler->set_channel_gain(ch, e.channel_gains[ch]);
  install(e.instruments_object, c.owned, e);
  e.instruments = sampler;
  // Has to follow the pointer change, since the slot count and the mapping belong to the new
  // sampler.
  apply_sampled_map(e);
  rechase_channels(e, f);
}

void handle_set_drums(Engine& e, const EngineCommand& c) noexcept {
  auto* sampler = c.owned.as<Sampler>();
  sampler->set_channel_instrument(0, true, 0);
  for (std::uint8_t ch = 1; ch < kChannels; ++ch) sampler->set_channel_instrument(ch, false, 0);
  // Drums follow the click gain at 0.7 of its level, as in handle_click_gain(). Using the target,
  // not the current value, gives the final level even in the middle of a ramp.
  sampler->set_channel_gain(0, e.mix.bank.click_gain.target * 0.7f);
  for (std::uint8_t ch = 1; ch < kChannels; ++ch) sampler->set_channel_gain(ch, 1.0f);
  install(e.drums_object, c.owned, e);
  e.drums = sampler;
}

void handle_count_in(Engine& e, const CountInPayload& p, std::uint64_t f) noexcept {
  Transport& t = e.transport;
  if (t.playing || t.count_in.active) return;
  auto valid = [](double ms) { return std::isfinite(ms) && ms > 0 && ms <= kMaxCountInMs; };
  // Checked before anything is touched, so a refused count-in leaves a running metronome alone.
  if (!valid(p.beat_ms) || !valid(p.lead_ms) || e.song == nullptr) return;
  const double target = std::min(tick_to_seconds(*e.song, p.at_tick), song_end_seconds(*e.song));
  stop_metronome(e, f);
  t.paused = target;
  const std::uint32_t n = std::clamp<std::uint32_t>(p.beats, 1, 8);
  CountIn& ci = t.count_in;
  ci.beats = n;
  ci.beat_length = p.beat_ms / 1000.0 * e.rate;
  ci.first_click = static_cast<double>(f);
  // The lead runs from the last click. With 4 beats of 500 ms and a 500 ms lead at 48000 Hz,
  // clicks fall at f, f + 24000, f + 48000 and f + 72000, and the song starts at f + 96000.
  ci.start_frame = static_cast<double>(f) + (n - 1) * ci.beat_length + p.lead_ms / 1000.0 * e.rate;
  ci.sounded = 0;
  ci.active = true;
  publish_status(e, f, true, false, false);
}

// Handles one thing per call, the count-in first, then the metronome, then the song. In metronome
// mode with nothing running it does nothing and does not fall through to the song.
void handle_pause(Engine& e, std::uint64_t f) noexcept {
  Transport& t = e.transport;
  if (t.count_in.active) {
    t.count_in.active = false;
    silence_all(e, f);
    publish_status(e, f, true, false, false);
  } else if (e.metronome.mode()) {
    if (e.metronome.running()) {
      stop_metronome_quiet(e, f);
      publish_status(e, f, true, false, false);
    }
  } else if (t.playing) {
    pause_transport(e, f);
    publish_status(e, f, true, false, false);
  }
}

// While a song plays, the new speed is only noted as pending, to take effect at the time
// speed_switch_time() gives. Otherwise it is stored at once.
void handle_set_speed(Engine& e, double value, std::uint64_t f) noexcept {
  if (!std::isfinite(value)) return;
  const double s = std::clamp(value, 0.05, 4.0);
  Transport& t = e.transport;
  // An earlier change that has already come due is settled first, or the new switch time would be
  // worked out from the old speed.
  if (t.playing && t.pending) {
    const std::uint64_t switch_frame =
        round_frame(t.anchor_frame + (t.switch_time - t.anchor_time) * t.rate / t.speed);
    if (switch_frame <= f) {
      t.stored_speed = t.speed = t.pending_speed;
      // Moving the anchor to the switch point keeps song time continuous: old and new speed agree
      // on the time at that frame.
      t.anchor_frame = static_cast<double>(switch_frame);
      t.anchor_time = t.switch_time;
      t.pending = false;
      publish_status(e, f, false, false, false);
    }
  }
  if (e.song != nullptr && t.playing) {
    double at = speed_switch_time(*e.song, t.time_at(static_cast<double>(f)), t.speed);
    // Taking the earlier time stops a stream of speed commands from pushing the switch further and
    // further away.
    if (t.pending) at = std::min(at, t.switch_time);
    t.pending = true;
    t.pending_speed = s;
    t.switch_time = at;
  } else {
    t.stored_speed = s;
    t.pending = false;
  }
}

void handle_audible(Engine& e, std::uint64_t mask) noexcept {
  // Bit 63 is forced on, so no mask can mute channel 63.
  const std::uint64_t next = mask | (std::uint64_t{1} << 63);
  // Only channels going from audible to muted: 0b111 changing to 0b101 leaves 0b010. Those already
  // muted are not faded again.
  const std::uint64_t silenced = e.transport.audible & ~next;
  for (std::uint8_t c = 0; c < kChannels; ++c) {
    if ((silenced >> c & 1u) == 0) continue;
    if (e.synth_ready()) {
      if (Synthesizer* s = e.synth->for_channel(c)) s->fade_channel_voices(c % 16, frames_for(e.rate, 0.004));
    }
    if (e.instruments_ready()) e.instruments->release_channel(c);
  }
  e.transport.audible = next;
}

void handle_channel_gain(Engine& e, const ChannelGainPayload& p) noexcept {
  if (p.channel >= kChannels || !std::isfinite(p.gain)) return;
  const float g = std::clamp(p.gain, 0.0f, 2.0f);
  // Kept even with no synth or sampler loaded, because the handlers that install one read it from
  // here.
  e.channel_gains[p.channel] = g;
  if (e.instruments != nullptr) {
    // Each ramp length uses the player's own sample rate, which may differ from the engine's.
    e.instruments->ramp_channel_gain(p.channel, g, frames_for(e.instruments->sample_rate(), 0.005));
  }
  if (e.synth != nullptr) e.synth->channel_gains[p.channel].start(g, frames_for(e.synth->sample_rate, 0.005));
}

void handle_click_gain(Engine& e, float value) noexcept {
  GainRamp& ramp = e.mix.bank.click_gain;
  // A non-finite value leaves the ramp alone, and the drum gain below is then sent again from the
  // existing target.
  if (std::isfinite(value)) ramp.start(std::clamp(value, 0.0f, 2.0f), e.mix.bank.click_ramp_length);
  const float drum_gain = ramp.target * 0.7f;
  if (e.drums != nullptr && std::isfinite(drum_gain)) {
    e.drums->ramp_channel_gain(0, std::clamp(drum_gain, 0.0f, 2.0f), frames_for(e.drums->sample_rate(), 0.005));
  }
}

// Takes any running audition out before the new one is set up, and retires the old object only
// once the new request is in place.
void handle_audition(Engine& e, const EngineCommand& c, std::uint64_t f) noexcept {
  OwnedObject old;
  if (e.audition != nullptr) {
    old = e.audition_object;
    e.audition_object = {};
    take_out_audition(e);
  }
  auto* request = c.owned.as<AuditionRequest>();
  // Ties the request's millisecond timeline to this callback: at 48000 Hz, 10 ms into the request
  // is frame f + 480.
  request->start_frame = static_cast<double>(f);
  request->frames_per_ms = e.rate / 1000.0;
  request->next = 0;
  if (request->target_kind == 1) {
    e.audition_entry = {1, request->target};
  } else {
    // Switches the sampler off for this channel and sends the synth a MIDI program change instead,
    // whose data byte may not exceed 127.
    e.audition_entry = {0, 0};
    to_synth_event(e, kAuditionChannel, 0xC0, std::min<std::uint8_t>(request->target, 127), 0);
  }
  apply_sampled_map(e);
  e.audition_object = c.owned;
  e.audition = request;
  if (old) retire(e, old);
}

void handle_audition_stop(Engine& e) noexcept {
  if (e.audition == nullptr) return;
  OwnedObject old = e.audition_object;
  e.audition_object = {};
  take_out_audition(e);
  retire(e, old);
}

void handle_metronome_start(Engine& e, const MetronomeStartPayload& p, std::uint64_t f) noexcept {
  Transport& t = e.transport;
  if (t.playing) pause_transport(e, f);
  t.count_in.active = false;
  silence_all(e, f);
  e.metronome.start(f, p.seed, p.params);
  publish_status(e, f, true, false, false);
}

}  // namespace

void handle_command(Engine& e, const EngineCommand& c) noexcept {
  // Commands are drained before any rendering, so all those handled in one callback share this
  // frame.
  const std::uint64_t f = e.frame;
  Transport& t = e.transport;
  switch (c.tag) {
    case CommandTag::LoadSong: handle_load_song(e, c, f); break;
    case CommandTag::SetGeneralMidiSynth: handle_set_synth(e, c, f); break;
    case CommandTag::SetInstrumentSampler: handle_set_instruments(e, c, f); break;
    case CommandTag::SetDrumSampler: handle_set_drums(e, c); break;
    case CommandTag::Play:
      if (e.song == nullptr || t.playing || t.count_in.active) break;
      stop_metronome(e, f);
      start_playback(e, f, static_cast<double>(f));
      break;
    case CommandTag::PlayWithCountIn: handle_count_in(e, c.count_in, f); break;
    case CommandTag::Pause: handle_pause(e, f); break;
    case CommandTag::Stop: {
      if (e.song == nullptr) break;
      const double target = tick_to_seconds(*e.song, c.tick);
      // The transport and any count-in are halted before relocate(), so the move happens with
      // nothing playing. Seek skips this and moves a playing song as it runs.
      if (t.playing) pause_transport(e, f);
      if (t.count_in.active) {
        t.count_in.active = false;
        silence_all(e, f);
      }
      relocate(e, f, target);
      break;
    }
    case CommandTag::Seek:
      if (e.song != nullptr) relocate(e, f, tick_to_seconds(*e.song, c.tick));
      break;
    case CommandTag::SetSpeed: handle_set_speed(e, c.scale, f); break;
    case CommandTag::SetLoop:
      // An empty or reversed range is ignored and leaves an earlier loop in force.
      if (e.song == nullptr || c.loop.end_tick <= c.loop.start_tick) break;
      t.loop = true;
      t.loop_start_tick = c.loop.start_tick;
      t.loop_end_tick = c.loop.end_tick;
      t.loop_start = tick_to_seconds(*e.song, c.loop.start_tick);
      t.loop_end = tick_to_seconds(*e.song, c.loop.end_tick);
      break;
    case CommandTag::ClearLoop: t.loop = false; break;
    case CommandTag::SetClick: t.click_on = c.byte; break;
    case CommandTag::SetClickSubdivision: t.subdivision_setting = c.byte; break;
    case CommandTag::SetAudibleChannels: handle_audible(e, c.mask); break;
    case CommandTag::SetChannelGain: handle_channel_gain(e, c.channel_gain); break;
    case CommandTag::SetVolume:
      // The finite test is needed because std::clamp lets NaN through, which would then reach
      // every mixed sample.
      if (std::isfinite(c.value)) e.mix.volume = std::clamp(c.value, 0.0f, 1.0f);
      break;
    case CommandTag::SetClickGain: handle_click_gain(e, c.value); break;
    case CommandTag::SetDrone: set_drone(e, c.drone.present, c.drone.gain, c.drone.note); break;
    case CommandTag::Audition: handle_audition(e, c, f); break;
    case CommandTag::AuditionStop: handle_audition_stop(e); break;
    case CommandTag::MetronomeStart: handle_metronome_start(e, c.metronome_start, f); break;
    case CommandTag::MetronomeUpdate: e.metronome.update(c.metronome); break;
    case CommandTag::MetronomeStop:
      if (e.metronome.stop(f)) {
        silence_all(e, f);
        publish_status(e, f, true, false, false);
      }
      break;
  }
}

}  // namespace chordova::engine
