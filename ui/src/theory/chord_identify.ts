// Naming the chord of marked frets: every formula that can sound a set of pitch
// classes, with complexity points (lower is more plausible), what to add when
// the marks name no chord yet, and how to fill in the rest of a shape.

import { ROOT_NAMES, SEVENTHS, type Degree, degreeSemitones, pitchClass, spellDegree } from "./pitch";
import {
  allFormulas,
  formulaKey,
  formulaDegrees,
  formulaSymbol,
  formulaTones,
  isCatalogueKey,
  keepsEnoughNotes,
  kindForFormula,
  omittableDegrees,
  optionalDegrees,
  chordFor,
  kindById,
  degreeAndNote,
  tonesWithNotes,
  soundingDegrees,
  type Chord,
  type ChordFormula,
  type ChordKind,
  type ChordTone,
  type ShownChord,
} from "./chord_kinds";
import { TYPE } from "./chord_types";
import { SHIPPED_FRETS } from "./voicing_table";
import { formatFrets, parseFrets, voicingsOf } from "./voicings";
import type { Tuning } from "./tuning";

export type Mark = null | "x" | number;
export const HIGHEST_MARK = 15;

export interface IdentifyEntry {
  formula: ChordFormula;
  missing: readonly Degree[];
  optional: number;
  tones: number;
  present: number;
  base: number;
  points: number;
  quick: boolean;
  rare: boolean;
  notes: number;
}

export interface Found {
  shown: ShownChord;
  step: 1 | 2 | 3;
  needs: string[];
  off: boolean;
  noRoot: boolean;
  also: string[];
  points: number;
}

const bit = (d: Degree) => 1 << pitchClass(degreeSemitones(d));
const maskOf = (degrees: readonly Degree[]) => degrees.reduce((m, d) => m | bit(d), 1);
const CLASS_POINTS = { A: 0, B: 2, C: 4 } as const;

/** Complexity points of a formula. */
export function formulaPoints(f: ChordFormula, sounding: readonly Degree[] = soundingDegrees(f)): number {
  const changes = f.alterations.length + f.additions.length;
  let s = 0;
  if (!sounding.some((d) => SEVENTHS.includes(d))) {
    s = sounding.includes("6") ? f.alterations.filter((d) => d === "b5" || d === "#5").length : f.alterations.length;
  }
  return (
    CLASS_POINTS[f.type.class] + 8 * f.alterations.length + 6 * f.additions.length +
    10 * Math.max(0, changes - 1) + 20 * s + 15 * f.omissions.length
  );
}

function missingPoints(missing: readonly Degree[], sounding: readonly Degree[]): number {
  const seventh = sounding.some((d) => SEVENTHS.includes(d));
  return missing.reduce((p, d) => p + (d === "5" && !seventh ? 15 : 5), 0);
}

function subsetsInOrder<T>(list: readonly T[]): T[][] {
  const out: T[][] = [[]];
  for (const x of list) {
    const n = out.length;
    for (let i = 0; i < n; i++) out.push([...out[i], x]);
  }
  return out;
}

interface AdditionGroup {
  mask: number;
  best: number;
  entries: IdentifyEntry[];
}

interface MaskGroup {
  entries: IdentifyEntry[];
  least: number;
}

interface IdentifyMap {
  byMask: Map<number, MaskGroup>;
  groups: AdditionGroup[];
}

let theMap: IdentifyMap | undefined;

function entriesOf(f: ChordFormula, out: IdentifyEntry[]) {
  const all = formulaDegrees(f);
  const optionalInFormula = optionalDegrees(all);
  const choices: Degree[][] = [[], ...omittableDegrees(f).filter((d) => !optionalInFormula.includes(d)).map((d) => [d])];
  for (const omissions of choices) {
    const g: ChordFormula = { ...f, omissions };
    if (!keepsEnoughNotes(g)) continue;
    const sounding = omissions.length === 0 ? all : all.filter((d) => !omissions.includes(d));
    const optional = optionalDegrees(sounding);
    const ordered = ["5", "9", "11", "3"].filter((d) => optional.includes(d));
    const base = formulaPoints(g, sounding);
    const quick = omissions.length === 0 && isCatalogueKey(`${all.join(" ")}|`);
    const rare = g.alterations.includes("b11") || g.alterations.includes("#13");
    const power = g.type.number === TYPE.power && omissions.length === 0;
    const optionalMask = maskOf(ordered) & ~1;
    const tones = maskOf(sounding);
    for (const missing of subsetsInOrder(ordered)) {
      const present = sounding.length - missing.length;
      if (present < 2 && !(power && missing.length === 0)) continue;
      out.push({
        formula: g,
        missing,
        optional: optionalMask,
        tones,
        present: tones & ~(maskOf(missing) & ~1),
        base,
        points: base + missingPoints(missing, sounding),
        quick,
        rare,
        notes: sounding.length + 1,
      });
    }
  }
}

/** The identification map, built once on first use. */
export function identifyMap(): IdentifyMap {
  if (theMap) return theMap;
  const entries: IdentifyEntry[] = [];
  for (const f of allFormulas()) entriesOf(f, entries);
  const byMask = new Map<number, MaskGroup>();
  const groupsByMask = new Map<number, AdditionGroup>();
  for (const e of entries) {
    const group = byMask.get(e.present);
    if (group) {
      group.entries.push(e);
      group.least = Math.min(group.least, e.points);
    } else byMask.set(e.present, { entries: [e], least: e.points });
    if (e.formula.omissions.length > 0) continue;
    const value = e.base + 5 * e.missing.length;
    const g = groupsByMask.get(e.present);
    if (g) {
      g.entries.push(e);
      g.best = Math.min(g.best, value);
    } else groupsByMask.set(e.present, { mask: e.present, best: value, entries: [e] });
  }
  theMap = { byMask, groups: [...groupsByMask.values()] };
  return theMap;
}

// ---- Notes of the marks ----

export interface SoundingNote {
  string: number;
  pitch: number;
  note: number;
}

export function soundingNotes(marks: readonly Mark[], tuning: Tuning): SoundingNote[] {
  const out: SoundingNote[] = [];
  marks.forEach((m, s) => {
    if (typeof m === "number" && s < tuning.strings.length) {
      out.push({ string: s, pitch: tuning.strings[s] + m, note: pitchClass(tuning.strings[s] + m) });
    }
  });
  return out.sort((a, b) => a.pitch - b.pitch || a.string - b.string);
}

/** The bass pitch class, known only when no unset string is tuned below the lowest sounding note's string. */
export function knownBass(marks: readonly Mark[], tuning: Tuning, notes = soundingNotes(marks, tuning)): number | undefined {
  if (notes.length === 0) return undefined;
  const low = tuning.strings[notes[0].string];
  const unsetBelow = tuning.strings.some((p, s) => (marks[s] ?? null) === null && p < low);
  return unsetBelow ? undefined : notes[0].note;
}

const rotate = (pcs: Iterable<number>, root: number) => {
  let m = 0;
  for (const pc of pcs) m |= 1 << pitchClass(pc - root);
  return m;
};

// ---- Candidates and buckets ----

interface Candidate {
  root: number;
  bass?: number;
  entry: IdentifyEntry;
  points: number;
  pass: 1 | 2 | 3;
  added: number[];
  name?: string;
}

const symbols = new WeakMap<ChordFormula, { symbol: string; tones: ChordTone[] }>();

function candidateName(c: Candidate): string {
  if (c.name !== undefined) return c.name;
  const f = c.entry.formula;
  let known = symbols.get(f);
  if (!known) {
    known = { symbol: formulaSymbol(f), tones: formulaTones(f) };
    symbols.set(f, known);
  }
  const root = ROOT_NAMES[c.root];
  let name = root + known.symbol;
  if (c.bass !== undefined && c.bass !== c.root) {
    const bass = c.bass;
    const tone = known.tones.find((t) => pitchClass(c.root + t.semitones) === bass);
    name += `/${tone ? spellDegree(root, tone.degree) : ROOT_NAMES[bass]}`;
  }
  c.name = name;
  return name;
}

interface NameOptions {
  bass?: number;
  pass2: boolean;
  pass3: boolean;
}

/** Buckets of the candidates for a note set: one per root and pass (Candidates share added notes and bass). */
function bucketsFor(notes: ReadonlySet<number>, opts: NameOptions, limit = 60): Bucket[] {
  const { byMask } = identifyMap();
  const out: Bucket[] = [];
  const b = opts.bass;
  const take = (root: number, pass: 1 | 2 | 3, bass: number | undefined, penalty: number, list: readonly IdentifyEntry[]) => {
    const candidates: Candidate[] = [];
    let best = Infinity;
    for (const entry of list) {
      const points = entry.points + penalty;
      candidates.push({ root, bass, entry, points, pass, added: [] });
      if (points < best) best = points;
    }
    if (best <= limit) out.push(sorted({ candidates, best }));
  };
  for (const n of notes) {
    const group = byMask.get(rotate(notes, n));
    if (!group) continue;
    const withBass = b !== undefined && b !== n;
    if (group.least + (withBass ? 20 : 0) <= limit) take(n, 1, withBass ? b : undefined, withBass ? 20 : 0, group.entries);
  }
  if (b === undefined) return out;
  if (opts.pass2 && notes.size >= 4) {
    const rest = [...notes].filter((x) => x !== b);
    for (const n of rest) {
      const group = byMask.get(rotate(rest, n));
      if (!group || group.least + 40 > limit) continue;
      const bassBit = 1 << pitchClass(b - n);
      take(n, 2, b, 40, group.entries.filter((e) => !(e.tones & bassBit)));
    }
  }
  if (opts.pass3 && notes.size >= 4 && notes.size <= 7) {
    for (let n = 0; n < 12; n++) {
      if (notes.has(n)) continue;
      const group = byMask.get(rotate([...notes, n], n));
      if (!group || group.least + 30 > limit) continue;
      take(n, 3, b, 30, group.entries.filter((e) => e.notes >= 4));
    }
  }
  return out;
}

function compareCandidates(a: Candidate, b: Candidate): number {
  return (
    Number(a.entry.rare) - Number(b.entry.rare) ||
    a.points - b.points ||
    candidateName(a).length - candidateName(b).length ||
    a.entry.formula.type.number - b.entry.formula.type.number
  );
}

interface Bucket {
  candidates: Candidate[];
  best: number;
}

function sorted(bucket: Bucket): Bucket {
  bucket.candidates.sort(compareCandidates);
  return bucket;
}

interface Result extends Found {
  root: number;
  typeNumber: number;
  name: string;
}

const kinds = new WeakMap<ChordFormula, ChordKind>();

function resultOf(bucket: Bucket, step: 1 | 2 | 3, chosen?: Candidate): Result {
  const pick = chosen ?? bucket.candidates.find((c) => c.entry.quick) ?? bucket.candidates[0];
  const rootName = ROOT_NAMES[pick.root];
  let kind = kinds.get(pick.entry.formula);
  if (!kind) {
    kind = kindForFormula(pick.entry.formula);
    kinds.set(pick.entry.formula, kind);
  }
  const chord = chordFor(rootName, kind)!;
  const name = candidateName(pick);
  const also: string[] = [];
  for (const c of bucket.candidates) {
    if (c === pick || !c.entry.quick) continue;
    const n = candidateName(c);
    if (n !== name && !also.includes(n)) also.push(n);
  }
  const needs = chord.kind.tones
    .filter((t) => pick.added.includes(pitchClass(pick.root + t.semitones)))
    .map((t) => spellDegree(rootName, t.degree));
  return {
    shown: pick.bass === undefined ? { chord } : { chord, bass: pick.bass },
    step,
    needs,
    off: false,
    noRoot: pick.pass === 3,
    also,
    points: bucket.best,
    root: pick.root,
    typeNumber: pick.entry.formula.type.number,
    name,
  };
}

function compareResults(a: Result, b: Result): number {
  return a.points - b.points || a.name.length - b.name.length || a.root - b.root || a.typeNumber - b.typeNumber;
}

// ---- Shipped shapes ----

let shippedByFrets: Map<string, { root: number; kindId: string }[]> | undefined;

function shippedMatches(marks: readonly Mark[], tuning: Tuning): { root: number; kindId: string }[] {
  if (tuning.strings.length !== 6 || marks.some((m) => m === null)) return [];
  const standard = [4, 9, 2, 7, 11, 4];
  if (!tuning.strings.every((p, s) => pitchClass(p) === standard[s])) return [];
  if (!shippedByFrets) {
    shippedByFrets = new Map();
    for (const [kindId, row] of Object.entries(SHIPPED_FRETS)) {
      row.split(" ").forEach((text, root) => {
        const list = shippedByFrets!.get(text) ?? [];
        list.push({ root, kindId });
        shippedByFrets!.set(text, list);
      });
    }
  }
  return shippedByFrets.get(formatFrets(marks.map((m) => (m === "x" ? null : (m as number))))) ?? [];
}

// ---- Steps ----

interface Situation {
  marks: readonly Mark[];
  tuning: Tuning;
  notes: SoundingNote[];
  pcs: Set<number>;
  bass?: number;
  allMarked: boolean;
  unset: number;
  bassOnce: boolean;
}

function situation(marks: readonly Mark[], tuning: Tuning): Situation {
  const notes = soundingNotes(marks, tuning);
  const bass = knownBass(marks, tuning, notes);
  const strings = tuning.strings.length;
  const unset = tuning.strings.filter((_, s) => (marks[s] ?? null) === null).length;
  return {
    marks,
    tuning,
    notes,
    pcs: new Set(notes.map((n) => n.note)),
    ...(bass !== undefined ? { bass } : {}),
    allMarked: unset === 0 && marks.length >= strings,
    unset,
    bassOnce: bass !== undefined && notes.filter((n) => n.note === bass).length === 1,
  };
}

function exactNames(sit: Situation): Result[] {
  const buckets = bucketsFor(sit.pcs, { bass: sit.bass, pass2: sit.bassOnce, pass3: sit.allMarked });
  let first: { bucket: Bucket; candidate: Candidate } | undefined;
  for (const { root, kindId } of shippedMatches(sit.marks, sit.tuning)) {
    const key = formulaKey(kindById(kindId)!.formula);
    for (const bucket of buckets) {
      const candidate = bucket.candidates.find(
        (x) => x.pass === 1 && x.bass === undefined && x.root === root && formulaKey(x.entry.formula) === key,
      );
      if (candidate && (!first || candidate.points < first.candidate.points)) first = { bucket, candidate };
    }
  }
  const rest = buckets.filter((b) => b !== first?.bucket).map((b) => resultOf(b, 1)).sort(compareResults);
  return first ? [resultOf(first.bucket, 1, first.candidate), ...rest] : rest;
}

function takeBuckets(buckets: Bucket[], step: 1 | 2 | 3, wanted: number, shown: Set<string>): Result[] {
  buckets.sort((a, b) => a.best - b.best);
  const taken: Result[] = [];
  for (const b of buckets) {
    if (taken.length >= wanted && b.best > taken[taken.length - 1].points) break;
    const r = resultOf(b, step);
    if (shown.has(r.name)) continue;
    taken.push(r);
  }
  return taken.sort(compareResults).slice(0, wanted);
}

function additionCandidates(played: number[], root: number, pass: 1 | 2, bass: number | undefined, room: number, penalty: number): Bucket[] {
  const mask = rotate(played, root);
  const bassBit = bass === undefined ? 0 : 1 << pitchClass(bass - root);
  const out: Bucket[] = [];
  for (const g of identifyMap().groups) {
    if ((g.mask & mask) !== mask || g.mask === mask) continue;
    const addedMask = g.mask & ~mask;
    const count = popcount(addedMask);
    if (count > room || g.best + 10 * count + penalty > 60) continue;
    if (pass === 2 && popcount(g.mask) < 3) continue;
    const added: number[] = [];
    for (let i = 0; i < 12; i++) if (addedMask & (1 << i)) added.push(pitchClass(root + i));
    const candidates: Candidate[] = [];
    for (const e of g.entries) {
      if (e.optional & addedMask) continue;
      if (pass === 2 && e.tones & bassBit) continue;
      const points = e.base + 5 * e.missing.length + 10 * count + penalty;
      candidates.push({ root, ...(bass !== undefined ? { bass } : {}), entry: e, points, pass, added });
    }
    if (candidates.some((c) => c.points <= 60)) {
      candidates.sort(compareCandidates);
      out.push({ candidates, best: Math.min(...candidates.map((c) => c.points)) });
    }
  }
  return out;
}

function popcount(x: number): number {
  let n = 0;
  for (; x; x &= x - 1) n++;
  return n;
}

function additions(sit: Situation, wanted: number, shown: Set<string>): Result[] {
  const buckets: Bucket[] = [];
  const b = sit.bass;
  const played = [...sit.pcs];
  for (let r = 0; r < 12; r++) {
    const withBass = b !== undefined && b !== r;
    buckets.push(...additionCandidates(played, r, 1, withBass ? b : undefined, sit.unset, withBass ? 20 : 0));
    if (withBass && sit.bassOnce && sit.pcs.size >= 4) {
      buckets.push(...additionCandidates(played.filter((x) => x !== b), r, 2, b, sit.unset, 40));
    }
  }
  return takeBuckets(buckets, 2, wanted, shown);
}

function nearChords(sit: Situation): Result[] {
  const found: Result[] = [];
  if (sit.bass !== undefined && sit.allMarked) {
    const b = sit.bass;
    const buckets: Bucket[] = [];
    for (let t = 0; t < 12; t++) {
      if (sit.pcs.has(t)) continue;
      const tBit = 1 << pitchClass(t - b);
      const candidates: Candidate[] = [];
      for (const e of identifyMap().byMask.get(rotate([...sit.pcs, t], b))?.entries ?? []) {
        if (e.formula.omissions.length > 0 || e.optional & tBit) continue;
        candidates.push({ root: b, entry: e, points: e.base + 5 * e.missing.length + 15, pass: 1, added: [t] });
      }
      if (candidates.some((c) => c.points <= 60)) {
        candidates.sort(compareCandidates);
        buckets.push({ candidates, best: Math.min(...candidates.map((c) => c.points)) });
      }
    }
    found.push(...takeBuckets(buckets, 3, 12, new Set()).filter((r) => r.points <= 60));
  }
  if (sit.notes.length >= 3) {
    for (const n of sit.notes) {
      const marks = sit.marks.map((m, s) => (s === n.string ? "x" : m));
      const inner = situation(marks, sit.tuning);
      for (const b of bucketsFor(inner.pcs, { bass: inner.bass, pass2: inner.bassOnce, pass3: false }, 45)) {
        const r = resultOf(b, 3);
        r.off = true;
        r.points += 15;
        if (r.points <= 60) found.push(r);
      }
    }
  }
  const best = new Map<string, Result>();
  for (const r of found) {
    const old = best.get(r.name);
    if (!old || r.points < old.points) best.set(r.name, r);
  }
  return [...best.values()].sort((a, b) => a.points - b.points || a.name.length - b.name.length);
}

const strip = (r: Result): Found => ({
  shown: r.shown, step: r.step, needs: r.needs, off: r.off, noRoot: r.noRoot, also: r.also, points: r.points,
});

/** Up to twelve names for the marks, best first. */
export function identify(marks: readonly Mark[], tuning: Tuning): Found[] {
  const sit = situation(marks, tuning);
  if (sit.notes.length === 0) return [];
  const names = new Set<string>();
  const exact: Result[] = [];
  for (const r of exactNames(sit)) {
    if (r.points > 60 || names.has(r.name)) continue;
    names.add(r.name);
    exact.push(r);
  }
  let added: Result[] = [];
  if (sit.unset > 0 && exact.length < 12) {
    added = additions(sit, 12 - exact.length, names);
    added.forEach((r) => names.add(r.name));
  }
  let near: Result[] = [];
  if (exact.length === 0) near = nearChords(sit).filter((r) => !names.has(r.name) && r.points <= 60);
  return [...exact, ...added, ...near].slice(0, 12).map(strip);
}

/** The text beside a result: what to add, else "one string off", else "no root". */
export function rowLabel(found: Found): string | undefined {
  if (found.needs.length > 0) return `add ${found.needs.join(" ")}`;
  if (found.off) return "one string off";
  if (found.noRoot) return "no root";
  return undefined;
}

// ---- Tones and names against the marks ----

function rootText(chord: Chord): string {
  return chord.spelling;
}

export interface MarkedTone {
  degree: Degree;
  note: string;
  optional: boolean;
  sounds: boolean;
}

export function tonesAgainstMarks(found: Found, marks: readonly Mark[], tuning: Tuning): MarkedTone[] {
  const chord = found.shown.chord;
  const root = pitchClass(ROOT_NAMES.indexOf(chord.root as (typeof ROOT_NAMES)[number]));
  const pcs = new Set(soundingNotes(marks, tuning).map((n) => n.note));
  const withNotes = tonesWithNotes(rootText(chord), chord.kind);
  return chord.kind.tones.map((t, i) => ({
    degree: t.degree,
    note: withNotes[i].note,
    optional: t.optional,
    sounds: pcs.has(pitchClass(root + t.semitones)),
  }));
}

export function markedNoteNames(marks: readonly Mark[], tuning: Tuning, found?: Found): string[] {
  const seen = new Set<number>();
  const out: string[] = [];
  for (const n of soundingNotes(marks, tuning)) {
    if (seen.has(n.note)) continue;
    seen.add(n.note);
    out.push(found ? degreeAndNote(rootText(found.shown.chord), found.shown.chord.kind, n.pitch).note : ROOT_NAMES[n.note]);
  }
  return out;
}

// ---- Completion ----

/** The marks to add for a chosen result: a matching voicing, else the missing tones placed nearby. */
export function completion(found: Found, marks: readonly Mark[], tuning: Tuning): Mark[] | undefined {
  if (found.noRoot) return undefined;
  const strings = tuning.strings;
  const full: Mark[] = strings.map((_, s) => marks[s] ?? null);
  const chord = found.shown.chord;
  for (const v of voicingsOf(chord, tuning, found.shown.bass)) {
    let differences = 0;
    full.forEach((m, s) => {
      if (m === null) return;
      if (m === "x" ? v.frets[s] !== null : v.frets[s] !== m) differences++;
    });
    if (differences <= (found.off ? 1 : 0)) return v.frets.map((f) => (f === null ? "x" : f));
  }
  const out = [...full];
  const fretted = full.filter((m): m is number => typeof m === "number" && m > 0);
  const lo = fretted.length > 0 ? Math.min(...fretted) : 0;
  const hi = fretted.length > 0 ? Math.max(...fretted) : 4;
  const distance = (f: number) => (f === 0 ? (lo <= 4 ? 0 : lo) : f < lo ? lo - f : f > hi ? f - hi : 0);
  const unset = new Set(strings.map((_, s) => s).filter((s) => full[s] === null));
  const root = pitchClass(ROOT_NAMES.indexOf(chord.root as (typeof ROOT_NAMES)[number]));
  const place = (pc: number): number | undefined => {
    let best: { s: number; f: number; d: number } | undefined;
    for (const s of [...unset].sort((a, b) => a - b)) {
      const top = s === tuning.short ? 0 : HIGHEST_MARK;
      for (let f = 0; f <= top; f++) {
        if (pitchClass(strings[s] + f) !== pc) continue;
        const d = distance(f);
        if (!best || d < best.d) best = { s, f, d };
      }
    }
    if (!best) return undefined;
    out[best.s] = best.f;
    unset.delete(best.s);
    return best.s;
  };
  const notes = soundingNotes(out, tuning);
  if (notes.length > 0) {
    const low = strings[notes[0].string];
    const below = [...unset].filter((s) => strings[s] < low);
    if (below.length > 0) {
      const saved = new Set(unset);
      unset.clear();
      below.forEach((s) => unset.add(s));
      const placed = notes[0].note !== root ? place(root) : undefined;
      const placedPitch = placed === undefined ? Infinity : strings[placed] + (out[placed] as number);
      for (const s of below) {
        if (s !== placed && strings[s] < placedPitch) out[s] = "x";
        saved.delete(s);
      }
      unset.clear();
      saved.forEach((s) => unset.add(s));
    }
  }
  const sounds = () => new Set(soundingNotes(out, tuning).map((n) => n.note));
  for (const optional of [false, true]) {
    for (const t of chord.kind.tones) {
      if (t.optional !== optional) continue;
      const pc = pitchClass(root + t.semitones);
      if (!sounds().has(pc)) place(pc);
    }
  }
  return out;
}

// ---- Marking ----

export function clickFret(marks: readonly Mark[], string: number, fret: number, tuning: Tuning): Mark[] {
  const out = tuning.strings.map((_, s) => marks[s] ?? null);
  if (string < 0 || string >= out.length) return out;
  if (string === tuning.short && fret !== 0) return out;
  out[string] = out[string] === fret ? "x" : fret;
  return out;
}

/** The open box cycles open, muted, unset. */
export function clickOpen(marks: readonly Mark[], string: number, tuning: Tuning): Mark[] {
  const out = tuning.strings.map((_, s) => marks[s] ?? null);
  if (string < 0 || string >= out.length) return out;
  const m = out[string];
  out[string] = m === 0 ? "x" : m === "x" ? null : 0;
  return out;
}

/**
 * Stored marks laid onto the tuning's strings from the highest string down, so
 * marks made on another string count keep their place under the fingers:
 * "x" or an integer 0..15 (0 only on the short string); anything else is unset.
 */
export function cleanMarks(stored: unknown, tuning: Tuning): Mark[] {
  const list = Array.isArray(stored) ? stored : [];
  const offset = list.length - tuning.strings.length;
  return tuning.strings.map((_, s) => {
    const m: unknown = s + offset >= 0 ? list[s + offset] : undefined;
    if (m === "x") return "x";
    if (typeof m !== "number" || !Number.isInteger(m) || m < 0 || m > HIGHEST_MARK) return null;
    return s === tuning.short && m !== 0 ? null : m;
  });
}

export { formatFrets as formatMarks, parseFrets as parseMarks };
