// The piece the engine plays for a chord progression: each chord's voicing
// strummed once a chord, on every beat, or picked note by note, with a click
// on every beat; on General MIDI each string has a channel of its own.
import { BAR, BEAT, GRID, type Content, spanVoicing } from "../theory/progressions";
import type { Tuning } from "../theory/tuning";
import type { LoadRequest } from "./load_request";
import { Technique } from "./plucks";
import type { SoundPlan } from "./sounds";

export type StrumPattern = "bar" | "beat" | "arpeggio";
export const DEFAULT_PROGRAM = 27;

export interface PieceNote {
  on: number;
  off: number;
  string: number;
  key: number;
}

/** The channel of string index i: channel 9 is General MIDI's drums, so strings from 9 on move up one. */
export const stringChannel = (i: number): number => (i < 9 ? i : i + 1);

/** The channels a tuning's strings sound on. */
export const stringChannels = (tuning: Pick<Tuning, "strings">): number[] => tuning.strings.map((_, i) => stringChannel(i));

function strumNotes(times: number[], end: number, sounding: number[], keys: (s: number) => number, spread: number): PieceNote[] {
  const notes: PieceNote[] = [];
  times.forEach((t, k) => {
    const next = times[k + 1];
    sounding.forEach((s, rank) => {
      const offset = Math.round(rank * spread);
      const off = next !== undefined && next <= end ? next + offset : end;
      notes.push({ on: t + offset, off, string: s, key: keys(s) });
    });
  });
  return notes;
}

function arpeggioNotes(start: number, length: number, sounding: number[], keys: (s: number) => number): PieceNote[] {
  const k = sounding.length;
  const count = Math.ceil(length / GRID);
  const period = Math.max(1, 2 * k - 2);
  const order = Array.from({ length: count }, (_, j) => {
    if (k === 1) return 0;
    const p = j % period;
    return p < k ? p : period - p;
  });
  const end = start + length;
  return order.map((index, j) => {
    const later = order.findIndex((other, m) => m > j && other === index);
    return { on: start + j * GRID, off: later < 0 ? end : start + later * GRID, string: sounding[index], key: keys(sounding[index]) };
  });
}

/** Every note of the content in the sounding tuning (strings already raised by the capo). */
export function progressionNotes(content: Content, tuning: Tuning, pattern: StrumPattern, tempo: number): PieceNote[] {
  const spread = 0.4 * tempo;
  const notes: PieceNote[] = [];
  for (const span of content.spans) {
    const found = spanVoicing(span, tuning);
    if (!found) continue;
    const frets = found.voicing.frets;
    const sounding = frets.map((f, s) => (f === null ? -1 : s)).filter((s) => s >= 0);
    if (sounding.length === 0) continue;
    const keys = (s: number) => tuning.strings[s] + (frets[s] as number);
    const end = span.start + span.length;
    if (pattern === "arpeggio") {
      notes.push(...arpeggioNotes(span.start, span.length, sounding, keys));
      continue;
    }
    const times = [span.start];
    if (pattern === "beat") for (let t = (Math.floor(span.start / BEAT) + 1) * BEAT; t < end; t += BEAT) times.push(t);
    notes.push(...strumNotes(times, end, sounding, keys, spread));
  }
  return notes.filter((n) => n.off > n.on);
}

/** The pack slot the reference sound plays on, or null for General MIDI. */
export function referenceSlot(sounds: SoundPlan): number | null {
  const entry = sounds.tracks[0];
  return entry?.kind === "pack" ? entry.slot : null;
}

export function referenceProgram(sounds: SoundPlan): number {
  const entry = sounds.tracks[0];
  return entry?.kind === "gm" ? entry.program : DEFAULT_PROGRAM;
}

export function progressionPiece(content: Content, tuning: Tuning, pattern: StrumPattern, tempo: number, sounds: SoundPlan): LoadRequest {
  const notes = progressionNotes(content, tuning, pattern, tempo);
  const end = content.endTick;
  const clicks: [number, boolean][] = [];
  for (let t = 0; t < end; t += BEAT) clicks.push([t, t % BAR === 0]);
  const passes: number[] = [];
  for (let t = 0; t < end; t += BAR) passes.push(t);
  const piece: LoadRequest = {
    ppq: 960, beatTicks: BEAT, endTick: end, tempos: [[0, tempo]], events: [], clicks, passes, plucks: [], sampled: [],
  };
  const slot = referenceSlot(sounds);
  const count = tuning.strings.length;
  if (slot !== null) {
    piece.plucks = notes.map((n) => ({
      tick: n.on, endTick: n.off, channel: 0, string: count - n.string, key: n.key, velocity: 100,
      technique: Technique.sustain, stroke: 0, cue: "start", gain: 1, letRing: false, vibrato: 0, curve: [],
    }));
    piece.sampled = [[0, slot]];
    return piece;
  }
  const program = referenceProgram(sounds);
  const programs: LoadRequest["events"] = stringChannels(tuning).map((c) => [0, 192, c, program, 0]);
  // At one tick a string's sound-off comes before the note that follows it on the same channel.
  const timed: [number, number, LoadRequest["events"][number]][] = [];
  for (const n of notes) {
    const c = stringChannel(n.string);
    timed.push([n.on, 1, [n.on, 144, c, n.key, 100]]);
    timed.push([n.off, 0, [n.off, 176, c, 120, 0]]);
  }
  timed.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  piece.events = [...programs, ...timed.map((t) => t[2])];
  return piece;
}

/** The channels made audible before playing, each at gain 1. */
export function audibleChannels(tuning: Pick<Tuning, "strings">, sounds: SoundPlan): number[] {
  return referenceSlot(sounds) !== null ? [0] : stringChannels(tuning);
}
