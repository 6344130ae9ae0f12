// The scale catalogue (the core's own table) as patterns: degree names,
// symmetry, computed categories, the popular groups, references between
// scales, spelling of roots and notes, the comparison with the scale a pattern
// is built on, and search.
import table from "../../../library/data/scales.json";
import { nameRank, parseQuery } from "../practice/name_rank";
import { FLAT_NAMES, SHARP_NAMES, spellNote } from "./pitch";

export interface ScaleCategory {
  id: string;
  name: string;
}

export interface ScalePattern {
  id: string;
  key: string;
  name: string;
  otherNames: readonly string[];
  intervals: number[];
  degrees: string[];
  categories: readonly ScaleCategory[];
  symmetry: number;
  common: { group: "Modes" | "Scales"; place: number } | null;
  family: string | null;
  mode: number | null;
  melakarta: number | null;
  playedIn: "major" | null;
  builtOn: ScalePattern | null;
  positionsOf: ScalePattern | null;
}

interface Entry {
  id: string;
  semitones: number[];
  oldId?: string;
  name: string;
  otherNames: string[];
  categories: string[];
  family?: string;
  mode?: number;
  melakarta?: number;
  common?: { group: string; place: number };
  builtOn?: string;
  positionsOf?: string;
  playedIn?: string;
}

interface CategoryRow {
  id: string;
  name: string;
  family?: string;
  order?: "mode" | "melakarta";
  symmetrical?: boolean;
  notes?: [number, number];
}

const CATEGORY_ROWS = table.categories as CategoryRow[];
export const CATEGORIES: readonly ScaleCategory[] = CATEGORY_ROWS.map(({ id, name }) => ({ id, name }));

const DEGREE_NAMES = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"];

export function degreesOf(intervals: readonly number[]): string[] {
  const has = (x: number) => intervals.includes(x);
  return intervals.map((i) => {
    if (i === 3 && has(1) && has(4) && !has(2)) return "#2";
    if (i === 6 && !has(5)) return "#4";
    if (i === 8 && has(4) && !has(7)) return "#5";
    return DEGREE_NAMES[i];
  });
}

/** How many transpositions map the pitch-class set onto itself (1 for most scales). */
export function symmetryOf(intervals: readonly number[]): number {
  const set = new Set(intervals.map((i) => i % 12));
  let count = 0;
  for (let t = 0; t < 12; t++) if (intervals.every((i) => set.has((i + t) % 12))) count++;
  return count;
}

function buildCatalogue(): ScalePattern[] {
  const entries = table.scales as Entry[];
  const patterns = entries.map((e): ScalePattern => {
    const symmetry = symmetryOf(e.semitones);
    const own = new Set(e.categories);
    const categories = CATEGORY_ROWS.filter((c) =>
      c.symmetrical ? symmetry > 1 : c.notes ? e.semitones.length >= c.notes[0] && e.semitones.length <= c.notes[1] : own.has(c.id),
    ).map(({ id, name }) => ({ id, name }));
    return {
      id: e.oldId ?? e.id,
      key: e.id,
      name: e.name,
      otherNames: e.otherNames,
      intervals: e.semitones,
      degrees: degreesOf(e.semitones),
      categories,
      symmetry,
      common: e.common ? { group: e.common.group as "Modes" | "Scales", place: e.common.place } : null,
      family: e.family ?? null,
      mode: e.mode ?? null,
      melakarta: e.melakarta ?? null,
      playedIn: e.playedIn === "major" ? "major" : null,
      builtOn: null,
      positionsOf: null,
    };
  });
  const byKey = new Map(patterns.map((p) => [p.key, p]));
  entries.forEach((e, i) => {
    patterns[i].builtOn = e.builtOn ? byKey.get(e.builtOn) ?? null : null;
    patterns[i].positionsOf = e.positionsOf ? byKey.get(e.positionsOf) ?? null : null;
  });
  return patterns;
}

const popularOrder = (p: ScalePattern) => (p.common!.group === "Modes" ? 0 : 100) + p.common!.place;

interface Catalogue {
  patterns: readonly ScalePattern[];
  byId: Map<string, ScalePattern>;
  popular: readonly ScalePattern[];
  popularModes: readonly ScalePattern[];
  popularScales: readonly ScalePattern[];
  list: readonly ScalePattern[];
}

// Built on first use: the first screen names a scale or two, and building costs the start a frame.
let built: Catalogue | undefined;
function catalogue(): Catalogue {
  if (built) return built;
  const patterns = buildCatalogue();
  const byId = new Map<string, ScalePattern>();
  for (const p of patterns) {
    byId.set(p.key, p);
    byId.set(p.id, p);
  }
  const popular = patterns.filter((p) => p.common).sort((a, b) => popularOrder(a) - popularOrder(b));
  built = {
    patterns,
    byId,
    popular,
    popularModes: popular.filter((p) => p.common!.group === "Modes"),
    popularScales: popular.filter((p) => p.common!.group === "Scales"),
    list: [...popular, ...patterns.filter((p) => !p.common)],
  };
  return built;
}

/** Every pattern in catalogue order. */
export const patterns = (): readonly ScalePattern[] => catalogue().patterns;

/** A pattern by its entry id ("s:…") or its old id. */
export function patternById(id: string): ScalePattern | undefined {
  return catalogue().byId.get(id);
}

/** The popular scales: the modes of major, then the popular scales, in their places. */
export const popular = (): readonly ScalePattern[] => catalogue().popular;
export const popularModes = (): readonly ScalePattern[] => catalogue().popularModes;
export const popularScales = (): readonly ScalePattern[] => catalogue().popularScales;
/** The scale list: the popular scales first, then all others in catalogue order. */
export const scaleList = (): readonly ScalePattern[] => catalogue().list;

// Names alone, for a screen that only shows them: the catalogue stays unbuilt.
let names: Map<string, string> | undefined;
/** A pattern's name by its entry id or old id, as `patternById` would find it. */
export function scaleNameById(id: string): string | undefined {
  if (built) return built.byId.get(id)?.name;
  if (!names) {
    names = new Map();
    for (const e of table.scales as Entry[]) {
      names.set(e.id, e.name);
      names.set(e.oldId ?? e.id, e.name);
    }
  }
  return names.get(id);
}

export const ionian = (): ScalePattern => patternById("ionian")!;
export const aeolian = (): ScalePattern => patternById("aeolian")!;

export function popularByName(name: string): ScalePattern | undefined {
  return popular().find((p) => p.name === name);
}

/** The scales of a category, in its order (by mode or melakarta number, else catalogue order). */
export function scalesOfCategory(id: string): ScalePattern[] {
  const row = CATEGORY_ROWS.find((c) => c.id === id);
  if (!row) return [];
  const list = patterns().filter((p) => p.categories.some((c) => c.id === id));
  if (row.order === "mode") return list.sort((a, b) => (a.mode ?? 99) - (b.mode ?? 99));
  if (row.order === "melakarta") return list.sort((a, b) => (a.melakarta ?? 99) - (b.melakarta ?? 99));
  return list;
}

const steps = (degree: string) => Number(degree.replace(/[#b]/g, "")) - 1 || 0;
const LETTERS = "CDEFGAB";
const LETTER_PCS = [0, 2, 4, 5, 7, 9, 11];

/** Sharps or flats of the note `semitones` above a root on the letter `letterSteps` above it, before any respelling. */
function accidentals(root: string, letterSteps: number, semitones: number): number {
  const rootLetter = LETTERS.indexOf(root[0]);
  const rootPc = LETTER_PCS[rootLetter] + (root.length > 1 ? (root[1] === "#" ? 1 : -1) : 0);
  const target = (rootLetter + letterSteps) % 7;
  return Math.abs(((rootPc + semitones - LETTER_PCS[target] + 18 + 24) % 12) - 6);
}

const hasMajorThird = (p: ScalePattern) => p.degrees.includes("3") && !p.degrees.includes("b3");

/** Ionian when the pattern has a major third or is played in major, else Aeolian. */
export function plainReference(p: ScalePattern): ScalePattern {
  return hasMajorThird(p) || p.playedIn === "major" ? ionian() : aeolian();
}

/** The spelled name of a root for a pattern: by the fewer accidentals over a reference scale. */
export function spelledRoot(root: number, p: ScalePattern): string {
  const pc = ((root % 12) + 12) % 12;
  const sharp = SHARP_NAMES[pc];
  const flat = FLAT_NAMES[pc];
  if (sharp === flat) return sharp;
  const ownFamily = p.family === "major" || ((p.family === "melodicMinor" || p.family === "harmonicMinor" || p.family === "harmonicMajor") && (p.mode ?? 1) >= 2);
  const reference = ownFamily ? p : plainReference(p);
  const count = (name: string) => reference.degrees.reduce((sum, d, i) => sum + accidentals(name, steps(d), reference.intervals[i]), 0);
  const s = count(sharp);
  const f = count(flat);
  if (s !== f) return s < f ? sharp : flat;
  return hasMajorThird(reference) ? sharp : flat;
}

/** The pattern's note names from a root. */
export function noteNamesOf(root: number, p: ScalePattern): string[] {
  const name = spelledRoot(root, p);
  return p.degrees.map((d, i) => spellNote(name, steps(d), p.intervals[i]));
}

/** The scale's title: A Minor Pentatonic. */
export function scaleTitle(root: number, p: ScalePattern): string {
  return `${spelledRoot(root, p)} ${p.name}`;
}

/** The roots offered for scales: sharp names, with the flat name after "/" where it differs. */
export const ROOT_CHOICES: readonly { root: number; label: string }[] = SHARP_NAMES.map((sharp, root) => ({
  root,
  label: sharp === FLAT_NAMES[root] ? sharp : `${sharp}/${FLAT_NAMES[root]}`,
}));

/** The text inside a name's parentheses, else the name (Natural Minor). */
export function shortName(name: string): string {
  return /\(([^)]*)\)/.exec(name)?.[1] ?? name;
}

/** The seven-note Ionian or Aeolian a pattern lies in, for harmonising it. */
export function referenceSevenNote(p: ScalePattern): ScalePattern | null {
  if (p.intervals.length === 7) return p;
  if (p.intervals.length > 7) return p.builtOn && p.builtOn.intervals.length === 7 ? p.builtOn : null;
  const plain = plainReference(p);
  const inside = (list: readonly number[]) => list.every((i) => plain.intervals.includes(i));
  return inside(p.intervals) || (p.builtOn !== null && inside(p.builtOn.intervals)) ? plain : null;
}

export interface ComparedColumn {
  shown: string | null;
  reference: string | null;
  /** Semitones the shown tone moved from the reference's; null for a tone one side lacks. */
  moved: number | null;
}

export interface Comparison {
  reference: ScalePattern;
  /** The pattern's degrees whose interval the reference lacks (ringed on the neck). */
  compared: string[];
  columns: ComparedColumn[];
  sentence: string;
}

function listed(items: string[]): string {
  const words = items.map((d) => `the ${d}`);
  return words.length <= 1 ? words.join("") : `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

function joined(items: string[]): string {
  return items.length <= 1 ? items.join("") : `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

function comparedReference(p: ScalePattern): ScalePattern | null {
  if (p.builtOn) return p.builtOn;
  if (p.intervals.length !== 7) return null;
  const plain = plainReference(p);
  if (plain === p) return null;
  return p.intervals.every((x, i) => Math.abs(x - plain.intervals[i]) <= 1) ? plain : null;
}

/** The pattern against the scale it is built on; null when there is nothing to compare. */
export function compareWithReference(root: number, p: ScalePattern): Comparison | null {
  const reference = comparedReference(p);
  if (!reference) return null;
  const compared = p.degrees.filter((_, i) => !reference.intervals.includes(p.intervals[i]));
  if (compared.length === 0) return null;
  const columns: ComparedColumn[] = [];
  const changes: string[] = [];
  let added: string[];
  if (p.intervals.length === reference.intervals.length) {
    p.intervals.forEach((x, i) => columns.push({ shown: p.degrees[i], reference: reference.degrees[i], moved: x - reference.intervals[i] }));
    for (const move of [-2, -1, 1, 2]) {
      const moved = columns.filter((c) => c.moved === move).map((c) => c.reference!);
      if (moved.length === 0) continue;
      changes.push(`${listed(moved)} ${move < 0 ? "lowered" : "raised"} by ${Math.abs(move) === 1 ? "a half step" : "a whole step"}`);
    }
    added = [];
  } else {
    const all = [...new Set([...p.intervals, ...reference.intervals])].sort((a, b) => a - b);
    for (const x of all) {
      const i = p.intervals.indexOf(x);
      const j = reference.intervals.indexOf(x);
      columns.push({ shown: i >= 0 ? p.degrees[i] : null, reference: j >= 0 ? reference.degrees[j] : null, moved: i >= 0 && j >= 0 ? 0 : null });
    }
    added = compared;
  }
  if (added.length > 0) changes.push(`${listed(added)} added`);
  const name = spelledRoot(root, p);
  const sentence = `${name} ${shortName(p.name)} is ${name} ${shortName(reference.name)} with ${joined(changes)}.`;
  return { reference, compared, columns, sentence };
}

export interface ScaleResult {
  pattern: ScalePattern;
  /** The first category, shown with the result. */
  category: ScaleCategory | null;
}

/** Searched scales: popular name matches, then other name matches, then category matches. */
export function searchScales(query: string): ScaleResult[] {
  const q = parseQuery(query);
  if (q === null) return [];
  const popular: { p: ScalePattern; rank: number }[] = [];
  const named: { p: ScalePattern; rank: number }[] = [];
  const byCategory: ScalePattern[] = [];
  const categoryHit = new Map<string, boolean>();
  for (const c of CATEGORIES) {
    const rank = nameRank(q, c.name);
    categoryHit.set(c.id, rank !== null && rank < 3000);
  }
  for (const p of scaleList()) {
    const rank = nameRank(q, p.name, ...p.otherNames);
    if (rank !== null && p.common && rank < 3000) popular.push({ p, rank });
    else if (rank !== null) named.push({ p, rank });
    else if (p.categories.some((c) => categoryHit.get(c.id))) byCategory.push(p);
  }
  const byRank = (a: { rank: number }, b: { rank: number }) => a.rank - b.rank;
  const catalogueIndex = new Map(patterns().map((p, i) => [p, i]));
  byCategory.sort((a, b) => catalogueIndex.get(a)! - catalogueIndex.get(b)!);
  return [...popular.sort(byRank).map((e) => e.p), ...named.sort(byRank).map((e) => e.p), ...byCategory].map((pattern) => ({
    pattern,
    category: pattern.categories[0] ?? null,
  }));
}
