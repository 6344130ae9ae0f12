// A tab exercise's piece: the played bars of its range cut from the tab's own
// playback, laid end to end pass after pass at the exercise's tempo or its
// ramp's, with the last pass as the loop; and its written bars for the notation.
import { clicks as clicksOf, type Message, type MidiPiece, type Pass, type PieceNote } from "../player/load_request";
import { barTicks, type MasterBarModel, type NoteModel, type NotationModel } from "../notation/model";

export const MAX_EVENTS = 200_000;
export const MAX_BARS = 20_000;
export const CORRUPTED = "The tab file is corrupted or in an unsupported format.";

export interface Ramp {
  start: number;
  target: number;
  increase: number;
  every: number;
}

export interface BuildSettings {
  /** The exercise's current tempo. */
  bpm: number;
  /** The practice ramp when it is on, else null. */
  ramp: Ramp | null;
  /** The loop selection as pass indexes (0-based, inclusive) when the ramp and the loop are on. */
  bars: { first: number; last: number } | null;
}

export interface ExercisePiece extends MidiPiece {
  loop: { start: number; end: number };
  /** The played-bar indexes of one pass. */
  bars: number[];
  ramped: boolean;
  capped: boolean;
}

/** What the click and the bar lengths read of a master bar (alphaTab's fields). */
export interface BarSignature {
  timeSignatureNumerator: number;
  timeSignatureDenominator: number;
  isAnacrusis: boolean;
}

export class ExercisePieceError extends Error {}

/** The exercise's track first, then its along tracks that are other than it and exist. */
export function playedTracks(existing: readonly number[], track: number, along: readonly number[]): number[] {
  const main = existing.includes(track) ? track : (existing[0] ?? 0);
  const out = [main];
  for (const t of along) if (t !== main && existing.includes(t) && !out.includes(t)) out.push(t);
  return out;
}

/** The ramp as it plays: a target below the start is raised to it. */
export function playedRamp(ramp: Ramp): Ramp {
  return { ...ramp, target: Math.max(ramp.target, ramp.start) };
}

/** The passes a ramp wants over a pass of `bars` bars. */
export function wantedPasses(ramp: Ramp | null, bars: number): number {
  if (!ramp) return 1;
  const r = playedRamp(ramp);
  const steps = Math.ceil(Math.max(0, r.target - r.start) / Math.max(1, r.increase));
  return Math.ceil((steps * Math.max(1, r.every)) / bars) + 1;
}

/** The passes the caps allow; a pass without events is bounded by its bars alone. */
export function allowedPasses(events: number, bars: number): number {
  const byBars = Math.floor(MAX_BARS / bars);
  const byEvents = events > 0 ? Math.floor(MAX_EVENTS / events) : Infinity;
  return Math.max(1, Math.min(byEvents, byBars));
}

/** The tempo of the k-th bar played (0-based, over all passes). */
export function barTempo(k: number, bpm: number, ramp: Ramp | null): number {
  if (!ramp) return bpm;
  const r = playedRamp(ramp);
  return Math.min(r.target, r.start + Math.floor(k / Math.max(1, r.every)) * r.increase);
}

interface Window {
  start: number;
  end: number;
  messages: readonly Message[];
  notes: readonly PieceNote[];
}

function lowerBound<T>(list: readonly T[], tick: number, at: (item: T) => number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (at(list[mid]) < tick) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** The list in order of `at`; one already in order is used as it is. */
function sortedBy<T>(list: readonly T[], at: (item: T) => number): readonly T[] {
  for (let i = 1; i < list.length; i += 1) if (at(list[i]) < at(list[i - 1])) return [...list].sort((a, b) => at(a) - at(b));
  return list;
}

/** Each bar's events from its first pass in the tab's own playback; bars never reached have none. */
function barWindows(source: MidiPiece, signatures: readonly BarSignature[], bars: readonly number[]): Map<number, Window> {
  const first = new Map<number, Pass>();
  for (const pass of source.passes) if (!first.has(pass.bar)) first.set(pass.bar, pass);
  const messages = sortedBy(source.messages, (m) => m[0]);
  const notes = sortedBy(source.notes, (n) => n.start);
  const windows = new Map<number, Window>();
  for (const bar of new Set(bars)) {
    const pass = first.get(bar);
    if (!pass) {
      const s = signatures[bar];
      const length = s ? barTicks({ num: s.timeSignatureNumerator, den: s.timeSignatureDenominator }) : 3840;
      windows.set(bar, { start: 0, end: length, messages: [], notes: [] });
      continue;
    }
    const m0 = lowerBound(messages, pass.start, (m) => m[0]);
    const m1 = lowerBound(messages, pass.end, (m) => m[0]);
    const n0 = lowerBound(notes, pass.start, (n) => n.start);
    const n1 = lowerBound(notes, pass.end, (n) => n.start);
    windows.set(bar, { start: pass.start, end: pass.end, messages: messages.slice(m0, m1), notes: notes.slice(n0, n1) });
  }
  return windows;
}

/** The program and controller changes in force before `tick`, put at tick 0. */
function stateBefore(source: MidiPiece, tick: number): Message[] {
  const programs = new Map<number, Message>();
  const controllers = new Map<string, Message>();
  for (const m of source.messages) {
    if (m[0] >= tick) continue;
    if (m[1] === 192 && (!programs.has(m[2]) || programs.get(m[2])![0] <= m[0])) programs.set(m[2], m);
    else if (m[1] === 176) {
      const key = `${m[2]}:${m[3]}`;
      if (!controllers.has(key) || controllers.get(key)![0] <= m[0]) controllers.set(key, m);
    }
  }
  return [...programs.values(), ...controllers.values()].map((m) => [0, m[1], m[2], m[3], m[4], m[5]] as Message);
}

export interface BuildLog {
  warn(source: string, message: string): void;
}

/**
 * Builds the piece over the played bars (master-bar indexes in play order)
 * from the tab's own playback of the played tracks.
 */
export function buildExercisePiece(
  source: MidiPiece,
  signatures: readonly BarSignature[],
  played: readonly number[],
  settings: BuildSettings,
  log: BuildLog,
): ExercisePiece {
  // 1. The bars of one pass.
  let bars = [...played];
  if (settings.bars) {
    const { first, last } = settings.bars;
    const inside = played.filter((_, i) => i >= first && i <= last);
    if (inside.length > 0) bars = inside;
  }
  if (bars.length === 0) throw new ExercisePieceError(CORRUPTED);

  // 2. Each bar's events.
  const windows = barWindows(source, signatures, bars);

  // 3. Passes wanted and allowed.
  const ramp = settings.ramp ? playedRamp(settings.ramp) : null;
  let events = 0;
  for (const bar of bars) {
    const w = windows.get(bar)!;
    events += w.messages.length + w.notes.length;
  }
  const wanted = wantedPasses(ramp, bars.length);
  const allowed = allowedPasses(events, bars.length);
  const passCount = Math.min(wanted, allowed);
  const capped = allowed < wanted;
  if (capped) log.warn("exercise piece", `a ramp of ${wanted} passes is held after ${allowed}`);

  // 4. The state before the first bar.
  const firstWindow = windows.get(bars[0])!;
  const messages: Message[] = stateBefore(source, firstWindow.start);
  const notes: PieceNote[] = [];
  const passes: Pass[] = [];
  const tempos: [number, number][] = [];
  const channels = [...new Set([...source.channels.values()].flat())].sort((a, b) => a - b);
  const trackOf = new Map<number, number>();
  for (const [track, pair] of source.channels) for (const c of pair) if (!trackOf.has(c)) trackOf.set(c, track);

  // 5. Bar after bar, pass after pass.
  let at = 0;
  const total = passCount * bars.length;
  for (let k = 0; k < total; k += 1) {
    const bar = bars[k % bars.length];
    const w = windows.get(bar)!;
    const start = at;
    const end = start + (w.end - w.start);
    passes.push({ bar, start, end });
    const tempo = barTempo(k, settings.bpm, ramp);
    if (tempos.length === 0 || tempos[tempos.length - 1][1] !== tempo) tempos.push([start, tempo]);
    const previous = k > 0 ? bars[(k - 1) % bars.length] : null;
    if (previous !== null && previous + 1 !== bar)
      for (const c of channels) messages.push([start, 224, c, 8192, 0, trackOf.get(c) ?? 0]);
    const shift = start - w.start;
    // Unshifted events are shared with the tab's playback, which nothing changes.
    if (shift === 0) for (const m of w.messages) messages.push(m);
    else for (const m of w.messages) messages.push([m[0] + shift, m[1], m[2], m[3], m[4], m[5]]);
    const next = k + 1 < total ? bars[(k + 1) % bars.length] : null;
    const runsOn = next === bar + 1;
    for (const n of w.notes) {
      const noteEnd = n.end + shift;
      if (shift === 0 && (runsOn || noteEnd <= end)) notes.push(n);
      else notes.push({ track: n.track, channel: n.channel, key: n.key, velocity: n.velocity, start: n.start + shift, end: runsOn || noteEnd <= end ? noteEnd : end });
    }
    at = end;
  }
  if (tempos.length === 0) tempos.push([0, settings.bpm]);

  // 6. The loop is the last pass.
  const lastPass = passes.slice(passes.length - bars.length);
  const loop = { start: lastPass[0].start, end: lastPass[lastPass.length - 1].end };
  return {
    tracks: new Set(source.tracks),
    channels: source.channels,
    messages,
    notes,
    passes,
    tempos,
    clicks: clicksOf(passes, signatures as never),
    endTick: at,
    plucks: new Map(),
    loop,
    bars,
    ramped: ramp !== null && passCount > 1,
    capped,
  };
}

/** A place in a piece: a bar, the offset into it, and the pass round it lies in. */
export interface Place {
  bar: number;
  offset: number;
  round: number;
}

/** The place of a tick; no tick is the first round, a tick past every pass the last. */
export function placeOf(piece: ExercisePiece, tick: number | null): Place | null {
  if (piece.passes.length === 0) return null;
  const perRound = piece.bars.length;
  const rounds = Math.ceil(piece.passes.length / perRound);
  if (tick === null) return { bar: piece.passes[0].bar, offset: 0, round: 0 };
  const i = piece.passes.findIndex((p) => tick >= p.start && tick < p.end);
  if (i < 0) {
    const before = tick < piece.passes[0].start;
    const p = before ? piece.passes[0] : piece.passes[piece.passes.length - 1];
    return { bar: p.bar, offset: before ? 0 : p.end - p.start, round: before ? 0 : rounds - 1 };
  }
  const p = piece.passes[i];
  return { bar: p.bar, offset: tick - p.start, round: Math.floor(i / perRound) };
}

/** The tick of a place in a rebuilt piece: the same bar in the same round (or the last), the offset clipped. */
export function tickOf(piece: ExercisePiece, place: Place): number {
  const perRound = piece.bars.length;
  const rounds = Math.ceil(piece.passes.length / perRound);
  const round = Math.min(place.round, rounds - 1);
  const entries = piece.passes.slice(round * perRound, (round + 1) * perRound);
  const entry = entries.find((p) => p.bar === place.bar) ?? entries[0];
  return entry.start + Math.max(0, Math.min(place.offset, entry.end - entry.start));
}

const plainNote = (n: NoteModel, incoming: boolean, outgoing: boolean): NoteModel => {
  let note = n;
  if (incoming && (n.tieFrom || n.legatoFrom || n.slideFrom || n.slideIn)) note = { ...note, tieFrom: false, legatoFrom: false, slideFrom: null, slideIn: null };
  if (outgoing && (n.tieTo || n.legato || n.slideOut === "shift" || n.slideOut === "legato"))
    note = { ...note, tieTo: false, legato: null, slideOut: n.slideOut === "shift" || n.slideOut === "legato" ? null : n.slideOut };
  return note;
};

/**
 * The written bars of one track: one master bar per played bar, laid from 0,
 * without repeat marks, endings, sections, tempo marks or directions; ties,
 * legato and shift slides cut where a run of consecutive bars starts or ends.
 */
export function writtenBars(model: NotationModel, played: readonly number[], track: number): NotationModel {
  const source = model.tracks.find((t) => t.index === track) ?? model.tracks[0];
  const lengthOf = (i: number) =>
    i + 1 < model.masterBars.length ? model.masterBars[i + 1].start - model.masterBars[i].start : barTicks(model.masterBars[i].timeSignature);
  const masterBars: MasterBarModel[] = [];
  let start = 0;
  played.forEach((bar, index) => {
    const m = model.masterBars[bar];
    masterBars.push({ ...m, index, start, repeatStart: false, repeatCount: 0, endings: [], section: null, tempos: [], directions: [] });
    start += lengthOf(bar);
  });
  const copyBars = (bars: NotationModel["tracks"][number]["bars"]) =>
    played.map((bar, index) => {
      const from = bars[bar];
      const shift = masterBars[index].start - model.masterBars[bar].start;
      const runStarts = index === 0 || played[index - 1] + 1 !== bar;
      const runEnds = index === played.length - 1 || played[index + 1] !== bar + 1;
      const voices = from.voices.map((voice) => {
        const firsts = new Set<string>();
        const lasts = new Map<number, string>();
        voice.beats.forEach((beat, b) => beat.notes.forEach((note) => lasts.set(note.string, `${b}:${note.string}`)));
        const lastKeys = new Set(lasts.values());
        const beats = voice.beats.map((beat, b) => ({
          ...beat,
          tick: beat.tick + shift,
          notes: beat.notes.map((note) => {
            const key = `${b}:${note.string}`;
            const first = runStarts && !firsts.has(String(note.string));
            firsts.add(String(note.string));
            return plainNote(note, first, runEnds && lastKeys.has(key));
          }),
        }));
        return { ...voice, beats };
      });
      return { ...from, index, voices };
    });
  const bars = copyBars(source.bars);
  const staves = source.staves.map((staff) => ({ ...staff, bars: copyBars(staff.bars) }));
  return { ...model, masterBars, tracks: [{ ...source, bars, staves }] };
}
