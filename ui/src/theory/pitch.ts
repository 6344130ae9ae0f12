// Pitches, note names, chord degrees and how a degree above a root is spelled.
// Pure functions; every other theory module builds on these.

export type Degree = string;

export const SHARP_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;
export const FLAT_NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"] as const;
export const ROOT_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"] as const;
export const ACCEPTED_ROOTS: readonly string[] = [...ROOT_NAMES, "Db", "D#", "Gb", "G#", "A#"];

const LETTERS = "CDEFGAB";
const LETTER_PCS = [0, 2, 4, 5, 7, 9, 11];

export const DEGREES: readonly Degree[] = [
  "2", "b3", "3", "4", "b5", "5", "#5", "6", "bb7", "b7", "7",
  "b9", "9", "#9", "b11", "11", "#11", "b13", "13", "#13",
];
const SEMITONES: Record<Degree, number> = {
  R: 0, "2": 2, b3: 3, "3": 4, "4": 5, b5: 6, "5": 7, "#5": 8, "6": 9, bb7: 9, b7: 10, "7": 11,
  b9: 13, "9": 14, "#9": 15, b11: 16, "11": 17, "#11": 18, b13: 20, "13": 21, "#13": 22,
};
const ORDER = new Map(DEGREES.map((d, i) => [d, i]));

export const FIFTHS: readonly Degree[] = ["b5", "5", "#5"];
export const SEVENTHS: readonly Degree[] = ["bb7", "b7", "7"];
export const THIRTEENTHS: readonly Degree[] = ["b13", "13", "#13"];
export const ALTERATIONS: readonly Degree[] = ["b5", "#5", "b9", "#9", "b11", "#11", "b13", "#13"];
export const EXTENSIONS: readonly Degree[] = ["9", "11", "13"];
/** Names of the twelve semitones above a root, for pitches that are no chord tone. */
export const SEMITONE_DEGREES: readonly Degree[] = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "#5", "6", "b7", "7"];

const CLASHES: Record<Degree, readonly Degree[]> = {
  "2": ["b3", "3", "4", "6", "b9", "9", "#9"],
  b3: ["2", "3", "4", "#9"],
  "3": ["2", "b3", "4", "b11"],
  "4": ["2", "b3", "3", "6", "b11", "11", "#11"],
  b5: ["5", "#5", "#11"],
  "5": ["b5", "#5"],
  "#5": ["b5", "5", "b13"],
  "6": ["2", "4", "bb7", "b7", "7", "b13", "13", "#13"],
  bb7: ["6", "b7", "7"],
  b7: ["6", "bb7", "7", "#13"],
  "7": ["6", "bb7", "b7"],
  b9: ["2", "9", "#9"],
  "9": ["2", "b9", "#9"],
  "#9": ["2", "b3", "b9", "9"],
  b11: ["3", "4", "11", "#11"],
  "11": ["4", "b11", "#11"],
  "#11": ["4", "b5", "b11", "11"],
  b13: ["#5", "6", "13", "#13"],
  "13": ["6", "b13", "#13"],
  "#13": ["6", "b7", "b13", "13"],
};

export function pitchClass(x: number): number {
  return ((x % 12) + 12) % 12;
}

export function pitchClassOfName(name: string): number | undefined {
  const lower = name.toLowerCase();
  let i = SHARP_NAMES.findIndex((n) => n.toLowerCase() === lower);
  if (i < 0) i = FLAT_NAMES.findIndex((n) => n.toLowerCase() === lower);
  return i < 0 ? undefined : i;
}

export interface WrittenNote {
  pc: number;
  written: string;
  length: number;
}

const ACCIDENTALS: readonly [string, number][] = [["##", 2], ["x", 2], ["#", 1], ["bb", -2], ["b", -1]];

/** Reads a note name at the start of a text (letter, at most one accidental). */
export function readNote(text: string): WrittenNote | undefined {
  const letter = LETTERS.indexOf(text.charAt(0).toUpperCase());
  if (letter < 0 || text.length === 0) return undefined;
  const rest = text.slice(1).toLowerCase();
  const [acc, offset] = ACCIDENTALS.find(([a]) => rest.startsWith(a)) ?? ["", 0];
  const pc = pitchClass(LETTER_PCS[letter] + offset);
  const asWritten = LETTERS[letter] + acc;
  const written = ACCEPTED_ROOTS.includes(asWritten) ? asWritten : ROOT_NAMES[pc];
  return { pc, written, length: 1 + acc.length };
}

export function degreeSemitones(d: Degree): number {
  const s = SEMITONES[d];
  if (s === undefined) throw new Error(`unknown degree ${d}`);
  return s;
}

export function isDegree(d: string): boolean {
  return ORDER.has(d);
}

/** The number of a degree: its digits alone ("bb7" is 7). */
export function degreeNumber(d: Degree): number {
  const digits = d.replace(/\D/g, "");
  return digits === "" ? 1 : Number(digits);
}

export function compareDegrees(a: Degree, b: Degree): number {
  return (ORDER.get(a) ?? -1) - (ORDER.get(b) ?? -1);
}

export function sortDegrees(list: readonly Degree[]): Degree[] {
  return [...list].sort(compareDegrees);
}

export function letterSteps(d: Degree): number {
  return degreeNumber(d) - 1;
}

export function ordinal(n: number): string {
  return `${n}${n === 2 ? "nd" : n === 3 ? "rd" : "th"}`;
}

export function clashes(a: Degree, b: Degree): boolean {
  return (CLASHES[a] ?? []).includes(b);
}

export type Conflict = { kind: "clash"; a: Degree; b: Degree } | { kind: "bb7" };

/** The first clashing pair in list order, else the rule that bb7 needs b3 and b5. */
export function conflictOf(list: readonly Degree[]): Conflict | undefined {
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      if (clashes(list[i], list[j])) return { kind: "clash", a: list[i], b: list[j] };
    }
  }
  if (list.includes("bb7") && !(list.includes("b3") && list.includes("b5"))) return { kind: "bb7" };
  return undefined;
}

export function isConsistent(list: readonly Degree[]): boolean {
  return conflictOf(list) === undefined;
}

/** Spells the note `semitones` above `root`, on the letter `steps` letters above the root's. */
export function spellNote(root: string, steps: number, semitones: number): string {
  const rootLetter = LETTERS.indexOf(root.charAt(0).toUpperCase());
  const rootPc = pitchClassOfName(root) ?? readNote(root)?.pc ?? 0;
  const target = (rootLetter + steps) % 7;
  const pc = pitchClass(rootPc + semitones);
  const count = ((pc - LETTER_PCS[target] + 18) % 12) - 6;
  const candidate = LETTERS[target] + (count > 0 ? "#".repeat(count) : "b".repeat(-count));
  if (count >= -1 && count <= 1 && !["E#", "B#", "Cb", "Fb"].includes(candidate)) return candidate;
  return count > 0 ? SHARP_NAMES[pc] : FLAT_NAMES[pc];
}

/** Spells a degree above a root ("R" is the root itself). */
export function spellDegree(root: string, d: Degree): string {
  return spellNote(root, letterSteps(d), degreeSemitones(d));
}

const PARTNERS: readonly [string, string][] = [["C#", "Db"], ["D#", "Eb"], ["F#", "Gb"], ["G#", "Ab"], ["A#", "Bb"]];

/** The name respelled on the enharmonic partner of its root (C#m7 gives Dbm7). */
export function enharmonicPartner(name: string): string | undefined {
  const lower = name.toLowerCase();
  for (const [a, b] of PARTNERS) {
    if (lower.startsWith(a.toLowerCase())) return b + name.slice(2);
    if (lower.startsWith(b.toLowerCase())) return a + name.slice(2);
  }
  return undefined;
}

export function pitchName(pitch: number, flats = false): string {
  const names = flats ? FLAT_NAMES : SHARP_NAMES;
  return `${names[pitchClass(pitch)]}${Math.floor(pitch / 12) - 1}`;
}
