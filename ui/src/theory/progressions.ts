// Chord progressions: keys and Roman numerals, the built-in progressions, the
// content (spans on a 4/4 tick grid) of a built-in one in a key or of timeline
// blocks, its chart, and the piece the engine plays for it.
import { chordById, chordFor, fullName, kindById, type Chord } from "./chord_kinds";
import { readNote, spellNote } from "./pitch";
import type { Tuning } from "./tuning";
import { type Fret, type Voicing, position, voicingsOf } from "./voicings";

export const BEAT = 960;
export const BAR = 3840;
export const GRID = 480;
export const MAX_BARS = 16;

export type Mode = "major" | "minor";
export interface Key {
  tonic: string;
  mode: Mode;
}

export const MAJOR_TONICS = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"] as const;
export const MINOR_TONICS = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"] as const;

export const tonicsOf = (mode: Mode): readonly string[] => (mode === "major" ? MAJOR_TONICS : MINOR_TONICS);
export const keyText = (key: Key): string => `${key.tonic} ${key.mode}`;

/** "G major", "C# minor"; null for anything else. */
export function parseKey(text: unknown): Key | null {
  if (typeof text !== "string") return null;
  const m = /^(\S+) (major|minor)$/.exec(text);
  if (!m) return null;
  const mode = m[2] as Mode;
  return tonicsOf(mode).includes(m[1]) ? { tonic: m[1], mode } : null;
}

// ---- Numerals ----

const ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII"];
const MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11];
const KINDS: Record<string, [string | null, string | null]> = {
  "": ["major", "minor"],
  "7": ["seventh", "minor7"],
  maj7: ["major7", null],
  "ø7": [null, "halfDiminished"],
};

export interface Numeral {
  degree: number;
  flat: boolean;
  kindId: string;
}

export function parseNumeral(text: string): Numeral | null {
  const m = /^(b?)([IViv]+)(.*)$/.exec(text);
  if (!m) return null;
  const upper = m[2] === m[2].toUpperCase();
  if (!upper && m[2] !== m[2].toLowerCase()) return null;
  const degree = ROMAN.indexOf(m[2].toUpperCase()) + 1;
  const kinds = Object.prototype.hasOwnProperty.call(KINDS, m[3]) ? KINDS[m[3]] : undefined;
  const kindId = kinds?.[upper ? 0 : 1];
  if (degree === 0 || !kindId) return null;
  return { degree, flat: m[1] === "b", kindId };
}

/** The numeral's chord in a key; throws on a text that is no numeral (the tables are ours). */
export function numeralChord(text: string, key: Key): Chord {
  const numeral = parseNumeral(text);
  if (!numeral) throw new Error(`Not a numeral: ${text}`);
  const semitones = MAJOR_SCALE[numeral.degree - 1] - (numeral.flat ? 1 : 0);
  const root = spellNote(key.tonic, numeral.degree - 1, semitones);
  const kind = kindById(numeral.kindId);
  const chord = kind && chordFor(root, kind);
  if (!chord) throw new Error(`No chord ${root}${kind?.symbol ?? numeral.kindId}`);
  return chord;
}

// ---- Built-in progressions ----

export const PROGRESSION_GROUPS = ["Pop", "Rock", "Blues", "Jazz", "Folk & Classical", "Modes"] as const;
export type ProgressionGroup = (typeof PROGRESSION_GROUPS)[number];

export interface BuiltInProgression {
  id: string;
  group: ProgressionGroup;
  name: string;
  numerals: string;
  bars: string;
  key: Key;
  song?: { title: string; artist: string };
}

type Row = [string, ProgressionGroup, string, string, string, string, string?, string?];
const ROWS: readonly Row[] = [
  ["pop-axis", "Pop", "Pop Axis", "I – V – vi – IV", "I · V · vi · IV", "G major", "Let It Be", "The Beatles"],
  ["pop-axis-from-vi", "Pop", "Pop Axis from vi", "vi – IV – I – V", "vi · IV · I · V", "G major", "Zombie", "The Cranberries"],
  ["fifties", "Pop", "50s Progression", "I – vi – IV – V", "I · vi · IV · V", "C major", "Stand by Me", "Ben E. King"],
  ["major-to-minor-four", "Pop", "Major to Minor Four", "I – III – IV – iv", "I · III · IV · iv", "G major", "Creep", "Radiohead"],
  ["royal-road", "Pop", "Royal Road", "IVmaj7 – V7 – iii7 – vi", "IVmaj7 · V7 · iii7 · vi", "C major"],
  ["three-chord-song", "Rock", "Three-Chord Song", "I – IV – V", "I · IV · V · I", "G major", "Twist and Shout", "The Beatles"],
  ["one-four-five-four", "Rock", "I–IV–V–IV", "I – IV – V – IV", "I · IV · V · IV", "A major", "Wild Thing", "The Troggs"],
  ["aeolian-vamp", "Rock", "Aeolian Vamp", "i – bVII – bVI – bVII", "i · bVII · bVI · bVII", "A minor", "All Along the Watchtower", "The Jimi Hendrix Experience"],
  ["aeolian-descent", "Rock", "Aeolian Descent", "i – bVI – bIII – bVII", "i · bVI · bIII · bVII", "A minor"],
  ["twelve-bar-blues", "Blues", "12-Bar Blues", "I7 – IV7 – V7", "I7 · I7 · I7 · I7 · IV7 · IV7 · I7 · I7 · V7 · IV7 · I7 · V7", "A major", "Johnny B. Goode", "Chuck Berry"],
  ["quick-change-blues", "Blues", "Quick-Change Blues", "I7 – IV7 – V7", "I7 · IV7 · I7 · I7 · IV7 · IV7 · I7 · I7 · V7 · IV7 · I7 · V7", "E major"],
  ["eight-bar-blues", "Blues", "8-Bar Blues", "I7 – V7 – IV7", "I7 · V7 · IV7 · IV7 · I7 · V7 · I7 · V7", "A major", "Key to the Highway", "Big Bill Broonzy"],
  ["minor-blues", "Blues", "Minor Blues", "i7 – iv7 – bVI7 – V7", "i7 · i7 · i7 · i7 · iv7 · iv7 · i7 · i7 · bVI7 · V7 · i7 · V7", "A minor"],
  ["two-five-one", "Jazz", "ii–V–I", "ii7 – V7 – Imaj7", "ii7 · V7 · Imaj7 · Imaj7", "C major", "Autumn Leaves", "Cannonball Adderley"],
  ["minor-two-five-one", "Jazz", "Minor ii–V–i", "iiø7 – V7 – i", "iiø7 · V7 · i · i", "A minor"],
  ["one-six-two-five", "Jazz", "I–vi–ii–V", "Imaj7 – vi7 – ii7 – V7", "Imaj7 · vi7 · ii7 · V7", "C major", "Blue Moon", "The Marcels"],
  ["circle-turnaround", "Jazz", "Circle Turnaround", "iii7 – vi7 – ii7 – V7 – Imaj7", "iii7 vi7 · ii7 V7 · Imaj7 · Imaj7", "C major"],
  ["circle-of-fifths", "Jazz", "Circle of Fifths", "vi7 – ii7 – V7 – Imaj7", "vi7 · ii7 · V7 · Imaj7", "C major", "Fly Me to the Moon", "Frank Sinatra"],
  ["canon-sequence", "Folk & Classical", "Canon Sequence", "I – V – vi – iii – IV – I – IV – V", "I V · vi iii · IV I · IV V", "D major", "Basket Case", "Green Day"],
  ["andalusian-cadence", "Folk & Classical", "Andalusian Cadence", "i – bVII – bVI – V", "i · bVII · bVI · V", "A minor", "Hit the Road Jack", "Ray Charles"],
  ["minor-cadence", "Folk & Classical", "Minor Cadence", "i – iv – V – i", "i · iv · V · i", "A minor"],
  ["dorian-vamp", "Modes", "Dorian Vamp", "i – IV", "i · IV · i · IV", "A minor", "Oye Como Va", "Santana"],
  ["phrygian-vamp", "Modes", "Phrygian Vamp", "i – bII", "i · bII · i · bII", "E minor"],
  ["lydian-vamp", "Modes", "Lydian Vamp", "I – II", "I · II · I · II", "G major", "Flying in a Blue Dream", "Joe Satriani"],
  ["mixolydian-vamp", "Modes", "Mixolydian Vamp", "I – bVII – IV", "I · bVII · IV · IV", "D major", "Sweet Child O' Mine", "Guns N' Roses"],
];

export const BUILT_IN: readonly BuiltInProgression[] = ROWS.map(([id, group, name, numerals, bars, key, title, artist]) => ({
  id, group, name, numerals, bars, key: parseKey(key)!, ...(title ? { song: { title, artist: artist! } } : {}),
}));

export const FIRST_BUILT_IN = BUILT_IN[0];

export function builtInProgression(id: string): BuiltInProgression | undefined {
  return BUILT_IN.find((p) => p.id === id);
}

const MODE_LABELS: Record<string, string> = {
  "dorian-vamp": "Dorian", "phrygian-vamp": "Phrygian", "lydian-vamp": "Lydian", "mixolydian-vamp": "Mixolydian",
};

export function modeLabel(p: BuiltInProgression): string {
  return MODE_LABELS[p.id] ?? (p.key.mode === "major" ? "Major" : "Minor");
}

/** The key stored for a built-in progression when it parses with its mode, else its default. */
export function keyOf(p: BuiltInProgression, keys: Readonly<Record<string, string>>): Key {
  const stored = Object.prototype.hasOwnProperty.call(keys, p.id) ? parseKey(keys[p.id]) : null;
  return stored && stored.mode === p.key.mode ? stored : p.key;
}

// ---- Content ----

export interface Span {
  start: number;
  length: number;
  chord: Chord;
  bass: number | null;
  numeral: string | null;
  frets?: readonly Fret[];
}

export interface Content {
  spans: Span[];
  endTick: number;
  unread?: { start: number; length: number }[];
}

/** A timeline block, as the library stores it. */
export interface Block {
  chord: string;
  bass: number | null;
  start: number;
  length: number;
  frets?: readonly Fret[];
}

export interface OwnProgression {
  id: string;
  name: string;
  chords: Block[];
  bars: number;
  createdAt: number;
}

export function builtInContent(p: BuiltInProgression, key: Key): Content {
  const bars = p.bars.split(" · ");
  const spans: Span[] = [];
  bars.forEach((bar, t) => {
    const numerals = bar.split(" ");
    const length = BAR / numerals.length;
    numerals.forEach((numeral, i) => {
      spans.push({ start: t * BAR + i * length, length, chord: numeralChord(numeral, key), bass: null, numeral });
    });
  });
  return { spans, endTick: bars.length * BAR };
}

export function blocksContent(blocks: readonly Block[], bars: number): Content {
  const sorted = [...blocks].sort((a, b) => a.start - b.start);
  const spans: Span[] = [];
  const unread: { start: number; length: number }[] = [];
  let reach = 0;
  for (const b of sorted) {
    reach = Math.max(reach, Math.ceil((b.start + b.length) / BAR));
    const chord = chordById(b.chord);
    if (!chord) {
      unread.push({ start: b.start, length: b.length });
      continue;
    }
    spans.push({ start: b.start, length: b.length, chord, bass: b.bass, numeral: null, ...(b.frets ? { frets: b.frets } : {}) });
  }
  return { spans, endTick: Math.max(bars, reach) * BAR, ...(unread.length > 0 ? { unread } : {}) };
}

export function spanName(span: Pick<Span, "chord" | "bass">): string {
  return span.bass === null ? span.chord.name : fullName(span.chord.spelling, span.chord.kind.formula, span.bass);
}

export interface ChartEntry {
  name: string;
  numeral: string | null;
  /** Index of the span, or null for an unread block. */
  span: number | null;
}

/** Each bar's entries: the spans and unread blocks that overlap it, in start order. */
export function chartBars(content: Content): ChartEntry[][] {
  const bars: ChartEntry[][] = [];
  const count = content.endTick / BAR;
  const overlaps = (start: number, length: number, bar: number) => start < (bar + 1) * BAR && start + length > bar * BAR;
  for (let bar = 0; bar < count; bar++) {
    const found: { start: number; entry: ChartEntry }[] = [];
    content.spans.forEach((s, i) => {
      if (overlaps(s.start, s.length, bar)) found.push({ start: s.start, entry: { name: spanName(s), numeral: s.numeral, span: i } });
    });
    for (const u of content.unread ?? []) {
      if (overlaps(u.start, u.length, bar)) found.push({ start: u.start, entry: { name: "Unknown chord", numeral: null, span: null } });
    }
    bars.push(found.sort((a, b) => a.start - b.start).map((f) => f.entry));
  }
  return bars;
}

/** The chart as lines of four bars: "| G | D | Em | C |". */
export function chartLines(content: Content): string[] {
  const bars = chartBars(content).map((entries) => (entries.length === 0 ? "N.C." : entries.map((e) => e.name).join(" ")));
  const lines: string[] = [];
  for (let i = 0; i < bars.length; i += 4) lines.push(`| ${bars.slice(i, i + 4).join(" | ")} |`);
  return lines;
}

/** Chords without immediate repeats; beyond six, the first occurrence of each, cut to six. */
export function distinctChords(content: Content): Chord[] {
  const runs: Chord[] = [];
  for (const s of content.spans) if (runs.length === 0 || runs[runs.length - 1].id !== s.chord.id) runs.push(s.chord);
  if (runs.length <= 6) return runs;
  const seen = new Set<string>();
  return runs.filter((c) => !seen.has(c.id) && seen.add(c.id)).slice(0, 6);
}

export const spanKey = (s: Pick<Span, "chord" | "bass">): string => (s.bass === null ? s.chord.id : `${s.chord.id}/${s.bass}`);

export function distinctSpans(content: Content): Span[] {
  const seen = new Set<string>();
  return content.spans.filter((s) => !seen.has(spanKey(s)) && seen.add(spanKey(s)));
}

const sameFrets = (a: readonly Fret[] | undefined, b: readonly Fret[] | undefined) =>
  a === b || (a !== undefined && b !== undefined && a.length === b.length && a.every((f, i) => f === b[i]));

/** The span's voicing in a tuning: the stored frets' one, else the first; with its index. */
export function spanVoicing(span: Pick<Span, "chord" | "bass" | "frets">, tuning: Tuning): { voicing: Voicing; index: number } | null {
  const list = voicingsOf(span.chord, tuning, span.bass ?? undefined);
  if (list.length === 0) return null;
  const index = span.frets ? list.findIndex((v) => sameFrets(v.frets, span.frets)) : -1;
  return index > 0 ? { voicing: list[index], index } : { voicing: list[0], index: 0 };
}

/** The position label of a block whose stored voicing is not the first ("5fr"), else none. */
export function blockPosition(span: Pick<Span, "chord" | "bass" | "frets">, tuning: Tuning): string | null {
  const found = spanVoicing(span, tuning);
  return found && found.index > 0 ? `${position(found.voicing)}fr` : null;
}

export function sameContent(a: Content, b: Content): boolean {
  return a.endTick === b.endTick && a.spans.length === b.spans.length && a.spans.every((s, i) => {
    const t = b.spans[i];
    return s.start === t.start && s.length === t.length && s.chord.id === t.chord.id && s.bass === t.bass && sameFrets(s.frets, t.frets);
  });
}

export const loopPosition = (tick: number, endTick: number): number => (endTick > 0 ? ((tick % endTick) + endTick) % endTick : 0);
export const barOf = (tick: number): number => Math.floor(tick / BAR);
export function spanAt(content: Content, tick: number): number | null {
  const i = content.spans.findIndex((s) => tick >= s.start && tick < s.start + s.length);
  return i < 0 ? null : i;
}

/** "{heading}, 4 beats a bar." and the chart, a line each. */
export function exerciseText(heading: string, content: Content): string {
  return [`${heading}, 4 beats a bar.`, ...chartLines(content)].join("\n");
}

export const builtInHeading = (p: BuiltInProgression, key: Key): string => `${p.name} (${p.numerals}) in ${keyText(key)}`;

/** Trimmed, cut to 38 characters (code points) and trimmed again. */
export function progressionName(name: string): string {
  return [...name.trim()].slice(0, 38).join("").trim();
}

// ---- Saving ----

/** A block of an own progression whose chord cannot be read. */
const unreadable = (b: Block) => chordById(b.chord) === undefined;

/** What an update sends: the timeline's blocks and the stored unread blocks that still fit, by start. */
export function blocksToSave(timeline: readonly Block[], bars: number, stored: readonly Block[] | null): Block[] {
  const kept = (stored ?? []).filter(
    (u) => unreadable(u) && u.start + u.length <= bars * BAR && timeline.every((b) => u.start + u.length <= b.start || u.start >= b.start + b.length),
  );
  return [...timeline, ...kept].sort((a, b) => a.start - b.start);
}

const sameBlock = (a: Block, b: Block) =>
  a.chord === b.chord && a.bass === b.bass && a.start === b.start && a.length === b.length && sameFrets(a.frets ?? undefined, b.frets ?? undefined);

/** A held progression is unsaved when its bars or (merged) blocks differ from the stored ones. */
export function isUnsaved(timeline: readonly Block[], bars: number, stored: OwnProgression): boolean {
  if (bars !== stored.bars) return true;
  const merged = blocksToSave(timeline, bars, stored.chords);
  const sorted = [...stored.chords].sort((a, b) => a.start - b.start);
  return merged.length !== sorted.length || merged.some((b, i) => !sameBlock(b, sorted[i]));
}

/** The block colour by its root: a hue on the circle of fifths. */
export function blockColour(chordId: string): string | null {
  const chord = chordById(chordId);
  if (!chord) return null;
  const root = readNote(chord.root)!.pc;
  return `oklch(0.46 0.1 ${(130 + ((35 * root) % 12) * 22) % 360})`;
}

/** A built-in progression in a key as timeline blocks. */
export function contentBlocks(content: Content): Block[] {
  return content.spans.map((s) => ({ chord: s.chord.id, bass: s.bass, start: s.start, length: s.length, ...(s.frets ? { frets: s.frets } : {}) }));
}
