/*
 * Creates the engine, feeds it commands, renders its audio and reports its state. render_engine()
 * drains the command ring first, publishes status when due, then works through the output in
 * blocks, running the timed parts, the samplers and the master stage on shared mix buffers.
 * Objects that commands replace leave through retire() and the disposal ring, with retire_holder
 * as a single overflow place. prepare() moves the whole engine to a new rate between streams and
 * sets a flag that makes the next render report a jump.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chordova::engine {

namespace {

std::uint64_t saturating_frame(double frame) noexcept {
  const double r = std::round(frame);
  // Written as a negation so that NaN lands here too, along with zero and negative values.
  if (!(r > 0)) return 0;
  // As a double this constant is 2^64, the first value that no longer fits; casting it would be
  // undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

// Drops the fraction, so 44100.7 gives 44100; NaN and rates of zero or less give 0. The *_ready()
// checks compare against this value.
std::uint32_t Engine::rate_u32() const noexcept {
  if (!(rate > 0)) return 0;
  return rate >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rate);
}

// The OwnedObject slots own the objects; the raw pointers beside them only refer to them and need
// no release.
Engine::~Engine() {
  song_object.reset();
  synth_object.reset();
  instruments_object.reset();
  drums_object.reset();
  audition_object.reset();
  finished_audition.reset();
  retire_holder.reset();
}

std::uint64_t round_frame(double frame) noexcept { return saturating_frame(frame); }

std::unique_ptr<Engine> make_engine(double rate, std::shared_ptr<EngineRings> rings,
                                    std::span<const ShippedBeat> beats) {
  auto e = std::make_unique<Engine>();
  e->rings = std::move(rings);
  e->rate = rate;
  e->transport.rate = rate;
  e->mix.drone.rate = rate;
  e->mix.bank = build_voice_bank(rate);
  e->mix.limiter.prepare(rate);
  e->beats = beats.empty() ? load_shipped_beats() : beats;
  e->metronome = Metronome(e->beats, rate);
  // Twenty records a second, or one every 2400 frames at 48000 Hz. The minimum of 1 keeps the
  // interval from becoming zero at very low rates.
  e->status_interval = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / 20.0));
  e->drum_fallback = build_drum_fallback_map();
  return e;
}

// A successful push wakes the reader; when the ring is full the object waits in retire_holder, and
// drain_commands() tries again before each command.
void retire(Engine& engine, OwnedObject object) noexcept {
  if (engine.rings->disposal.push(object)) {
    engine.rings->reader.notify();
    return;
  }
  // The drain never lets this happen; keep the newer object either way.
  if (engine.retire_holder) engine.retire_holder.reset();
  engine.retire_holder = object;
}

void drain_commands(Engine& engine) noexcept {
  for (;;) {
    if (engine.retire_holder) {
      OwnedObject held = engine.retire_holder;
      // Cleared before the retry: if the ring is still full, retire() would find the holder
      // occupied and destroy this very object.
      engine.retire_holder = {};
      retire(engine, held);
    }
    const EngineCommand* next = engine.rings->commands.peek();
    if (next == nullptr) return;
    // A command that brings an object may push out an old one, which would need the holder. It
    // stays in the ring, as do those behind it, so the order is kept.
    if (next->in_owning_set() && engine.retire_holder) return;
    // Copied first, because discard() gives the ring slot back to the writer.
    const EngineCommand command = *next;
    engine.rings->commands.discard();
    handle_command(engine, command);
  }
}

void publish_status(Engine& e, std::uint64_t frame, bool jump, bool onset, bool ended) noexcept {
  EngineStatus s;
  s.frame = frame;
  const Transport& t = e.transport;
  if (e.metronome.mode()) {
    const MetronomeReport m = e.metronome.report(frame);
    s.playing = m.playing ? 1 : 0;
    s.score_ms = m.score_ms;
    s.bpm = m.bpm;
    s.beat = m.beat;
    s.bar = m.bar;
    s.scale = 1.0;
  } else {
    s.playing = t.playing ? 1 : 0;
    if (t.playing) {
      // With anchor time 1 s at frame 48000, speed 0.5 and rate 48000, frame 96000 gives 1.5 s,
      // reported as 1500.
      s.score_ms = t.time_at(static_cast<double>(frame)) * 1000.0;
      s.scale = t.speed;
    } else {
      s.score_ms = t.paused * 1000.0;
      s.scale = t.stored_speed;
    }
  }
  s.count_in_beat = t.count_in.active ? t.count_in.sounded : 0;
  s.gap_ms = e.gap_ms;
  s.latency_frames = e.latency_frames;
  s.sample_rate = e.rate_u32();
  s.metronome = e.metronome.mode() ? 1 : 0;
  s.jump = jump ? 1 : 0;
  s.onset = onset ? 1 : 0;
  s.ended = ended ? 1 : 0;
  // When the ring is full the record is dropped without a retry.
  if (e.rings->status.push(s)) e.rings->reader.notify();
}

// Repeats because one drain can stop early with the holder occupied; emptying the holder lets the
// next pass go on until nothing waits.
void apply_waiting_commands(Engine& e) noexcept {
  // Off the audio thread an object held back can be destroyed at once.
  do {
    e.retire_holder.reset();
    drain_commands(e);
  } while (!e.rings->commands.empty() || e.retire_holder);
}

void prepare(Engine& e, double rate, std::uint32_t channels) {
  // Done at the old rate, so frame positions set by these commands are rescaled below with the
  // rest.
  apply_waiting_commands(e);

  if (rate != e.rate || std::isnan(e.rate)) {
    const double old = e.rate;
    const double pivot = static_cast<double>(e.frame);
    Transport& t = e.transport;
    if (old > 0 && std::isfinite(old)) {
      // Keeps times in seconds unchanged. From 48000 to 96000 Hz the ratio is 2: a click 1000
      // frames ahead moves to 2000 ahead, while the drone's step per frame halves.
      const double ratio = rate / old;
      CountIn& ci = t.count_in;
      ci.first_click = pivot + (ci.first_click - pivot) * ratio;
      ci.beat_length *= ratio;
      ci.start_frame = pivot + (ci.start_frame - pivot) * ratio;
      e.mix.drone.increment *= old / rate;
    }
    if (t.playing) {
      // Must come before t.rate changes, since time_at() divides by it, and before the anchor
      // frame moves.
      t.anchor_time = t.time_at(pivot);
      t.anchor_frame = pivot;
    }
    if (rate != e.metronome.sample_rate()) e.metronome.set_sample_rate(rate, e.frame);
    e.rate = rate;
    t.rate = rate;
    e.mix.drone.rate = rate;

    // Saved because building the new voice bank replaces the ramp that holds it.
    const float click_target = std::clamp(e.mix.bank.click_gain.target, 0.0f, 2.0f);
    e.mix.bank = build_voice_bank(rate);
    e.mix.bank.click_gain.start(click_target, e.mix.bank.click_ramp_length);

    // The request's start frame and frames per millisecond belong to the old rate, so it is
    // dropped. With no stream running it can be destroyed directly.
    e.audition = nullptr;
    e.audition_object.reset();
    e.finished_audition.reset();

    if (e.instruments != nullptr) e.instruments->set_sample_rate(e.rate_u32());
    if (e.drums != nullptr) e.drums->set_sample_rate(e.rate_u32());

    if (e.synth != nullptr) {
      bool rebuilt = false;
      // If creation fails, the old synth stays with its old rate and synth_ready() remains false.
      if (e.synth->sample_rate != e.rate_u32() && e.synth->bank) {
        auto fresh = create_gm_synth(e.synth->bank, e.rate_u32());
        if (fresh) {
          std::unique_ptr<GeneralMidiSynth> next = std::move(*fresh);
          for (std::uint8_t ch = 0; ch < kChannels; ++ch) {
            const float g = e.synth->channel_gains[ch].current;
            next->channel_gains[ch].set(g);
            if (Synthesizer* s = next->for_channel(ch)) s->set_channel_gain(ch % 16, g);
          }
          // The old synth goes only after its channel gains have been read, and e.synth is
          // repointed before release() empties next.
          e.synth_object.reset();
          e.synth = next.get();
          e.synth_object = OwnedObject::from(next.release());
          rebuilt = true;
        }
      }
      if (!rebuilt) {
        for (std::uint8_t ch = 0; ch < kChannels; ++ch) {
          if (Synthesizer* s = e.synth->for_channel(ch)) s->fade_channel_voices(ch % 16, 0);
        }
      }
    }
    e.mix.limiter.prepare(rate);
    rechase_channels(e, e.frame);
    e.status_interval = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / 20.0));
  }
  e.channels = std::max<std::uint32_t>(1, channels);
  e.prepared = true;
}

void render_engine(Engine& e, float* out, std::size_t frames) noexcept {
  drain_commands(e);
  if (e.prepared) {
    e.prepared = false;
    publish_status(e, e.frame, true, false, false);
  }
  // True when the due frame falls inside this callback. With 512-frame callbacks and 2400 due, the
  // record goes out at frame 2048.
  if (e.frame + frames > e.next_status_frame) {
    publish_status(e, e.frame, false, false, false);
    e.next_status_frame += e.status_interval;
    // After a callback longer than the interval, the schedule restarts from here instead of
    // sending a burst of overdue records.
    if (e.next_status_frame <= e.frame) e.next_status_frame = e.frame + e.status_interval;
  }
  std::size_t done = 0;
  while (done < frames) {
    // The mix buffers hold kBlockFrames frames, so 10000 frames are rendered as 4096, 4096 and
    // 1808.
    const std::size_t length = std::min(frames - done, kBlockFrames);
    const std::uint64_t s = e.frame;
    const std::uint64_t end = s + length;
    // The drone sounds only while something plays.
    const bool active = e.transport.playing || e.transport.count_in.active || e.metronome.running();
    if (active != e.mix.drone.active) {
      e.mix.drone.active = active;
      update_drone_gate(e);
    }
    if (e.instruments_ready()) e.instruments->begin_block();
    if (e.drums_ready()) e.drums->begin_block();
    // Timed parts, each rendering up to its next action.
    std::uint64_t cursor = s;
    if (e.metronome.mode()) metronome_step(e, s, end, cursor);
    if (e.transport.count_in.active) advance_count_in(e, s, end, cursor);
    // Tested after the count-in has run, so playback begun there carries on from the shared cursor
    // in the same block.
    if (e.transport.playing) advance_song(e, s, end, cursor);
    SongClock clock;
    if (e.transport.playing) {
      // The last value is song seconds per output frame, which depends on the speed.
      clock = {true, e.transport.time_at(static_cast<double>(cursor)), e.transport.speed / e.transport.rate};
    }
    render_audition(e, s, cursor, end, clock);
    if (e.instruments_ready()) e.instruments->render_strips(e.mix.left.data(), e.mix.right.data(), length);
    if (e.drums_ready()) e.drums->render_strips(e.mix.left.data(), e.mix.right.data(), length);
    // Waits for a free holder, so retire() is not made to destroy an object here on the audio
    // thread.
    if (!e.retire_holder && e.finished_audition) {
      OwnedObject finished = e.finished_audition;
      e.finished_audition = {};
      retire(e, finished);
    }
    e.frame = end;
    master_stage(e, out + done * e.channels, length);
    done += length;
  }
}

}  // namespace chordova::engine
