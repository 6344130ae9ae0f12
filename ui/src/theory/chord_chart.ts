// The Chords screen's model: its stored settings, the chart's groups and
// keyboard moves, the chord diagram's drawing model, the capo shape name and
// the exercise draft of a progression.
import {
  type Chord,
  type ChordTier,
  chordById,
  chordFor,
  degreeAndNote,
  fullName,
  groupsFor,
  TIERS,
} from "./chord_kinds";
import { pickerSearch, refusalText } from "./chord_symbols";
import { cleanMarks, type Mark } from "./chord_identify";
import { pitchClass, readNote, ROOT_NAMES } from "./pitch";
import { builtInProgression, type Content, distinctChords, parseKey } from "./progressions";
import type { Tuning } from "./tuning";
import type { Voicing } from "./voicings";
import type { StrumPattern } from "../player/progression_notes";

export type ChordsView = "chords" | "progressions" | "identify";
export type Dots = "fingers" | "notes" | "degrees";

export interface ChordsSettings {
  view: ChordsView;
  tier: ChordTier;
  root: string;
  chord: string;
  bass: number | null;
  dots: Dots;
  progression: string;
  keys: Record<string, string>;
  tempo: number;
  strum: StrumPattern;
  countIn: boolean;
  click: boolean;
  marks: Mark[];
}

export const CHORDS_SCREEN_KEY = "chordova.chordsScreen";
const SIX_UNSET: Mark[] = [null, null, null, null, null, null];

export const DEFAULT_CHORDS_SETTINGS: ChordsSettings = {
  view: "chords", tier: "beginner", root: "all", chord: "C:major", bass: null, dots: "fingers", progression: "pop-axis",
  keys: {}, tempo: 90, strum: "bar", countIn: false, click: false, marks: SIX_UNSET,
};

const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;

export const TEMPO = { min: 40, max: 240, step: 1 };
export const clampTempo = (n: number): number => Math.min(TEMPO.max, Math.max(TEMPO.min, Math.round(n)));

/** Every field checked on its own; a bad one takes its default. */
export function readChordsSettings(text: string | null): ChordsSettings {
  let value: unknown;
  try {
    value = text === null ? undefined : JSON.parse(text);
  } catch {
    value = undefined;
  }
  const d = DEFAULT_CHORDS_SETTINGS;
  if (typeof value !== "object" || value === null || Array.isArray(value)) return d;
  const v = value as Record<string, unknown>;
  const chordValid = typeof v.chord === "string" && chordById(v.chord) !== undefined;
  const bassValid = chordValid && typeof v.bass === "number" && Number.isInteger(v.bass) && v.bass >= 0 && v.bass <= 11;
  const keys: Record<string, string> = {};
  if (typeof v.keys === "object" && v.keys !== null && !Array.isArray(v.keys)) {
    for (const [id, key] of Object.entries(v.keys as Record<string, unknown>)) {
      const p = builtInProgression(id);
      const parsed = parseKey(key);
      if (p && parsed && parsed.mode === p.key.mode) keys[id] = key as string;
    }
  }
  const marks = Array.isArray(v.marks) && v.marks.length >= 3 && v.marks.length <= 10
    ? cleanMarks(v.marks, { id: "", instrument: "guitar", name: "", strings: v.marks.map(() => 0) })
    : d.marks;
  return {
    view: oneOf(v.view, ["chords", "progressions", "identify"], d.view),
    tier: oneOf(v.tier, ["beginner", "intermediate", "advanced"], d.tier),
    root: oneOf(v.root, ["all", ...ROOT_NAMES], d.root),
    chord: chordValid ? (v.chord as string) : d.chord,
    bass: bassValid ? (v.bass as number) : null,
    dots: oneOf(v.dots, ["fingers", "notes", "degrees"], d.dots),
    progression: typeof v.progression === "string" && v.progression !== "" ? v.progression : d.progression,
    keys,
    tempo: typeof v.tempo === "number" && Number.isFinite(v.tempo) ? clampTempo(v.tempo) : d.tempo,
    strum: oneOf(v.strum, ["bar", "beat", "arpeggio"], d.strum),
    countIn: typeof v.countIn === "boolean" ? v.countIn : d.countIn,
    click: typeof v.click === "boolean" ? v.click : d.click,
    marks,
  };
}

// ---- Chart ----

export interface ChartGroup {
  id: string;
  name: string;
  short: string;
  chords: { chord: Chord; bass?: number }[];
}

export interface Chart {
  groups: ChartGroup[];
  refusal: string | null;
}

export function chartGroups(tier: ChordTier, root: string, query: string, bassAllowed: boolean): Chart {
  if (query.trim() !== "") {
    const results = pickerSearch(query, bassAllowed);
    const groups = results.length > 0 ? [{ id: "search", name: "Results", short: "Results", chords: results }] : [];
    return { groups, refusal: refusalText(query) ?? null };
  }
  const groups = groupsFor(tier, root === "all" ? undefined : root).map((g) => ({
    id: g.group, name: g.name, short: g.short, chords: g.chords.map((chord) => ({ chord })),
  }));
  return { groups, refusal: null };
}

export const tierName = (tier: ChordTier): string => TIERS.find((t) => t.tier === tier)!.name;

/** The next chord index of a keyboard move over the chart's groups laid out `columns` a row. */
export function chartMove(sizes: readonly number[], columns: number, index: number, key: "left" | "right" | "up" | "down"): number {
  const total = sizes.reduce((a, b) => a + b, 0);
  if (total === 0) return -1;
  if (index < 0 || index >= total) return 0;
  if (key === "left") return Math.max(0, index - 1);
  if (key === "right") return Math.min(total - 1, index + 1);
  // The rows of every group in sequence: [first index, length].
  const rows: [number, number][] = [];
  let at = 0;
  for (const n of sizes) {
    for (let r = 0; r < n; r += columns) rows.push([at + r, Math.min(columns, n - r)]);
    at += n;
  }
  const row = rows.findIndex(([first, length]) => index >= first && index < first + length);
  const column = index - rows[row][0];
  const target = rows[row + (key === "down" ? 1 : -1)];
  if (!target) return index;
  return target[0] + Math.min(column, target[1] - 1);
}

// ---- Diagram ----

export type DiagramSize = "small" | "medium" | "large" | "huge";
const SIX_STRING_WIDTH: Record<DiagramSize, number> = { small: 52, medium: 84, large: 150, huge: 210 };

export function diagramWidth(size: DiagramSize, strings: number): number {
  return Math.round((SIX_STRING_WIDTH[size] * (72 + 22 * (strings - 1))) / (72 + 22 * 5));
}

export interface Diagram {
  position: number;
  rows: number;
  /** Above the nut: "x" not played, "o" open, null fretted. */
  tops: ("x" | "o" | null)[];
  barres: { fret: number; from: number; to: number; finger: number }[];
  dots: { string: number; fret: number; text: string }[];
}

export function diagramModel(v: Voicing, dotText: (string: number, fret: number, finger: number | null) => string): Diagram {
  const fretted = v.frets.filter((f): f is number => f !== null && f > 0);
  const position = fretted.length === 0 || Math.max(...fretted) <= 4 ? 1 : Math.min(...fretted);
  const highest = fretted.length === 0 ? 0 : Math.max(...fretted);
  const rows = Math.max(4, highest - position + 1);
  const tops = v.frets.map((f) => (f === null ? "x" : f === 0 ? "o" : null));
  const barres: Diagram["barres"] = [];
  const inBarre = new Set<number>();
  const byFinger = new Map<string, number[]>();
  v.frets.forEach((f, s) => {
    const finger = v.fingers[s];
    if (f === null || f === 0 || finger === null || finger === undefined) return;
    const key = `${finger}:${f}`;
    byFinger.set(key, [...(byFinger.get(key) ?? []), s]);
  });
  for (const [key, strings] of byFinger) {
    if (strings.length < 2) continue;
    const [finger, fret] = key.split(":").map(Number);
    barres.push({ fret, from: Math.min(...strings), to: Math.max(...strings), finger });
    strings.forEach((s) => inBarre.add(s));
  }
  const dots: Diagram["dots"] = [];
  v.frets.forEach((f, s) => {
    if (f === null || f === 0 || inBarre.has(s)) return;
    dots.push({ string: s, fret: f, text: dotText(s, f, v.fingers[s] ?? null) });
  });
  return { position, rows, tops, barres, dots };
}

/** The text on a fretted note by the Show setting. */
export function dotLabel(dots: Dots, chord: Chord, tuning: Tuning, string: number, fret: number, finger: number | null): string {
  if (dots === "fingers") return finger === null ? "" : String(finger);
  const tone = degreeAndNote(chord.spelling, chord.kind, tuning.strings[string] + fret);
  return dots === "notes" ? tone.note : tone.degree;
}

/** Under a capo: the chord whose shape is held, with " shape" ("C shape" for D with capo 2); none without a capo. */
export function shapeName(chord: Chord, bass: number | null, capo: number): string | null {
  if (capo <= 0) return null;
  const root = ROOT_NAMES[pitchClass(readNote(chord.root)!.pc - capo)];
  const shape = chordFor(root, chord.kind);
  if (!shape) return null;
  const lowered = bass === null ? undefined : pitchClass(bass - capo);
  return `${fullName(shape.spelling, shape.kind.formula, lowered)} shape`;
}

// ---- Exercise draft ----

export interface ProgressionDraft {
  mode: "progression";
  chords: string[];
  name: string | null;
  targetBpm: number;
  instructions: string;
}

export function progressionDraft(content: Content, name: string | null, tempo: number, instructions: string): ProgressionDraft {
  return {
    mode: "progression",
    chords: distinctChords(content).map((c) => c.id),
    name,
    targetBpm: Math.min(300, Math.max(30, Math.round(tempo))),
    instructions,
  };
}

// ---- Pick a Chord ----

/** Where the picker starts for a replaced chord: its level above Easy, or a search for a chord outside the catalogue. */
export function pickerStart(replaced: string | null): { tier: ChordTier; query: string } {
  const chord = replaced === null ? undefined : chordById(replaced);
  if (!chord) return { tier: "beginner", query: "" };
  if (chord.kind.tier === undefined) return { tier: "beginner", query: chord.name };
  return { tier: chord.kind.tier, query: "" };
}
