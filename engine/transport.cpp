// Playing a loaded song on the audio thread: start, pause, relocation, the
// chase of channel state, the speed switch, the count-in and the per-chunk
// dispatch of events, clicks and plucks at their exact frames.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/engine.h"

namespace chordova::engine {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rebuilds a MIDI message from a stored event. A bend is a 14-bit value sent low 7 bits first:
// 8192 becomes 0 and 64. Pluck events fall to the default and send nothing, as dispatch_event
// handles them.
void send_event(Engine& e, const TimelineEvent& ev) noexcept {
  switch (static_cast<EventKind>(ev.kind)) {
    case EventKind::NoteOn: to_synth_event(e, ev.channel, 0x90, ev.data1(), ev.data2()); break;
    case EventKind::NoteOff: to_synth_event(e, ev.channel, 0x80, ev.data1(), 0); break;
    case EventKind::ControlChange: to_synth_event(e, ev.channel, 0xB0, ev.data1(), ev.data2()); break;
    case EventKind::ProgramChange: to_synth_event(e, ev.channel, 0xC0, ev.data1(), 0); break;
    case EventKind::PitchBend:
      to_synth_event(e, ev.channel, 0xE0, static_cast<std::uint8_t>(ev.data & 0x7F),
                     static_cast<std::uint8_t>(ev.data >> 7));
      break;
    default: break;
  }
}

double tick_seconds(const Song& song, double tick) noexcept { return song.tempo_map.tick_to_seconds(tick); }

// The tick of the part due next: a span from 0 to 480 in 3 parts has its part 1 at 160 and part 2
// at 320.
double subdivision_tick(const Subdivision& s) noexcept {
  return s.span_start + (s.span_end - s.span_start) * s.next / s.parts;
}

// A pending speed change becomes the speed of the next start.
void settle_pending_speed(Transport& t) noexcept {
  if (!t.pending) return;
  t.stored_speed = t.pending_speed;
  t.pending = false;
}

// Fades every General MIDI voice, optionally sparing the audition channel.
void fade_synth_voices(Engine& e, bool spare_audition) noexcept {
  if (!e.synth_ready()) return;
  const std::uint32_t frames = frames_for(e.rate, 0.004);
  for (std::uint8_t c = 0; c < kChannels; ++c) {
    if (spare_audition && c == kAuditionChannel) continue;
    // Channels number past 16, so the synthesizer is looked up by the full number and then
    // addressed by the remainder: 17 is channel 1 there.
    if (Synthesizer* s = e.synth->for_channel(c)) s->fade_channel_voices(c % 16, frames);
  }
}

// Has to follow a jump in song time; with the old cursors, events would be replayed or left out.
void move_cursors(Engine& e, double seconds) noexcept {
  e.transport.event_cursor = event_index_at(*e.song, seconds);
  e.transport.click_cursor = click_index_at(*e.song, seconds);
}

void start_pluck(Engine& e, const Pluck& p, std::uint32_t index) noexcept {
  if (!e.instruments_ready() || !e.instruments->channel_has_instrument(p.channel)) return;
  const Song& song = *e.song;
  // String 0 means that none is given, and nothing is choked. The choke must come before note_on,
  // or it could catch the new note as well.
  if (p.string != 0) {
    e.instruments->choke_string(p.channel, p.string, std::max<std::uint32_t>(1, frames_for(e.rate, 0.008)), true);
  }
  VoiceStart v;
  v.channel = p.channel;
  v.note = p.key;
  v.string = p.string;
  v.technique = p.technique;
  v.cue = p.cue;
  v.let_ring = p.let_ring != 0;
  v.gain = p.gain;
  v.pluck_id = static_cast<std::int32_t>(index);
  // Points beyond kMaxCurvePoints are dropped, which keeps the loop inside the voice's fixed
  // arrays.
  v.curve_points = static_cast<std::uint8_t>(std::min(p.curve.size(), kMaxCurvePoints));
  for (std::size_t i = 0; i < v.curve_points; ++i) {
    v.curve_seconds[i] = tick_to_seconds(song, p.curve[i].tick);
    v.curve_cents[i] = p.curve[i].cents;
  }
  v.note_start = tick_to_seconds(song, p.tick);
  v.note_end = tick_to_seconds(song, p.end_tick);
  v.vibrato = std::max(0.0f, p.vibrato);
  // Cents to a frequency ratio, so that the voice starts on the curve's first point: 100 cents
  // give about 1.0595.
  if (v.curve_points > 0) v.start_pitch = std::pow(2.0, v.curve_cents[0] / 1200.0);
  e.instruments->note_on(v, p.velocity, p.stroke == 1);
}

void dispatch_event(Engine& e) noexcept {
  Transport& t = e.transport;
  const Song& song = *e.song;
  const TimelineEvent& ev = song.events[t.event_cursor];
  // Moved on before anything is sent, so the event is consumed even when it is muted or out of
  // range and the caller's loop advances.
  ++t.event_cursor;
  // Muting holds back note and pluck starts alone. Ends still go out, so a note already sounding
  // stops, and controllers still go out, so the channel is right when it is heard again.
  const bool audible = (t.audible >> (ev.channel % 64) & 1u) != 0;
  switch (static_cast<EventKind>(ev.kind)) {
    case EventKind::NoteOn:
      if (audible) send_event(e, ev);
      break;
    case EventKind::PluckStart:
      if (audible && ev.pluck < song.plucks.size()) start_pluck(e, song.plucks[ev.pluck], ev.pluck);
      break;
    case EventKind::PluckEnd:
      if (ev.pluck < song.plucks.size() && e.instruments_ready()) {
        e.instruments->note_off(ev.channel, static_cast<std::int32_t>(ev.pluck), &song.plucks[ev.pluck]);
      }
      break;
    default:
      send_event(e, ev);
      break;
  }
}

void dispatch_click(Engine& e, std::uint64_t d, bool loop_ahead) noexcept {
  Transport& t = e.transport;
  const Song& song = *e.song;
  const Click& click = song.clicks[t.click_cursor];
  ++t.click_cursor;
  if (t.click_on != 0) {
    start_voice(e.mix.bank, d, click.bar_start ? 0 : 1, 1.0f);
  }
  // Set up even with the click switched off: the parts are counted silently, so turning the click
  // on within a beat brings them in at the right place.
  if (t.subdivision_setting == 0) {
    t.subdivision.active = false;
    return;
  }
  double span_end;
  const bool has_next = t.click_cursor < song.clicks.size();
  // The span ends at the next click, but not past a loop end that lies ahead, where playback jumps
  // back. After the last click it ends with the loop or the song.
  if (has_next && (!loop_ahead || song.clicks[t.click_cursor].tick < t.loop_end_tick)) {
    span_end = static_cast<double>(song.clicks[t.click_cursor].tick);
  } else if (loop_ahead) {
    span_end = static_cast<double>(t.loop_end_tick);
  } else {
    span_end = static_cast<double>(song.end_tick);
  }
  const auto here = static_cast<double>(click.tick);
  if (span_end > here) {
    // Starts at part 1 because the click itself is part 0. A setting of 2 gives 3 parts, so two
    // more sounds before the next click.
    t.subdivision = {true, here, span_end, 1, static_cast<std::uint32_t>(t.subdivision_setting) + 1u};
  } else {
    t.subdivision.active = false;
  }
}

}  // namespace

void to_synth_event(Engine& e, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                    std::uint8_t data2) noexcept {
  if (channel >= kChannels) return;
  const SampledChannel entry = channel == kAuditionChannel ? e.audition_entry : e.sampled[channel];
  // A channel assigned to the instruments stays theirs: while they are not ready its messages are
  // dropped, not sent to the synthesizer.
  if (entry.played == 1) {
    if (e.instruments_ready()) e.instruments->midi(channel, status, data1, data2);
    return;
  }
  if (!e.synth_ready()) return;
  if (Synthesizer* s = e.synth->for_channel(channel)) s->process_midi_message(channel % 16, status, data1, data2);
}

// Brings the channels to the state they would have had if the song had played up to this point:
// first the stored mark before it, then the changes between the mark and the position.
void chase(Engine& e, double seconds) noexcept {
  if (e.song == nullptr) return;
  const Song& song = *e.song;
  const double tick = std::max(0.0, song.tempo_map.seconds_to_tick(seconds));
  const ChaseMark& mark = chase_mark_at(song, tick);
  for (std::uint8_t c = 0; c < kChannels; ++c) {
    if ((song.used_channels >> c & 1u) == 0) continue;
    const ChannelState& s = mark.channels[c];
    // Bank before program, since a bank select takes effect with the program change that follows
    // it.
    to_synth_event(e, c, 0xB0, 0, s.bank);
    to_synth_event(e, c, 0xC0, s.program, 0);
    to_synth_event(e, c, 0xB0, 1, s.modulation);
    to_synth_event(e, c, 0xB0, 7, s.volume);
    to_synth_event(e, c, 0xB0, 10, s.pan);
    to_synth_event(e, c, 0xB0, 11, s.expression);
    to_synth_event(e, c, 0xB0, 64, s.sustain);
    // Selects registered parameter 0, the bend range, for the data entry after it. The song's own
    // selection is then restored, or its next data entry would change the bend range instead.
    to_synth_event(e, c, 0xB0, 101, 0);
    to_synth_event(e, c, 0xB0, 100, 0);
    to_synth_event(e, c, 0xB0, 6, s.bend_range);
    to_synth_event(e, c, 0xB0, 101, s.rpn_high);
    to_synth_event(e, c, 0xB0, 100, s.rpn_low);
    to_synth_event(e, c, 0xE0, static_cast<std::uint8_t>(s.bend & 0x7F), static_cast<std::uint8_t>(s.bend >> 7));
  }
  // The same lookup places the event cursor, so an event is either replayed here or left to
  // playback, not both.
  const std::size_t end = event_index_at(song, seconds);
  for (std::size_t i = mark.event_index; i < end && i < song.events.size(); ++i) {
    const std::uint8_t kind = song.events[i].kind;
    // Numeric limits on the kind, which must stay in step with EventKind. Kinds outside 2 to 4 are
    // skipped.
    if (kind >= 2 && kind <= 4) send_event(e, song.events[i]);
  }
}

void start_playback(Engine& e, std::uint64_t f, double anchor) noexcept {
  if (e.song == nullptr) return;
  Transport& t = e.transport;
  // Starting from the end of the song begins again at 0.
  if (t.paused >= song_end_seconds(*e.song)) t.paused = 0;
  // The anchor pairs a frame with a song time, and later positions are reckoned from it. It may be
  // fractional, which is why it is passed separately from f.
  t.anchor_frame = anchor;
  t.anchor_time = t.paused;
  t.speed = t.stored_speed;
  t.rate = e.rate;
  chase(e, t.paused);
  move_cursors(e, t.paused);
  Subdivision& sub = t.subdivision;
  if (sub.active) {
    const double tick = e.song->tempo_map.seconds_to_tick(t.paused);
    bool resumed = false;
    if (tick >= sub.span_start && tick < sub.span_end && sub.next < sub.parts) {
      // Picks up an interrupted beat at the first part not yet passed: in a span of 0 to 480 with
      // 3 parts, a start at tick 200 goes on with part 2 at 320. If no part is left, the
      // subdivision ends.
      for (std::uint32_t j = sub.next; j < sub.parts; ++j) {
        if (sub.span_start + (sub.span_end - sub.span_start) * j / sub.parts >= tick) {
          sub.next = j;
          resumed = true;
          break;
        }
      }
    }
    sub.active = resumed;
  }
  t.playing = true;
  publish_status(e, f, true, false, false);
}

void pause_transport(Engine& e, std::uint64_t f) noexcept {
  Transport& t = e.transport;
  // An item due at frame 100.6 is played at 101, so a pause at 101 may come before it while the
  // time is already past it. Pulling the position back to the earliest item still waiting keeps it
  // from being lost on resume.
  double position = t.time_at(static_cast<double>(f));
  if (e.song != nullptr) {
    const Song& song = *e.song;
    auto lower = [&](double s) {
      if (!std::isnan(s)) position = std::min(position, s);
    };
    if (t.event_cursor < song.events.size()) lower(tick_to_seconds(song, song.events[t.event_cursor].tick));
    if (t.click_cursor < song.clicks.size()) lower(tick_to_seconds(song, song.clicks[t.click_cursor].tick));
    if (t.subdivision.active) lower(tick_seconds(song, subdivision_tick(t.subdivision)));
  }
  t.paused = position;
  t.playing = false;
  settle_pending_speed(t);
  silence_all(e, f);
}

void relocate(Engine& e, std::uint64_t f, double seconds) noexcept {
  if (e.song == nullptr) return;
  Transport& t = e.transport;
  t.subdivision.active = false;
  seconds = std::min(seconds, song_end_seconds(*e.song));
  if (t.playing) {
    // Silenced before the chase, so that the old notes are let go before the channels take on the
    // state of the new place.
    silence_song(e, f);
    chase(e, seconds);
    t.anchor_frame = static_cast<double>(f);
    t.anchor_time = seconds;
    t.speed = t.stored_speed;
    move_cursors(e, seconds);
    // The planned switch time belonged to the old position, so the new speed applies at once.
    if (t.pending) {
      t.stored_speed = t.speed = t.pending_speed;
      t.pending = false;
    }
  } else {
    t.paused = seconds;
  }
  if (!e.metronome.running()) {
    e.metronome.leave_mode();
    publish_status(e, f, true, false, false);
  }
}

void rechase_channels(Engine& e, std::uint64_t f) noexcept {
  const Transport& t = e.transport;
  chase(e, t.playing ? t.time_at(static_cast<double>(f)) : t.paused);
}

double speed_switch_time(const Song& song, double seconds, double speed) noexcept {
  const double tick = song.tempo_map.seconds_to_tick(seconds);
  const auto beat = static_cast<double>(song.beat_ticks);
  // The small addition counts a position just short of a beat as being on it: with 480 ticks to a
  // beat, 479.9999 leads to 960 and not to 480, a moment later.
  const double next_beat = (std::floor(tick / beat + 0.000001) + 1) * beat;
  // The wait is at most a quarter of a second as heard: 0.25 * speed is in song time, so at half
  // speed it is 0.125.
  return std::min(tick_seconds(song, next_beat), seconds + 0.25 * speed);
}

// Used when the song jumps but goes on: notes on the audition channel keep sounding, and the drums
// are not released, unlike in silence_all.
void silence_song(Engine& e, std::uint64_t f) noexcept {
  release_voices(e.mix.bank, f);
  fade_synth_voices(e, true);
  if (e.instruments_ready()) e.instruments->release_all_except(kAuditionChannel);
}

void silence_all(Engine& e, std::uint64_t f) noexcept {
  release_voices(e.mix.bank, f);
  fade_synth_voices(e, false);
  if (e.instruments_ready()) e.instruments->release_all();
  if (e.drums_ready()) e.drums->release_all();
}

void advance_count_in(Engine& e, std::uint64_t base, std::uint64_t chunk_end, std::uint64_t& cursor) noexcept {
  CountIn& ci = e.transport.count_in;
  while (ci.active) {
    // Once all beats have sounded, the next thing due is the start of the song itself.
    const double next = ci.sounded < ci.beats ? ci.first_click + ci.sounded * ci.beat_length : ci.start_frame;
    // A click whose frame has passed sounds at the cursor, since earlier frames are already
    // rendered.
    const std::uint64_t d = std::max(round_frame(next), cursor);
    if (d >= chunk_end) return;
    SongClock none;
    render_audition(e, base, cursor, d, none);
    cursor = d;
    if (ci.sounded >= ci.beats) {
      ci.active = false;
      // Passes the unrounded start frame as the anchor, so the song keeps exact time with the
      // count-in although it begins on a whole frame.
      start_playback(e, d, ci.start_frame);
    } else {
      start_voice(e.mix.bank, d, ci.sounded == 0 ? 0 : 1, 1.0f);
      ++ci.sounded;
      publish_status(e, d, false, true, false);
    }
  }
}

// Repeatedly finds the item due first, renders up to its frame and then carries it out, so changes
// fall between rendered stretches. The candidates are worked out afresh each time, because an item
// can move the cursors, the anchor or the speed.
void advance_song(Engine& e, std::uint64_t base, std::uint64_t chunk_end, std::uint64_t& cursor) noexcept {
  Transport& t = e.transport;
  auto render_to = [&](std::uint64_t to) {
    SongClock clock;
    // The last value is song seconds per frame, so the clock can be followed within the stretch.
    if (t.playing) clock = {true, t.time_at(static_cast<double>(cursor)), t.speed / t.rate};
    render_audition(e, base, cursor, to, clock);
    cursor = to;
  };
  enum class Candidate { None, SpeedSwitch, LoopEnd, Click, Part, Event, End };
  while (t.playing && e.song != nullptr) {
    const Song& song = *e.song;
    Candidate best = Candidate::None;
    double best_frame = kInfinity;
    if (t.pending) {
      best = Candidate::SpeedSwitch;
      best_frame = t.frame_of(t.switch_time);
    }
    // A loop shorter than one frame would wrap forever on one frame.
    bool loop_ahead = false;
    if (t.loop && (t.loop_end - t.loop_start) * t.rate / t.speed >= 1.0) {
      const double loop_frame = t.frame_of(t.loop_end);
      // Compared unclamped: a loop end behind the position near frame 0
      // would otherwise clamp to 0 and count as ahead.
      if (std::round(loop_frame) >= static_cast<double>(cursor)) {
        loop_ahead = true;
        // When both fall on the same frame position, the speed switch goes first and the loop end
        // is found on the next pass.
        if (best != Candidate::SpeedSwitch || best_frame > loop_frame) {
          best = Candidate::LoopEnd;
          best_frame = loop_frame;
        }
      }
    }
    auto consider = [&](Candidate c, double seconds) {
      if (loop_ahead && seconds >= t.loop_end) return;
      const double frame = t.frame_of(seconds);
      // The strict comparison settles ties by order of asking: speed switch, loop end, click,
      // part, event, end. An event exactly at the end of the song is therefore still sent.
      if (frame < best_frame) {
        best = c;
        best_frame = frame;
      }
    };
    if (t.click_cursor < song.clicks.size()) {
      consider(Candidate::Click, tick_to_seconds(song, song.clicks[t.click_cursor].tick));
    }
    if (t.subdivision.active) consider(Candidate::Part, tick_seconds(song, subdivision_tick(t.subdivision)));
    if (t.event_cursor < song.events.size()) {
      consider(Candidate::Event, tick_to_seconds(song, song.events[t.event_cursor].tick));
    }
    const double end_seconds = song_end_seconds(song);
    const double end_frame = t.frame_of(end_seconds);
    if (best == Candidate::None || end_frame < best_frame) {
      best = Candidate::End;
      best_frame = end_frame;
    }

    // Items already due are moved up to the cursor. Several on one frame follow each other with
    // nothing rendered between them.
    const std::uint64_t d = std::max(round_frame(best_frame), cursor);
    // An item exactly on the chunk's end is left for the next chunk, whose first frame that is.
    if (d >= chunk_end) {
      render_to(chunk_end);
      return;
    }
    render_to(d);
    switch (best) {
      case Candidate::SpeedSwitch:
        t.pending = false;
        t.stored_speed = t.speed = t.pending_speed;
        // The exact frame, not the rounded d: otherwise up to half a frame of error would be added
        // at each switch or loop round.
        t.anchor_frame = best_frame;
        t.anchor_time = t.switch_time;
        publish_status(e, d, false, false, false);
        break;
      case Candidate::LoopEnd:
        silence_song(e, d);
        chase(e, t.loop_start);
        // Settled before the speed is read below, so a waiting change takes hold with the new
        // round.
        settle_pending_speed(t);
        t.anchor_frame = best_frame;
        t.anchor_time = t.loop_start;
        t.speed = t.stored_speed;
        move_cursors(e, t.loop_start);
        t.subdivision.active = false;
        publish_status(e, d, true, false, false);
        break;
      case Candidate::Click: dispatch_click(e, d, loop_ahead); break;
      case Candidate::Part:
        if (t.click_on != 0) start_voice(e.mix.bank, d, 1, 1.0f);
        // Counted whether or not it sounded; after the last part the next click sets up a new
        // span.
        if (++t.subdivision.next >= t.subdivision.parts) t.subdivision.active = false;
        break;
      case Candidate::Event: dispatch_event(e); break;
      case Candidate::End:
      case Candidate::None:
        t.playing = false;
        // Resting at the end makes the next start_playback begin from 0.
        t.paused = end_seconds;
        settle_pending_speed(t);
        silence_all(e, d);
        publish_status(e, d, true, false, true);
        break;
    }
  }
  // Reached when the song has stopped within the chunk: the remaining frames are rendered with a
  // stopped clock.
  if (cursor < chunk_end) render_to(chunk_end);
}

}  // namespace chordova::engine
