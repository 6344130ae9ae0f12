// A scale on the neck: its positions as boxes and per-string shapes, the dots
// drawn on the neck, what Play Scale sounds, and the chords each degree holds.
import { catalogue, chartKindIds, chordFor, type Chord, formulaDegrees, kindById } from "./chord_kinds";
import { degreeNumber, degreeSemitones, pitchClass, spellNote } from "./pitch";
import { compareWithReference, noteNamesOf, referenceSevenNote, type ScalePattern, spelledRoot } from "./scales";
import type { Tuning } from "./tuning";

export const TOP_FRET = 22;
export type Shape = "box" | "per-string";

/** One way to play a position: per string (tuning index), the frets to play. */
export type Frets = number[][];

export interface ScalePosition {
  number: number;
  box: Frets[];
  perString: Frets[];
}

const mod12 = (x: number) => ((x % 12) + 12) % 12;

/** The pattern whose positions a scale uses. */
export const positionsPattern = (p: ScalePattern): ScalePattern => p.positionsOf ?? p;

export function positionCount(p: ScalePattern): number {
  const b = positionsPattern(p);
  return b.intervals.length / b.symmetry;
}

/** 2 for a five-note positions' pattern, 3 for a seven-note one, else null. */
export function tonesPerString(p: ScalePattern): number | null {
  const n = positionsPattern(p).intervals.length;
  return n === 5 ? 2 : n === 7 ? 3 : null;
}

/** Frets a symmetrical scale's shape repeats after, or null. */
export function repeatFrets(p: ScalePattern): number | null {
  return p.symmetry > 1 ? 12 / p.symmetry : null;
}

export function repeatText(p: ScalePattern): string | null {
  const n = repeatFrets(p);
  return n === null ? null : n === 1 ? "Repeats every fret" : `Repeats every ${n} frets`;
}

/** The strings in pitch order (ties by index), without the short string. */
function playedStrings(tuning: Tuning): number[] {
  return tuning.strings
    .map((_, i) => i)
    .filter((i) => i !== tuning.short)
    .sort((a, b) => tuning.strings[a] - tuning.strings[b] || a - b);
}

function withExtras(frets: Frets, tuning: Tuning, order: number[], extra: Set<number>): Frets {
  const all = frets.flat();
  if (all.length === 0 || extra.size === 0) return frets;
  const low = Math.min(...all);
  const high = Math.max(...all);
  return frets.map((list, i) => {
    if (!order.includes(i)) return list;
    const more: number[] = [];
    for (let f = low; f <= high; f++) if (extra.has(mod12(tuning.strings[i] + f)) && !list.includes(f)) more.push(f);
    return [...list, ...more].sort((a, b) => a - b);
  });
}

function variants(shape: Frets, tuning: Tuning): Frets[] {
  const out: Frets[] = [];
  for (const shift of [0, 12]) {
    const moved = shape.map((list) => list.map((f) => f + shift));
    if (moved.flat().every((f) => f >= 0 && f <= TOP_FRET)) {
      out.push(moved.map((list, i) => (i === tuning.short ? list.filter((f) => f === 0) : list)));
    }
  }
  return out;
}

/** The positions of a scale on a tuning (its sounding strings). */
export function scalePositions(root: number, p: ScalePattern, tuning: Tuning): ScalePosition[] {
  const b = positionsPattern(p);
  const I = b.intervals;
  const base = new Set(I.map((i) => mod12(root + i)));
  const extra = new Set(p.intervals.map((i) => mod12(root + i)).filter((pc) => !base.has(pc)));
  let w = 5;
  for (let i = 0; i < I.length; i++) w = Math.max(w, (i + 1 < I.length ? I[i + 1] : 12) - I[i]);
  const order = playedStrings(tuning);
  if (order.length === 0) return [];
  const L = tuning.strings[order[0]];
  const k = tonesPerString(p);
  const empty = (): Frets => tuning.strings.map(() => []);
  const positions: ScalePosition[] = [];
  for (let u = 1; u <= positionCount(p); u++) {
    const d = mod12(root + I[u - 1] - L);
    const box = empty();
    for (const s of order) {
      for (let f = d; f <= d + w - 1; f++) if (base.has(mod12(tuning.strings[s] + f))) box[s].push(f);
    }
    let perString: Frets[] = [];
    if (k !== null) {
      const shape = empty();
      const start = L + d;
      for (let j = 0; j < order.length; j++) {
        for (let t = j * k; t < j * k + k; t++) shape[order[j]].push(start + walkOffset(I, u - 1, t) - tuning.strings[order[j]]);
      }
      const all = shape.flat();
      if (Math.max(...all) - Math.min(...all) <= k + 3) perString = variants(withExtras(shape, tuning, order, extra), tuning);
    }
    positions.push({ number: u, box: variants(withExtras(box, tuning, order, extra), tuning), perString });
  }
  return positions;
}

/** Semitones from the walk's first tone (interval index `first`) to its t-th tone, upward through the octaves. */
function walkOffset(I: readonly number[], first: number, t: number): number {
  const index = first + t;
  return I[index % I.length] + 12 * Math.floor(index / I.length) - I[first];
}

/** The frets of a position for a shape: the per-string variants when chosen and present, else the box variants. */
export function positionFrets(position: ScalePosition, shape: Shape): Frets[] {
  return shape === "per-string" && position.perString.length > 0 ? position.perString : position.box;
}

/** Which shape setting a scale uses: the five- or seven-tone one, or always the box. */
export function shapeFor(p: ScalePattern, settings: { fiveToneShape: Shape; sevenToneShape: Shape }): Shape {
  const k = tonesPerString(p);
  return k === 2 ? settings.fiveToneShape : k === 3 ? settings.sevenToneShape : "box";
}

export interface NeckDot {
  string: number;
  fret: number;
  label: string;
  root: boolean;
  /** The degree's number 1..7, for its colour. */
  step: number;
  dimmed: boolean;
  ringed: boolean;
}

export interface NeckView {
  labels: "degrees" | "notes";
  /** The shown position's shape variants, or null for all. */
  shown: Frets[] | null;
}

/** Every playable scale tone up to fret 22 on every string, labelled and marked. */
export function neckDots(root: number, p: ScalePattern, tuning: Tuning, view: NeckView): NeckDot[] {
  const names = noteNamesOf(root, p);
  const rootName = spelledRoot(root, p);
  const ringed = new Set(compareWithReference(root, p)?.compared ?? []);
  const byPc = new Map(p.intervals.map((x, i) => [mod12(root + x), i]));
  const dots: NeckDot[] = [];
  tuning.strings.forEach((open, s) => {
    const top = s === tuning.short ? 0 : TOP_FRET;
    for (let fret = 0; fret <= top; fret++) {
      const i = byPc.get(mod12(open + fret));
      if (i === undefined) continue;
      const degree = p.degrees[i];
      const isRoot = p.intervals[i] === 0;
      dots.push({
        string: s,
        fret,
        label: view.labels === "notes" ? names[i] : isRoot ? rootName : degree,
        root: isRoot,
        step: Math.min(7, degreeNumber(degree)),
        dimmed: view.shown !== null && !view.shown.some((v) => v[s]?.includes(fret)),
        ringed: ringed.has(degree),
      });
    }
  });
  return dots;
}

export interface ScaleNote {
  key: number;
  velocity: number;
  string: number;
  offsetMs: number;
  lengthMs: number;
}

export const SCALE_BPM = 130;
const STEP_MS = 60000 / SCALE_BPM;

/** Play Scale's notes: the first variant's fretted notes up and down, or an octave from MIDI 48 + root. */
export function scaleAudition(root: number, p: ScalePattern, tuning: Tuning, variant: Frets | null): ScaleNote[] {
  let up: { key: number; string: number }[];
  if (variant) {
    const count = tuning.strings.length;
    const all = variant.flatMap((frets, s) => frets.map((f) => ({ key: tuning.strings[s] + f, string: count - s })));
    all.sort((a, b) => a.key - b.key || a.string - b.string);
    up = all.filter((n, i) => i === 0 || n.key !== all[i - 1].key);
  } else {
    up = [...p.intervals, 12].map((x) => ({ key: 48 + root + x, string: 1 }));
  }
  return [...up, ...[...up].reverse()].map((n, i) => ({ ...n, velocity: 100, offsetMs: i * STEP_MS, lengthMs: STEP_MS }));
}

/** How long a scale audition sounds, to its last note's end. */
export function auditionLength(notes: readonly ScaleNote[]): number {
  return notes.reduce((end, n) => Math.max(end, n.offsetMs + n.lengthMs), 0);
}

/** The instructions of a scale exercise at a position, frets counted with the capo. */
export function positionInstructions(position: ScalePosition, count: number, shape: Shape, capo: number): string | null {
  const first = positionFrets(position, shape)[0];
  if (!first) return null;
  const all = first.flat();
  if (all.length === 0) return null;
  return `Position ${position.number} of ${count}, frets ${Math.min(...all) + capo} to ${Math.max(...all) + capo}.`;
}

// ---- Chords of a scale ----

export interface DegreeChords {
  degree: number;
  numeral: string;
  /** The triad's chord first, then the other chart kinds inside the scale; empty when no chord stands there. */
  chords: Chord[];
}

export interface ScaleChords {
  /** The seven-note scale harmonised. */
  scale: ScalePattern;
  title: string;
  degrees: DegreeChords[];
}

const ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII"];
const TRIADS: Record<string, { kind: string; suffix: string; major: boolean }> = {
  "4 7": { kind: "major", suffix: "", major: true },
  "3 7": { kind: "minor", suffix: "", major: false },
  "3 6": { kind: "diminished", suffix: "°", major: false },
  "4 8": { kind: "augmented", suffix: "+", major: true },
};

// Every degree of the formula counts, also one its voicings leave out: an
// eleventh chord's third names whether it is major or minor.
const kindPcs = (id: string) => [0, ...formulaDegrees(kindById(id)!.formula).map((d) => mod12(degreeSemitones(d)))];

/** The chords on each degree of a scale, or null when it has none of its own. */
export function chordsOfScale(root: number, p: ScalePattern): ScaleChords | null {
  const s = referenceSevenNote(p);
  if (!s) return null;
  const rootName = spelledRoot(root, p);
  const steps = (d: string) => Number(d.replace(/[#b]/g, "")) - 1;
  const names = s.degrees.map((d, i) => spellNote(rootName, steps(d), s.intervals[i]));
  const scalePcs = new Set(s.intervals.map((x) => mod12(root + x)));
  const others = catalogue().filter((k) => chartKindIds().has(k.id));
  const degrees = s.intervals.map((x, n): DegreeChords => {
    const third = mod12(s.intervals[(n + 2) % 7] - x);
    const fifth = mod12(s.intervals[(n + 4) % 7] - x);
    const triad = TRIADS[`${third} ${fifth}`];
    const accidental = /^[b#]/.exec(s.degrees[n])?.[0] ?? "";
    const roman = ROMAN[n];
    if (!triad) return { degree: n + 1, numeral: accidental + roman, chords: [] };
    const numeral = accidental + (triad.major ? roman : roman.toLowerCase()) + triad.suffix;
    const degreeRoot = mod12(root + x);
    const first = chordFor(names[n], kindById(triad.kind)!);
    const chords = first ? [first] : [];
    for (const kind of others) {
      if (kind.id === triad.kind) continue;
      if (!kindPcs(kind.id).every((pc) => scalePcs.has(mod12(degreeRoot + pc)))) continue;
      const chord = chordFor(names[n], kind);
      if (chord) chords.push(chord);
    }
    return { degree: n + 1, numeral, chords };
  });
  const title = s === p ? "Chords" : `Chords of ${rootName} ${s.name}`;
  return { scale: s, title, degrees };
}

/** The numeral of a chord in the scale: that of the first degree holding a chord of the same kind and root. */
export function numeralInScale(chords: ScaleChords | null, chord: Chord): string | null {
  if (!chords) return null;
  const pc = (c: Chord) => pitchClass(chordRootPc(c));
  for (const d of chords.degrees) {
    if (d.chords.some((c) => c.kind.id === chord.kind.id && pc(c) === pc(chord))) return d.numeral;
  }
  return null;
}

const LETTER_PCS: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
function chordRootPc(c: Chord): number {
  let pc = LETTER_PCS[c.root[0]] ?? 0;
  for (const ch of c.root.slice(1)) pc += ch === "#" ? 1 : ch === "b" ? -1 : 0;
  return pc;
}
