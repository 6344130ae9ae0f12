// Chord types, formulas and their names, the chord catalogue of the chart and
// the chord ids that settings, exercises and progressions store.

import {
  ALTERATIONS,
  ACCEPTED_ROOTS,
  DEGREES,
  FIFTHS,
  ROOT_NAMES,
  SEMITONE_DEGREES,
  THIRTEENTHS,
  type Degree,
  clashes,
  degreeNumber,
  degreeSemitones,
  enharmonicPartner,
  isConsistent,
  pitchClass,
  readNote,
  sortDegrees,
  spellDegree,
} from "./pitch";
import { parseChordText } from "./chord_symbols";
import { CHORD_TYPES, TYPE, type ChordType, type ComplexityClass } from "./chord_types";

export { CHORD_TYPES, TYPE, type ChordType, type ComplexityClass };

const CLOSED = new Set<number>([TYPE.aug, TYPE.dim, TYPE.dim7]);
const CHAIN = new Set<number>([TYPE.seventh, TYPE.maj7, TYPE.m7, TYPE.nine, TYPE.maj9, TYPE.m9, TYPE.eleven, TYPE.maj11, TYPE.m11]);

export function ownFifth(type: ChordType): Degree {
  return type.degrees.find((d) => FIFTHS.includes(d))!;
}

const hasThirteenth = (list: readonly Degree[]) => list.some((d) => THIRTEENTHS.includes(d));

/** The degrees of a list that may be missing from a played chord. */
export function optionalDegrees(list: readonly Degree[]): Degree[] {
  const has = (d: Degree) => list.includes(d);
  const out: Degree[] = [];
  if (has("5") && list.length >= 3) out.push("5");
  if (has("9") && (hasThirteenth(list) || has("b11") || has("11") || has("#11"))) out.push("9");
  if (has("11") && hasThirteenth(list)) out.push("11");
  if (has("3") && (has("b7") || has("7")) && has("11") && !hasThirteenth(list)) out.push("3");
  return sortDegrees(out);
}

const neededByType = new Map<number, Degree[]>();

export function neededDegrees(type: ChordType): Degree[] {
  let needed = neededByType.get(type.number);
  if (!needed) {
    needed = computeNeeded(type);
    neededByType.set(type.number, needed);
  }
  return needed;
}

function computeNeeded(type: ChordType): Degree[] {
  const optional = optionalDegrees(type.degrees);
  return type.degrees.filter((d) => !FIFTHS.includes(d) && !optional.includes(d));
}

export interface ChordFormula {
  type: ChordType;
  alterations: readonly Degree[];
  additions: readonly Degree[];
  omissions: readonly Degree[];
}

export function formulaDegrees(f: ChordFormula): Degree[] {
  const altered = new Set(f.alterations.map(degreeNumber));
  return sortDegrees([...f.type.degrees.filter((d) => !altered.has(degreeNumber(d))), ...f.alterations, ...f.additions]);
}

export function soundingDegrees(f: ChordFormula): Degree[] {
  return formulaDegrees(f).filter((d) => !f.omissions.includes(d));
}

export function formulaKey(f: ChordFormula): string {
  return `${formulaDegrees(f).join(" ")}|${sortDegrees(f.omissions).join(" ")}`;
}

export interface ChordTone {
  semitones: number;
  degree: Degree;
  optional: boolean;
}

export function formulaTones(f: ChordFormula): ChordTone[] {
  const sounding = soundingDegrees(f);
  const optional = optionalDegrees(sounding);
  let dropped: Degree | undefined;
  if (sounding.includes("3") && sounding.includes("11")) dropped = ["3", "11"].find((d) => optional.includes(d));
  return [
    { semitones: 0, degree: "R", optional: false },
    ...sounding
      .filter((d) => d !== dropped)
      .map((d) => ({ semitones: degreeSemitones(d), degree: d, optional: optional.includes(d) })),
  ];
}

/** Degrees that may be left out: numbered 3, 5, 7, 9, 11 or 13, neither altered nor added. */
export function omittableDegrees(f: ChordFormula): Degree[] {
  return formulaDegrees(f).filter(
    (d) => [3, 5, 7, 9, 11, 13].includes(degreeNumber(d)) && !f.alterations.includes(d) && !f.additions.includes(d),
  );
}

export function keepsEnoughNotes(f: ChordFormula): boolean {
  return soundingDegrees(f).length >= 2 || (f.type.number === TYPE.power && f.omissions.length === 0);
}

// ---- Recognition ----

type TestAnswer = "held" | "no" | "yes" | ChordType | undefined;

function typeWithDegrees(list: readonly Degree[]): ChordType | undefined {
  const key = sortDegrees(list).join(" ");
  return CHORD_TYPES.find((t) => t.degrees.join(" ") === key);
}

const memo = new Map<string, TestAnswer>();

function memoised(kind: string, type: ChordType, d: Degree, test: () => TestAnswer): TestAnswer {
  const key = `${kind}${type.number}:${d}`;
  if (memo.has(key)) return memo.get(key);
  const answer = test();
  memo.set(key, answer);
  return answer;
}

export function alterationTest(type: ChordType, d: Degree): TestAnswer {
  return memoised("a", type, d, () => alterationAnswer(type, d));
}

export function extensionTest(type: ChordType, d: Degree): TestAnswer {
  return memoised("e", type, d, () => extensionAnswer(type, d));
}

function alterationAnswer(type: ChordType, d: Degree): TestAnswer {
  if (type.degrees.includes(d)) return "held";
  if (type.number === TYPE.power || (CLOSED.has(type.number) && degreeNumber(d) > 7)) return "no";
  const list = [...type.degrees.filter((x) => degreeNumber(x) !== degreeNumber(d)), d];
  if (!isConsistent(sortDegrees(list))) return "no";
  return typeWithDegrees(list) ?? "yes";
}

function extensionAnswer(type: ChordType, d: Degree): TestAnswer {
  if (!["9", "11", "13"].includes(d)) return "no";
  if (type.degrees.includes(d)) return "held";
  if (CLOSED.has(type.number) || !isConsistent(sortDegrees([...type.degrees, d]))) return "no";
  if (CHAIN.has(type.number)) {
    return CHORD_TYPES.find((t) => type.degrees.every((x) => t.degrees.includes(x)) && t.degrees[t.degrees.length - 1] === d);
  }
  return "yes";
}

interface TypeRule {
  type: ChordType;
  own: Degree;
  needed: readonly Degree[];
  /** How each degree outside the type is admitted: as an alteration, an addition, or not at all. */
  admits: ReadonlyMap<Degree, "alteration" | "addition" | undefined>;
}

let typeRules: TypeRule[] | undefined;

function rulesOfTypes(): TypeRule[] {
  typeRules ??= CHORD_TYPES.map((type) => {
    const admits = new Map<Degree, "alteration" | "addition" | undefined>();
    for (const d of DEGREES) {
      if (type.degrees.includes(d)) continue;
      if (ALTERATIONS.includes(d)) admits.set(d, alterationTest(type, d) === "yes" ? "alteration" : undefined);
      else admits.set(d, extensionTest(type, d) === "yes" ? "addition" : undefined);
    }
    return { type, own: ownFifth(type), needed: neededDegrees(type), admits };
  });
  return typeRules;
}

/** Recognises a degree list (without the root) as a formula. */
export function recognise(list: readonly Degree[]): ChordFormula | undefined {
  const degrees = sortDegrees(list);
  if (!degrees.every((d) => DEGREES.includes(d)) || !isConsistent(degrees)) return undefined;
  return recogniseConsistent(degrees);
}

/** Recognition of a list already sorted and consistent. */
function recogniseConsistent(degrees: readonly Degree[]): ChordFormula | undefined {
  const fifth = degrees.find((d) => FIFTHS.includes(d));
  const rules = rulesOfTypes();
  for (let n = rules.length - 1; n >= 0; n--) {
    const { type, own, needed, admits } = rules[n];
    const alterations: Degree[] = [];
    const additions: Degree[] = [];
    if (own !== "5") {
      if (fifth !== own) continue;
    } else if (fifth !== undefined && fifth !== "5") {
      if (admits.get(fifth) !== "alteration") continue;
      alterations.push(fifth);
    }
    if (!needed.every((d) => degrees.includes(d))) continue;
    let admitted = true;
    for (const d of degrees) {
      if (d === fifth || type.degrees.includes(d)) continue;
      const how = admits.get(d);
      if (how === "alteration") alterations.push(d);
      else if (how === "addition") additions.push(d);
      else {
        admitted = false;
        break;
      }
    }
    if (!admitted) continue;
    return { type, alterations, additions, omissions: [] };
  }
  return undefined;
}

// ---- Names ----

const SPECIAL_ROWS: readonly [number, string, string][] = [
  [TYPE.six, "9", "6/9"], [TYPE.m6, "9", "m6/9"], [TYPE.sus4_7, "9", "9sus4"], [TYPE.sus4_7, "13", "13sus4"],
  [TYPE.mMaj7, "9", "m(maj9)"], [TYPE.mMaj7, "9 11", "m(maj11)"], [TYPE.mMaj7, "9 11 13", "m(maj13)"],
];

function specialRow(f: ChordFormula) {
  return SPECIAL_ROWS.find(([t, adds]) => t === f.type.number && adds === f.additions.join(" "));
}

/** The symbol a name is built on: the type's, or a special row's that absorbs the additions. */
export function baseSymbol(f: ChordFormula): string {
  return specialRow(f)?.[2] ?? f.type.symbol;
}

export function formulaSymbol(f: ChordFormula): string {
  const special = specialRow(f);
  const symbol = baseSymbol(f);
  const additions = special ? [] : f.additions;
  const parts = [
    ...f.alterations,
    ...additions.map((d) => `add${d}`),
    ...sortDegrees(f.omissions).map((d) => `no${degreeNumber(d)}`),
  ];
  if (parts.length === 0) return symbol;
  if (parts.length === 1 && f.alterations.length === 1 && symbol !== "") return symbol + parts[0];
  if (parts.length === 1 && additions.length === 1 && f.type.number === TYPE.major && !special) return parts[0];
  return `${symbol}(${parts.join(",")})`;
}

/** The root text and symbol, with "/bass" when a bass other than the root is given. */
export function fullName(root: string, f: ChordFormula, bass?: number): string {
  const name = root + formulaSymbol(f);
  const rootPc = readNote(root)?.pc ?? 0;
  if (bass === undefined || pitchClass(bass) === rootPc) return name;
  const tone = formulaTones(f).find((t) => pitchClass(rootPc + t.semitones) === pitchClass(bass));
  return `${name}/${tone ? spellDegree(root, tone.degree) : ROOT_NAMES[pitchClass(bass)]}`;
}

// ---- Kinds and the catalogue ----

export type ChordGroup = "major" | "minor" | "seventh" | "major7" | "minor7" | "sus" | "power" | "other";
export type ChordTier = "beginner" | "intermediate" | "advanced";

export const GROUPS: readonly { group: ChordGroup; name: string; short: string }[] = [
  { group: "major", name: "Major", short: "Major" },
  { group: "minor", name: "Minor", short: "Minor" },
  { group: "seventh", name: "Seventh", short: "7th" },
  { group: "major7", name: "Major Seventh", short: "Maj7" },
  { group: "minor7", name: "Minor Seventh", short: "m7" },
  { group: "sus", name: "Suspended", short: "Sus" },
  { group: "power", name: "Power Chords", short: "Power" },
  { group: "other", name: "Diminished & Augmented", short: "Adv" },
];
export const TIERS: readonly { tier: ChordTier; name: string }[] = [
  { tier: "beginner", name: "Easy" },
  { tier: "intermediate", name: "Medium" },
  { tier: "advanced", name: "Pro" },
];

export interface ChordKind {
  id: string;
  symbol: string;
  formula: ChordFormula;
  tones: readonly ChordTone[];
  group?: ChordGroup;
  tier?: ChordTier;
}

// degrees, group, tier, id (empty: the id made from the symbol)
const CATALOGUE_ROWS: readonly [string, ChordGroup, ChordTier, string][] = [
  ["3 5", "major", "beginner", "major"], ["3 5 6", "major", "intermediate", "six"],
  ["3 5 9", "major", "intermediate", "add9"], ["3 5 6 9", "major", "advanced", "sixNine"],
  ["3 5 11", "major", "advanced", "add11"],
  ["b3 5", "minor", "beginner", "minor"], ["b3 5 6", "minor", "intermediate", "minor6"],
  ["b3 5 9", "minor", "intermediate", "minorAdd9"], ["b3 5 6 9", "minor", "advanced", "minorSixNine"],
  ["b3 5 11", "minor", "advanced", ""],
  ["3 5 b7", "seventh", "intermediate", "seventh"], ["3 5 b7 9", "seventh", "intermediate", "ninth"],
  ["3 5 b7 #9", "seventh", "intermediate", "seventhSharp9"], ["3 5 b7 9 11", "seventh", "advanced", "eleventh"],
  ["3 5 b7 9 11 13", "seventh", "advanced", "thirteenth"], ["4 5 b7", "seventh", "advanced", "seventhSus4"],
  ["2 5 b7", "seventh", "advanced", ""], ["4 5 b7 9", "seventh", "advanced", ""],
  ["4 5 b7 b9", "seventh", "advanced", ""], ["3 b5 b7", "seventh", "advanced", "seventhFlat5"],
  ["3 #5 b7", "seventh", "advanced", "seventhSharp5"], ["3 5 b7 b9", "seventh", "advanced", "seventhFlat9"],
  ["3 b5 b7 9", "seventh", "advanced", "ninthFlat5"], ["3 #5 b7 9", "seventh", "advanced", "ninthSharp5"],
  ["3 5 b7 9 #11", "seventh", "advanced", "ninthSharp11"], ["3 5 b7 #11", "seventh", "advanced", ""],
  ["3 5 b7 b13", "seventh", "advanced", ""], ["3 b5 b7 b9", "seventh", "advanced", ""],
  ["3 #5 b7 b9", "seventh", "advanced", ""], ["3 b5 b7 #9", "seventh", "advanced", ""],
  ["3 #5 b7 #9", "seventh", "advanced", ""], ["3 5 b7 b9 11 13", "seventh", "advanced", ""],
  ["3 5 b7 9 #11 13", "seventh", "advanced", ""],
  ["3 5 7", "major7", "intermediate", "major7"], ["3 5 7 9", "major7", "advanced", "major9"],
  ["3 5 7 9 11", "major7", "advanced", "major11"], ["3 5 7 9 11 13", "major7", "advanced", "major13"],
  ["3 b5 7", "major7", "advanced", "major7Flat5"], ["3 #5 7", "major7", "advanced", "major7Sharp5"],
  ["2 5 7", "major7", "advanced", "major7Sus2"], ["4 5 7", "major7", "advanced", ""],
  ["3 5 7 #11", "major7", "advanced", ""], ["3 5 7 9 #11", "major7", "advanced", ""],
  ["b3 5 b7", "minor7", "intermediate", "minor7"], ["b3 b5 b7", "minor7", "intermediate", "halfDiminished"],
  ["b3 5 b7 9", "minor7", "advanced", "minor9"], ["b3 5 b7 9 11", "minor7", "advanced", "minor11"],
  ["b3 5 b7 9 11 13", "minor7", "advanced", ""], ["b3 #5 b7", "minor7", "advanced", ""],
  ["b3 b5 b7 9", "minor7", "advanced", ""], ["b3 5 7", "minor7", "advanced", "minorMajor7"],
  ["b3 5 7 9", "minor7", "advanced", "minorMajor9"], ["b3 5 7 9 11", "minor7", "advanced", "minorMajor11"],
  ["b3 b5 7", "minor7", "advanced", "minorMajor7Flat5"],
  ["2 5", "sus", "beginner", "sus2"], ["4 5", "sus", "beginner", "sus4"],
  ["5", "power", "beginner", "power"],
  ["b3 b5", "other", "advanced", "diminished"], ["b3 b5 bb7", "other", "advanced", "diminished7"],
  ["3 #5", "other", "advanced", "augmented"],
];

export function idFromSymbol(symbol: string): string {
  return symbol.replace("6/9", "69");
}

function makeKind(formula: ChordFormula, id?: string): ChordKind {
  const symbol = formulaSymbol(formula);
  return { id: id ?? idFromSymbol(symbol), symbol, formula, tones: formulaTones(formula) };
}

interface Catalogue {
  kinds: ChordKind[];
  byKey: Map<string, ChordKind>;
  byId: Map<string, ChordKind>;
  keys: Set<string>;
}

function buildCatalogue(): Catalogue {
  const kinds: ChordKind[] = [];
  for (const [degrees, group, tier, id] of CATALOGUE_ROWS) {
    const formula = recognise(degrees.split(" "));
    if (!formula) throw new Error(`No formula for ${degrees}`);
    const kind = { ...makeKind(formula, id || undefined), group, tier };
    kinds.push(kind);
  }
  return {
    kinds,
    byKey: new Map(kinds.map((k) => [formulaKey(k.formula), k])),
    byId: new Map(kinds.map((k) => [k.id, k])),
    keys: new Set(kinds.map((k) => formulaKey(k.formula))),
  };
}

// Built on first use: recognising every row costs the start a frame.
let built: Catalogue | undefined;
const catalogueBuilt = () => (built ??= buildCatalogue());

/** The catalogue's 60 kinds, in catalogue order. */
export const catalogue = (): readonly ChordKind[] => catalogueBuilt().kinds;
// The ids alone need no formula recognised: the first screen asks for them.
let chartIds: Set<string> | undefined;
/** The 42 kind ids that have a shipped voicing for every root. */
export const chartKindIds = (): ReadonlySet<string> =>
  (chartIds ??= new Set(CATALOGUE_ROWS.flatMap(([, , , id]) => (id ? [id] : []))));

export function isCatalogueKey(key: string): boolean {
  return catalogueBuilt().keys.has(key);
}

export function kindForFormula(f: ChordFormula): ChordKind {
  const key = formulaKey(f);
  const { byKey } = catalogueBuilt();
  let kind = byKey.get(key);
  if (!kind) {
    kind = makeKind(f);
    byKey.set(key, kind);
  }
  return kind;
}

export function kindById(id: string, root = "C"): ChordKind | undefined {
  const known = catalogueBuilt().byId.get(id);
  if (known) return known;
  const parsed = parseChordText(root + id);
  if (!parsed || "refusal" in parsed || parsed.root !== root || parsed.bass !== undefined) return undefined;
  return kindForFormula(parsed.formula);
}

// ---- Chords ----

export interface Chord {
  id: string;
  root: string;
  spelling: string;
  kind: ChordKind;
  name: string;
  other?: string;
}

export interface ShownChord {
  chord: Chord;
  bass?: number;
}

function makeChord(root: string, kind: ChordKind): Chord {
  const name = root + kind.symbol;
  const other = enharmonicPartner(name);
  return { id: `${root}:${kind.id}`, root, spelling: root, kind, name, ...(other ? { other } : {}) };
}

function respell(chord: Chord): Chord {
  const spelling = enharmonicPartner(chord.spelling)!;
  return { ...chord, id: `${spelling}:${chord.kind.id}`, spelling, name: chord.other!, other: chord.name };
}

function buildChordList(): Chord[] {
  const list: Chord[] = [];
  for (const { group } of GROUPS) {
    for (const root of ROOT_NAMES) {
      for (const kind of catalogue()) if (kind.group === group) list.push(makeChord(root, kind));
    }
  }
  return list;
}

interface ChordTable {
  list: Chord[];
  byId: Map<string, Chord>;
}

function buildChordTable(): ChordTable {
  const list = buildChordList();
  const byId = new Map<string, Chord>();
  for (const chord of list) {
    byId.set(chord.id, chord);
    if (chord.other) {
      const partner = respell(chord);
      byId.set(partner.id, partner);
    }
  }
  return { list, byId };
}

let chords: ChordTable | undefined;
const chordTable = () => (chords ??= buildChordTable());

/** The chart's chords: by group, then root, then catalogue order (720 chords). */
export const chordList = (): readonly Chord[] => chordTable().list;

export function chordFor(rootText: string, kind: ChordKind): Chord | undefined {
  const { byId } = chordTable();
  const known = byId.get(`${rootText}:${kind.id}`);
  if (known) return known;
  const note = readNote(rootText);
  if (!note) return undefined;
  const base = makeChord(ROOT_NAMES[note.pc], kind);
  const chord = base.spelling !== rootText && base.other && enharmonicPartner(base.spelling) === rootText ? respell(base) : base;
  byId.set(chord.id, chord);
  return chord;
}

export function chordById(id: string): Chord | undefined {
  const known = chordTable().byId.get(id);
  if (known) return known;
  const colon = id.indexOf(":");
  if (colon < 0) return undefined;
  const root = id.slice(0, colon);
  if (!ACCEPTED_ROOTS.includes(root)) return undefined;
  const kind = kindById(id.slice(colon + 1), root);
  return kind ? chordFor(root, kind) : undefined;
}

export function canonicalChord(chord: Chord): Chord {
  return chordFor(ROOT_NAMES[readNote(chord.root)!.pc], chord.kind)!;
}

/** A chord's pitch class and kind, alike for every spelling of its root (C#m and Dbm). */
export function chordMatchKey(chord: Chord): string {
  return `${readNote(chord.root)!.pc}|${formulaKey(chord.kind.formula)}`;
}

export function sameChord(a: Chord, b: Chord): boolean {
  return chordMatchKey(a) === chordMatchKey(b);
}

/** The id to store for a newly chosen chord: the stored one when it is the same chord. */
export function keptChordId(stored: string | undefined, chosen: Chord): string {
  const old = stored === undefined ? undefined : chordById(stored);
  return old && sameChord(old, chosen) ? stored! : chosen.id;
}

export function tierOf(chord: Chord): ChordTier {
  return chord.kind.tier ?? "advanced";
}

const tierRank = (t: ChordTier) => TIERS.findIndex((x) => x.tier === t);

export function chordsUpToTier(tier: ChordTier): Chord[] {
  return chordList().filter((c) => tierRank(tierOf(c)) <= tierRank(tier));
}

export function groupsFor(tier: ChordTier, root?: string): { group: ChordGroup; name: string; short: string; chords: Chord[] }[] {
  return GROUPS.map((g) => ({
    ...g,
    chords: chordsUpToTier(tier).filter((c) => c.kind.group === g.group && (root === undefined || c.root === root)),
  })).filter((g) => g.chords.length > 0);
}

export interface ToneWithNote {
  degree: Degree;
  note: string;
}

export function tonesWithNotes(root: string, kind: ChordKind, bass?: number): ToneWithNote[] {
  const tones = kind.tones.map((t) => ({ degree: t.degree, note: spellDegree(root, t.degree) }));
  const rootPc = readNote(root)!.pc;
  if (bass !== undefined && !kind.tones.some((t) => pitchClass(rootPc + t.semitones) === pitchClass(bass))) {
    tones.push({ degree: SEMITONE_DEGREES[pitchClass(bass - rootPc)], note: ROOT_NAMES[pitchClass(bass)] });
  }
  return tones;
}

/** The degree and spelled note of any pitch against a chord. */
export function degreeAndNote(root: string, kind: ChordKind, pitch: number): ToneWithNote {
  const rootPc = readNote(root)!.pc;
  const tone = kind.tones.find((t) => pitchClass(rootPc + t.semitones) === pitchClass(pitch));
  if (tone) return { degree: tone.degree, note: spellDegree(root, tone.degree) };
  return { degree: SEMITONE_DEGREES[pitchClass(pitch - rootPc)], note: ROOT_NAMES[pitchClass(pitch)] };
}

export interface Inversion {
  bass: number;
  name: string;
}

export function inversions(chord: Chord): Inversion[] {
  const rootPc = readNote(chord.root)!.pc;
  return chord.kind.tones.slice(1).map((t) => {
    const bass = pitchClass(rootPc + t.semitones);
    return { bass, name: fullName(chord.spelling, chord.kind.formula, bass) };
  });
}

export type InversionName = "first" | "second" | "third" | "none";

/** The inversion a shown chord is in; undefined when its bass is none of the first three. */
export function chosenInversion(shown: ShownChord): InversionName | undefined {
  if (shown.bass === undefined) return "none";
  const index = inversions(shown.chord).slice(0, 3).findIndex((i) => i.bass === pitchClass(shown.bass!));
  return index < 0 ? undefined : (["first", "second", "third"] as const)[index];
}

// ---- Every kind id, for the usage catalogue ----

/** Every consistent degree set, walking the degrees in canonical order. */
export function consistentDegreeSets(): Degree[][] {
  const sets: Degree[][] = [];
  const walk = (set: Degree[], from: number) => {
    sets.push(set);
    for (let i = from; i < DEGREES.length; i++) {
      const d = DEGREES[i];
      if (set.some((x) => clashes(x, d))) continue;
      if (d === "bb7" && !(set.includes("b3") && set.includes("b5"))) continue;
      walk([...set, d], i + 1);
    }
  };
  walk([], 0);
  return sets;
}

/** Every distinct formula that some consistent degree set is recognised as. */
export function allFormulas(): ChordFormula[] {
  const byKey = new Map<string, ChordFormula>();
  for (const set of consistentDegreeSets()) {
    const f = recogniseConsistent(set);
    if (f && !byKey.has(formulaKey(f))) byKey.set(formulaKey(f), f);
  }
  return [...byKey.values()];
}

function subsets<T>(list: readonly T[]): T[][] {
  const out: T[][] = [[]];
  for (const x of list) {
    const n = out.length;
    for (let i = 0; i < n; i++) out.push([...out[i], x]);
  }
  return out;
}

/** Every kind id: each formula with each left-out set that keeps enough notes, chart ids first. */
export function allKindIds(): string[] {
  const ids = new Set<string>(chartKindIds());
  for (const f of allFormulas()) {
    for (const omissions of subsets(omittableDegrees(f))) {
      const g: ChordFormula = { ...f, omissions: sortDegrees(omissions) };
      if (keepsEnoughNotes(g)) ids.add(kindForFormula(g).id);
    }
  }
  return [...ids];
}
