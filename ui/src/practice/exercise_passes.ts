// A tab exercise's piece: the played bars of its range cut from the tab's own
// playback, laid end to end pass after pass at the exercise's tempo or its
// ramp's, with the last pass as the loop; and its written bars for the notation.
import type { model } from "@coderline/alphatab";
import {
  clicks as clicksOf, ENGINE_CHANNELS, generate, isDrumChannel, type EngineEvent, type Message, type MidiPiece, type Pass,
  type PieceNote, playableTracks,
} from "../player/load_request";
import { barTicks, type MasterBarModel, type NoteModel, type NotationModel } from "../notation/model";
import { playedBars } from "./repeats";
import { barRepeatsOf } from "./tab_file";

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

/**
 * What a tab exercise plays of a score: the played bars of its range with
 * repeats played out, its track and along tracks, and their playback.
 */
export function exercisePlayback(
  score: model.Score, track: number, along: readonly number[], bars: { first: number; last: number } | null,
): { played: number[]; tracks: number[]; source: MidiPiece } {
  const played = playedBars(barRepeatsOf(score), bars);
  if (played.length === 0) throw new ExercisePieceError(CORRUPTED);
  const tracks = playedTracks(playableTracks(score), track, along);
  return { played, tracks, source: generate(score, new Set(tracks)) };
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

/** A bar's events: ranges of rows of the tab's messages and notes, from its first pass. */
interface Window {
  start: number;
  end: number;
  m0: number;
  m1: number;
  n0: number;
  n1: number;
  /** The window's note rows in the order the engine gets them, where that is not row order. */
  heard: Uint32Array | null;
}

// Fields of a message row: tick, status, channel, data1, data2, track;
// of a note row: start, end, track, channel, key, velocity.
const FIELDS = 6;
const GROUPS = ENGINE_CHANNELS * 128;

/**
 * The tab's messages and notes in tick order (stable), with their list
 * indexes and, where every field is a whole 32-bit number and every note's
 * channel an engine channel, as rows of numbers that are quick to walk.
 * Kept while the tab's playback lives.
 */
interface Rows {
  messageOrder: Uint32Array;
  noteOrder: Uint32Array;
  messages: Int32Array;
  notes: Int32Array;
  /** The rows hold the lists exactly; else the engine's events come from the lists. */
  exact: boolean;
}

const DIGIT_BITS = 11;
const DIGIT_MASK = (1 << DIGIT_BITS) - 1;

/** Working space of the sort, kept between builds: fresh large buffers cost a page fault a page. */
const scratch = { ticks: new Float64Array(0), keys: new Uint32Array(0), next: new Uint32Array(0), rowOf: new Uint32Array(0) };

function room<T extends Float64Array | Uint32Array>(buffer: T, count: number, make: (n: number) => T): T {
  return buffer.length >= count ? buffer : make(Math.max(count, buffer.length * 2));
}

/** Indexes stably ordered by tick: a radix sort where ticks are whole, 0 or more and below 2^32. */
function orderByTick(ticks: Float64Array, count: number): Uint32Array {
  let sorted = true;
  let whole = true;
  let max = 0;
  for (let i = 0; i < count; i += 1) {
    const tick = ticks[i];
    if (i > 0 && tick < ticks[i - 1]) sorted = false;
    if (tick >>> 0 !== tick) whole = false;
    else if (tick > max) max = tick;
  }
  const result = new Uint32Array(count);
  for (let i = 0; i < count; i += 1) result[i] = i;
  if (sorted) return result;
  if (!whole) return Uint32Array.from([...result].sort((a, b) => ticks[a] - ticks[b] || a - b));
  // Least significant digit first; each pass is stable, so equal ticks keep their list order.
  const keys = (scratch.keys = room(scratch.keys, count, (n) => new Uint32Array(n)));
  for (let i = 0; i < count; i += 1) keys[i] = ticks[i];
  let order = result;
  let next = (scratch.next = room(scratch.next, count, (n) => new Uint32Array(n)));
  const counts = new Uint32Array(DIGIT_MASK + 1);
  for (let shift = 0; shift < 32 && max >>> shift > 0; shift += DIGIT_BITS) {
    counts.fill(0);
    for (let i = 0; i < count; i += 1) counts[(keys[i] >>> shift) & DIGIT_MASK] += 1;
    let sum = 0;
    for (let d = 0; d <= DIGIT_MASK; d += 1) {
      const c = counts[d];
      counts[d] = sum;
      sum += c;
    }
    for (let i = 0; i < count; i += 1) {
      const index = order[i];
      next[counts[(keys[index] >>> shift) & DIGIT_MASK]++] = index;
    }
    [order, next] = [next, order];
  }
  if (order !== result) result.set(order.subarray(0, count));
  return result;
}

const rowsBySource = new WeakMap<MidiPiece, Rows>();

function rowsOf(source: MidiPiece): Rows {
  const known = rowsBySource.get(source);
  if (known) return known;
  const { messages: messageList, notes: noteList } = source;
  const most = Math.max(messageList.length, noteList.length);
  const ticks = (scratch.ticks = room(scratch.ticks, most, (n) => new Float64Array(n)));
  const rowOf = (scratch.rowOf = room(scratch.rowOf, most, (n) => new Uint32Array(n)));
  // Each item is written straight to its row in tick order.
  let exact = true;
  for (let i = 0; i < messageList.length; i += 1) ticks[i] = messageList[i][0];
  const messageOrder = orderByTick(ticks, messageList.length);
  for (let r = 0; r < messageOrder.length; r += 1) rowOf[messageOrder[r]] = r;
  const messages = new Int32Array(messageList.length * FIELDS);
  for (let i = 0; i < messageList.length; i += 1) {
    const m = messageList[i];
    const at = rowOf[i] * FIELDS;
    messages[at] = m[0];
    messages[at + 1] = m[1];
    messages[at + 2] = m[2];
    messages[at + 3] = m[3];
    messages[at + 4] = m[4];
    messages[at + 5] = m[5];
    exact &&= messages[at] === m[0] && messages[at + 1] === m[1] && messages[at + 2] === m[2] && messages[at + 3] === m[3] && messages[at + 4] === m[4] && messages[at + 5] === m[5];
  }
  for (let i = 0; i < noteList.length; i += 1) ticks[i] = noteList[i].start;
  const noteOrder = orderByTick(ticks, noteList.length);
  for (let r = 0; r < noteOrder.length; r += 1) rowOf[noteOrder[r]] = r;
  const notes = new Int32Array(noteList.length * FIELDS);
  for (let i = 0; i < noteList.length; i += 1) {
    const n = noteList[i];
    const at = rowOf[i] * FIELDS;
    notes[at] = n.start;
    notes[at + 1] = n.end;
    notes[at + 2] = n.track;
    notes[at + 3] = n.channel;
    notes[at + 4] = n.key;
    notes[at + 5] = n.velocity;
    exact &&= notes[at] === n.start && notes[at + 1] === n.end && notes[at + 2] === n.track && notes[at + 3] === n.channel && notes[at + 4] === n.key && notes[at + 5] === n.velocity;
    exact &&= n.channel >= 0 && n.channel < ENGINE_CHANNELS && n.key >= 0 && n.key <= 127;
  }
  const rows = { messageOrder, noteOrder, messages, notes, exact };
  rowsBySource.set(source, rows);
  return rows;
}

/** The first row whose tick is at least `tick`; `order` gives each row's item, `tickOf` an item's tick. */
function lowerBound(order: Uint32Array, tick: number, tickOf: (item: number) => number): number {
  let low = 0;
  let high = order.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tickOf(order[mid]) < tick) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** Each bar's events from its first pass in the tab's own playback; bars never reached have none. */
function barWindows(source: MidiPiece, rows: Rows, signatures: readonly BarSignature[], bars: readonly number[]): Map<number, Window> {
  const first = new Map<number, Pass>();
  for (const pass of source.passes) if (!first.has(pass.bar)) first.set(pass.bar, pass);
  const messageTick = (i: number) => source.messages[i][0];
  const noteStart = (i: number) => source.notes[i].start;
  const windows = new Map<number, Window>();
  for (const bar of bars) {
    if (windows.has(bar)) continue;
    const pass = first.get(bar);
    if (!pass) {
      const s = signatures[bar];
      const length = s ? barTicks({ num: s.timeSignatureNumerator, den: s.timeSignatureDenominator }) : 3840;
      windows.set(bar, { start: 0, end: length, m0: 0, m1: 0, n0: 0, n1: 0, heard: null });
      continue;
    }
    const m0 = lowerBound(rows.messageOrder, pass.start, messageTick);
    const n0 = lowerBound(rows.noteOrder, pass.start, noteStart);
    const m1 = Math.max(m0, lowerBound(rows.messageOrder, pass.end, messageTick));
    const n1 = Math.max(n0, lowerBound(rows.noteOrder, pass.end, noteStart));
    windows.set(bar, { start: pass.start, end: pass.end, m0, m1, n0, n1, heard: null });
  }
  return windows;
}

const groupAt = (notes: Int32Array, row: number) => notes[row * FIELDS + 3] * 128 + notes[row * FIELDS + 4];

/**
 * Puts each window's notes in the order the piece builder's trimming leaves
 * them: by start, then notes of one start by the first appearance of their
 * channel and key in the piece, then in row order.
 */
function orderHeard(notes: Int32Array, passWindows: readonly Window[]): void {
  const rank = new Int32Array(GROUPS).fill(-1);
  let ranked = 0;
  for (const w of passWindows)
    for (let r = w.n0; r < w.n1; r += 1) {
      const g = groupAt(notes, r);
      if (rank[g] < 0) rank[g] = ranked++;
    }
  const before = (a: number, b: number) => {
    const ra = rank[groupAt(notes, a)];
    const rb = rank[groupAt(notes, b)];
    return ra < rb || (ra === rb && a < b);
  };
  for (const w of new Set(passWindows)) {
    let heard: Uint32Array | null = null;
    for (let a = w.n0; a < w.n1; ) {
      const start = notes[a * FIELDS];
      let b = a + 1;
      while (b < w.n1 && notes[b * FIELDS] === start) b += 1;
      for (let i = a + 1; i < b; i += 1) {
        if (!heard && before(i - 1, i)) continue;
        if (!heard) {
          heard = new Uint32Array(w.n1 - w.n0);
          for (let r = w.n0; r < w.n1; r += 1) heard[r - w.n0] = r;
        }
        // Insertion sort of this run of one start (runs are a chord's few notes).
        const row = heard[i - w.n0];
        let j = i;
        while (j > a && before(row, heard[j - 1 - w.n0])) {
          heard[j - w.n0] = heard[j - 1 - w.n0];
          j -= 1;
        }
        heard[j - w.n0] = row;
      }
      a = b;
    }
    w.heard = heard;
  }
}

/**
 * The program and controller changes in force before the first `count` rows,
 * put at tick 0: the last change of each channel (and controller) wins, in the
 * order the tab's list first changes them, programs before controllers.
 */
function stateBefore(source: MidiPiece, rows: Rows, count: number): Message[] {
  const programs = new Map<number, { last: Message; first: number }>();
  const controllers = new Map<number, { last: Message; first: number }>();
  for (let r = 0; r < count; r += 1) {
    const index = rows.messageOrder[r];
    const m = source.messages[index];
    const [changes, key] = m[1] === 192 ? [programs, m[2]] : m[1] === 176 ? [controllers, m[2] * 128 + m[3]] : [null, 0];
    if (!changes) continue;
    const known = changes.get(key);
    if (known) {
      known.last = m;
      known.first = Math.min(known.first, index);
    } else changes.set(key, { last: m, first: index });
  }
  const inListOrder = (changes: Map<number, { last: Message; first: number }>) => [...changes.values()].sort((a, b) => a.first - b.first);
  return [...inListOrder(programs), ...inListOrder(controllers)].map(({ last: m }) => [0, m[1], m[2], m[3], m[4], m[5]] as Message);
}

export interface BuildLog {
  warn(source: string, message: string): void;
}

/**
 * How a piece is laid out: bar after bar of the tab's windows, shifted.
 * The lists of messages and notes, and the engine's events, are written from it.
 */
interface Layout {
  source: MidiPiece;
  rows: Rows;
  /** The window of each played bar, over all passes. */
  windows: Window[];
  passes: Pass[];
  /** Played bar k does not follow bar k − 1 in the tab: bends reset at its start. */
  jumps: Uint8Array;
  /** Played bar k is followed by the bar after it in the tab: its notes may run on. */
  runsOn: Uint8Array;
  state: Message[];
  channels: number[];
  trackOf: Map<number, number>;
}

function messagesOf(l: Layout): Message[] {
  const messages = [...l.state];
  const source = l.source.messages;
  l.windows.forEach((w, k) => {
    const start = l.passes[k].start;
    if (l.jumps[k]) for (const c of l.channels) messages.push([start, 224, c, 8192, 0, l.trackOf.get(c) ?? 0]);
    const shift = start - w.start;
    for (let r = w.m0; r < w.m1; r += 1) {
      const m = source[l.rows.messageOrder[r]];
      // Unshifted events are shared with the tab's playback, which nothing changes.
      messages.push(shift === 0 ? m : [m[0] + shift, m[1], m[2], m[3], m[4], m[5]]);
    }
  });
  return messages;
}

function notesOf(l: Layout): PieceNote[] {
  const notes: PieceNote[] = [];
  const source = l.source.notes;
  l.windows.forEach((w, k) => {
    const { start, end } = l.passes[k];
    const shift = start - w.start;
    for (let r = w.n0; r < w.n1; r += 1) {
      const n = source[l.rows.noteOrder[r]];
      const noteEnd = n.end + shift;
      const kept = l.runsOn[k] || noteEnd <= end;
      notes.push(shift === 0 && kept ? n : { track: n.track, channel: n.channel, key: n.key, velocity: n.velocity, start: n.start + shift, end: kept ? noteEnd : end });
    }
  });
  return notes;
}

/** The engine's events straight from the rows: what `makePiece` makes of the lists, without making them. */
function writeEvents(l: Layout, events: EngineEvent[], plucked: ReadonlySet<number>, program: (track: number) => number | undefined): void {
  const { messages: m, notes: n } = l.rows;
  const some = plucked.size > 0;
  for (const s of l.state) {
    if (s[1] === 224 && plucked.has(s[5])) continue;
    events.push([s[0], s[1], s[2], s[1] === 192 ? (program(s[5]) ?? s[3]) : s[3], s[4]]);
  }
  const resets = l.channels.filter((c) => !plucked.has(l.trackOf.get(c) ?? 0));
  for (let k = 0; k < l.windows.length; k += 1) {
    const w = l.windows[k];
    const start = l.passes[k].start;
    if (l.jumps[k]) for (const c of resets) events.push([start, 224, c, 8192, 0]);
    const shift = start - w.start;
    for (let at = w.m0 * FIELDS, end = w.m1 * FIELDS; at < end; at += FIELDS) {
      const status = m[at + 1];
      if (some && status === 224 && plucked.has(m[at + 5])) continue;
      const data1 = status === 192 ? (program(m[at + 5]) ?? m[at + 3]) : m[at + 3];
      events.push([m[at] + shift, status, m[at + 2], data1, m[at + 4]]);
    }
  }
  // Notes in the trimmed order; a note-off is written at once and moved
  // earlier when the next note of its channel and key starts before it.
  const sounding = new Uint8Array(GROUPS);
  const ends = new Float64Array(GROUPS);
  const offs: (EngineEvent | null)[] = new Array(GROUPS).fill(null);
  for (let k = 0; k < l.windows.length; k += 1) {
    const w = l.windows[k];
    const { start: barStart, end: barEnd } = l.passes[k];
    const shift = barStart - w.start;
    const runsOn = l.runsOn[k] === 1;
    for (let r = w.n0; r < w.n1; r += 1) {
      const at = (w.heard ? w.heard[r - w.n0] : r) * FIELDS;
      const start = n[at] + shift;
      let end = n[at + 1] + shift;
      if (!runsOn && end > barEnd) end = barEnd;
      const channel = n[at + 3];
      const key = n[at + 4];
      const g = channel * 128 + key;
      if (sounding[g] && ends[g] > start) {
        ends[g] = start;
        const off = offs[g];
        if (off) off[0] = start;
      }
      sounding[g] = 1;
      ends[g] = end;
      offs[g] = null;
      if (some && plucked.has(n[at + 2])) continue;
      events.push([start, 144, channel, key, n[at + 5]]);
      if (!isDrumChannel(channel)) {
        const off: EngineEvent = [end, 128, channel, key, 0];
        events.push(off);
        offs[g] = off;
      }
    }
  }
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
  const rows = rowsOf(source);
  const windows = barWindows(source, rows, signatures, bars);
  const passWindows = bars.map((bar) => windows.get(bar)!);

  // 3. Passes wanted and allowed.
  const ramp = settings.ramp ? playedRamp(settings.ramp) : null;
  let events = 0;
  for (const w of passWindows) events += w.m1 - w.m0 + (w.n1 - w.n0);
  const wanted = wantedPasses(ramp, bars.length);
  const allowed = allowedPasses(events, bars.length);
  const passCount = Math.min(wanted, allowed);
  const capped = allowed < wanted;
  if (capped) log.warn("exercise piece", `a ramp of ${wanted} passes is held after ${allowed}`);

  // 4. The state before the first bar.
  const state = stateBefore(source, rows, passWindows[0].m0);
  const channels = [...new Set([...source.channels.values()].flat())].sort((a, b) => a - b);
  const trackOf = new Map<number, number>();
  for (const [track, pair] of source.channels) for (const c of pair) if (!trackOf.has(c)) trackOf.set(c, track);

  // 5. Bar after bar, pass after pass.
  const total = passCount * bars.length;
  const passes: Pass[] = [];
  const tempos: [number, number][] = [];
  const jumps = new Uint8Array(total);
  const runsOn = new Uint8Array(total);
  const laid: Window[] = [];
  let at = 0;
  for (let k = 0; k < total; k += 1) {
    const bar = bars[k % bars.length];
    const w = passWindows[k % bars.length];
    const start = at;
    const end = start + (w.end - w.start);
    passes.push({ bar, start, end });
    laid.push(w);
    const tempo = barTempo(k, settings.bpm, ramp);
    if (tempos.length === 0 || tempos[tempos.length - 1][1] !== tempo) tempos.push([start, tempo]);
    if (k > 0 && bars[(k - 1) % bars.length] + 1 !== bar) jumps[k] = 1;
    if (k + 1 < total && bars[(k + 1) % bars.length] === bar + 1) runsOn[k] = 1;
    at = end;
  }
  if (tempos.length === 0) tempos.push([0, settings.bpm]);
  const layout: Layout = { source, rows, windows: laid, passes, jumps, runsOn, state, channels, trackOf };
  if (rows.exact) orderHeard(rows.notes, passWindows);

  // 6. The loop is the last pass.
  const lastPass = passes.slice(passes.length - bars.length);
  const loop = { start: lastPass[0].start, end: lastPass[lastPass.length - 1].end };
  let messages: Message[] | null = null;
  let notes: PieceNote[] | null = null;
  return {
    tracks: new Set(source.tracks),
    channels: source.channels,
    // The lists are made only when read: the engine's events are written from the rows.
    get messages() {
      return (messages ??= messagesOf(layout));
    },
    get notes() {
      return (notes ??= notesOf(layout));
    },
    ...(rows.exact ? { writeEvents: (out, plucked, program) => writeEvents(layout, out, plucked, program) } : {}),
    passes,
    tempos,
    clicks: clicksOf(passes, signatures as never),
    endTick: at,
    plucks: new Map(),
    loop,
    bars,
    ramped: ramp !== null && passCount > 1,
    capped,
  } satisfies ExercisePiece;
}

/** The same piece with other pass entries; its lists are shared, not made. */
export function withPasses(piece: ExercisePiece, passes: Pass[]): ExercisePiece {
  const fields = Object.getOwnPropertyDescriptors(piece);
  return Object.defineProperties({}, { ...fields, passes: { value: passes, enumerable: true, writable: true, configurable: true } }) as ExercisePiece;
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
