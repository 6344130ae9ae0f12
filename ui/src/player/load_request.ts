// Turns a score into the piece the engine plays: one run of alphaTab's MIDI
// generator collected into a `MidiPiece`, then the engine's `LoadRequest`.
import { LogLevel, midi, model, Settings } from "@coderline/alphatab";
import { EVENT_LIMIT, PLAYED_BAR_LIMIT, playedBarsBound } from "./tab_guards";
import { clicks, type Click, type Pass } from "./passes";

export { beatOfBar, clicks, type Click, type Pass } from "./passes";

type Score = model.Score;

export const PPQ = 960;
export const ENGINE_CHANNELS = 64;
const LAST_TRACK_CHANNEL = 62;
const DRUM_CHANNELS = [9, 25, 41, 57];

export function isDrumChannel(channel: number): boolean {
  return channel % 16 === 9;
}

/** [tick, status, channel, data1, data2, track] */
export type Message = [number, number, number, number, number, number];
export interface PieceNote {
  track: number;
  channel: number;
  key: number;
  velocity: number;
  start: number;
  end: number;
}
/** [tick, status, channel, data1, data2] */
export type EngineEvent = [number, number, number, number, number];

export interface MidiPiece {
  tracks: Set<number>;
  channels: Map<number, [number, number]>;
  messages: Message[];
  notes: PieceNote[];
  passes: Pass[];
  tempos: [number, number][];
  clicks: Click[];
  endTick: number;
  plucks: Map<number, unknown[]>;
  /**
   * A piece laid out of another's events (a tab exercise's bars) may write
   * its engine events itself, quicker than from its lists: the same events,
   * in the same order, as `makePiece` makes from `messages` and `notes`.
   */
  writeEvents?: (events: EngineEvent[], plucked: ReadonlySet<number>, program: (track: number) => number | undefined) => void;
}

export interface LoadRequest {
  ppq: number;
  beatTicks: number;
  endTick: number;
  tempos: [number, number][];
  events: EngineEvent[];
  clicks: Click[];
  passes: number[];
  plucks: unknown[];
  sampled: [number, number][];
}

/**
 * Which General MIDI program replaces a track's own (absent plays the file's),
 * and which tracks play on a prepared sampled slot.
 */
export interface SoundRouting {
  programs: Map<number, number>;
  slots?: Map<number, number>;
}

const VOCAL = /voc|vox|voice|singer|gesang/i;

export function playableTracks(score: Score): number[] {
  return score.tracks.filter((track) => !VOCAL.test(track.name)).map((track) => track.index);
}

export function trackName(score: Score, index: number): string {
  return score.tracks[index]?.name.trim() || `Track ${index + 1}`;
}

export function shownTrack(score: Score, wanted: number): number {
  const playable = playableTracks(score);
  if (playable.includes(wanted)) return wanted;
  return playable[0] ?? 0;
}

/** Engine channels for the tracks of the set, in score order. */
export function planChannels(percussion: boolean[], set: Set<number>): Map<number, [number, number]> {
  const free: number[] = [];
  for (let c = 0; c <= LAST_TRACK_CHANNEL; c++) if (!isDrumChannel(c)) free.push(c);
  const members = percussion.map((_, i) => i).filter((i) => set.has(i));
  const melodic = members.filter((i) => !percussion[i]).length;
  const pairs = 2 * melodic <= free.length;
  const plan = new Map<number, [number, number]>();
  let drums = 0;
  let next = 0;
  const take = () => free[Math.min(next++, free.length - 1)];
  for (const track of members) {
    if (percussion[track]) {
      const channel = DRUM_CHANNELS[Math.min(drums++, DRUM_CHANNELS.length - 1)];
      plan.set(track, [channel, channel]);
    } else if (pairs) {
      const first = take();
      plan.set(track, [first, take()]);
    } else {
      const only = take();
      plan.set(track, [only, only]);
    }
  }
  return plan;
}

const byte = (value: number) => Math.min(127, Math.max(0, Math.round(value)));
const bendValue = (value: number) => Math.min(16383, Math.max(0, Math.round(value)));

interface Raw {
  notes: { track: number; start: number; end: number; key: number; velocity: number; channel: number }[];
  messages: { tick: number; status: number; data1: number; data2: number; track: number; channel: number }[];
  tempos: [number, number][];
  tickShift: number;
  end: number;
}

/** Collects what the generator emits; past `EVENT_LIMIT` calls it stops the generator. */
function collector(raw: Raw) {
  let events = 0;
  const count = () => {
    if (++events > EVENT_LIMIT) throw new RangeError(`the piece holds more than ${EVENT_LIMIT} events`);
  };
  return {
    addTimeSignature: count,
    addRest: count,
    addNote(track: number, start: number, length: number, key: number, velocity: number, channel: number) {
      count();
      raw.notes.push({ track, start, end: start + length, key: byte(key), velocity: byte(velocity), channel });
    },
    addControlChange(track: number, tick: number, channel: number, controller: number, value: number) {
      count();
      raw.messages.push({ tick, status: 176, data1: byte(controller), data2: byte(value), track, channel });
    },
    addProgramChange(track: number, tick: number, channel: number, program: number) {
      count();
      raw.messages.push({ tick, status: 192, data1: byte(program), data2: 0, track, channel });
    },
    addTempo(tick: number, tempo: number) {
      count();
      raw.tempos.push([tick, tempo]);
    },
    addNoteBend(track: number, tick: number, channel: number, _key: number, value: number) {
      count();
      raw.messages.push({ tick, status: 224, data1: bendValue(value), data2: 0, track, channel });
    },
    addBend(track: number, tick: number, channel: number, value: number) {
      count();
      raw.messages.push({ tick, status: 224, data1: bendValue(value), data2: 0, track, channel });
    },
    finishTrack(_track: number, tick: number) {
      raw.end = Math.max(raw.end, tick);
    },
    addTickShift(shift: number) {
      raw.tickShift = shift;
    },
  };
}

/**
 * The piece of `score`'s tracks in `set`. A score that would play more bars
 * than `PLAYED_BAR_LIMIT` or emit more than `EVENT_LIMIT` events is refused
 * with a RangeError before it takes the memory.
 */
export function generate(score: Score, set: Set<number>): MidiPiece {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const played = playedBarsBound(score);
  if (played > PLAYED_BAR_LIMIT) throw new RangeError(`the piece may play ${played} bars`);
  const raw: Raw = { notes: [], messages: [], tempos: [], tickShift: 0, end: 0 };
  const generator = new midi.MidiFileGenerator(score, settings, collector(raw) as unknown as midi.IMidiFileHandler);
  generator.generate();
  const shift = (tick: number) => Math.max(0, Math.round(tick + raw.tickShift));

  const percussion = score.tracks.map((track) => track.isPercussion);
  const channels = planChannels(percussion, set);
  const engineChannel = (track: number, channel: number): number | undefined => {
    const pair = channels.get(track);
    if (!pair) return undefined;
    const info = score.tracks[track].playbackInfo;
    return channel === info.secondaryChannel && info.secondaryChannel !== info.primaryChannel ? pair[1] : pair[0];
  };

  const messages: Message[] = [];
  for (const m of raw.messages) {
    const channel = engineChannel(m.track, m.channel);
    if (channel !== undefined) messages.push([shift(m.tick), m.status, channel, m.data1, m.data2, m.track]);
  }
  const notes: PieceNote[] = [];
  for (const n of raw.notes) {
    const channel = engineChannel(n.track, n.channel);
    if (channel === undefined) continue;
    notes.push({ track: n.track, channel, key: n.key, velocity: n.velocity, start: shift(n.start), end: shift(n.end) });
  }
  const passes: Pass[] = generator.tickLookup.masterBars.map((lookup) => ({
    bar: lookup.masterBar.index,
    start: shift(lookup.start),
    end: shift(lookup.end),
  }));
  const tempos: [number, number][] = raw.tempos.map(([tick, bpm]) => [shift(tick), bpm]);
  if (tempos.length === 0) tempos.push([0, 120]);
  else tempos[0] = [0, tempos[0][1]];
  const lastPassEnd = passes.length > 0 ? passes[passes.length - 1].end : 0;
  return {
    tracks: new Set(set),
    channels,
    messages,
    notes,
    passes,
    tempos,
    clicks: clicks(passes, score.masterBars),
    endTick: Math.max(shift(raw.end), lastPassEnd),
    plucks: new Map(),
  };
}

/** Notes of one channel and key end where the next one starts. */
export function trimNotes(notes: PieceNote[]): PieceNote[] {
  const groups = new Map<number, PieceNote[]>();
  for (const note of notes) {
    const key = note.channel * 128 + note.key;
    const copy = { track: note.track, channel: note.channel, key: note.key, velocity: note.velocity, start: note.start, end: note.end };
    const group = groups.get(key);
    if (group) group.push(copy);
    else groups.set(key, [copy]);
  }
  const out: PieceNote[] = [];
  for (const group of groups.values()) {
    group.sort((a, b) => a.start - b.start);
    for (let i = 0; i + 1 < group.length; i++) {
      if (group[i].end > group[i + 1].start) group[i].end = group[i + 1].start;
    }
    out.push(...group);
  }
  return out.sort((a, b) => a.start - b.start);
}

/**
 * The engine's piece. A sampled track whose `plucksOf` answers a list plays
 * those plucks and sends no notes or bends; one answered null (a drum kit)
 * keeps its notes on the slot.
 */
export function makePiece(
  piece: MidiPiece,
  routing: SoundRouting | null = null,
  plucksOf: (track: number, channel: number) => unknown[] | null = () => null,
): { piece: LoadRequest; passes: Pass[]; channels: Map<number, [number, number]> } {
  const events: LoadRequest["events"] = [];
  const sampled: [number, number][] = [];
  const plucks: unknown[] = [];
  const plucked = new Set<number>();
  for (const [track, slot] of routing?.slots ?? []) {
    const pair = piece.channels.get(track);
    if (!pair) continue;
    for (const channel of new Set(pair)) sampled.push([channel, slot]);
    let list = piece.plucks.get(track) ?? null;
    if (!list) {
      list = plucksOf(track, pair[0]);
      if (list) piece.plucks.set(track, list);
    }
    if (list) {
      plucked.add(track);
      for (const pluck of list) plucks.push(pluck);
    }
  }
  const programOf = (track: number) => routing?.programs.get(track);
  if (piece.writeEvents) piece.writeEvents(events, plucked, programOf);
  else {
    for (const [tick, status, channel, data1, data2, track] of piece.messages) {
      if (status === 224 && plucked.has(track)) continue;
      const program = status === 192 ? programOf(track) : undefined;
      events.push([tick, status, channel, program ?? data1, data2]);
    }
    for (const note of trimNotes(piece.notes)) {
      if (plucked.has(note.track)) continue;
      events.push([note.start, 144, note.channel, note.key, note.velocity]);
      if (!isDrumChannel(note.channel)) events.push([note.end, 128, note.channel, note.key, 0]);
    }
  }
  return {
    piece: {
      ppq: PPQ,
      beatTicks: PPQ,
      endTick: piece.endTick,
      tempos: piece.tempos,
      events,
      clicks: piece.clicks,
      passes: piece.passes.map((pass) => pass.start),
      plucks,
      sampled,
    },
    passes: piece.passes,
    channels: piece.channels,
  };
}
