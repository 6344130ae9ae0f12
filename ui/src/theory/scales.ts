// Scale patterns from the shipped catalogue's semitones: their degree names,
// the popular scales by name, and how a root is spelled for a pattern.
import table from "../../../library/data/scales.json";
import { FLAT_NAMES, SHARP_NAMES, spellNote } from "./pitch";

export interface ScalePattern {
  id: string;
  key: string;
  name: string;
  intervals: number[];
  degrees: string[];
  family: string | null;
  mode: number | null;
  playedIn: "major" | null;
  common: { group: "Modes" | "Scales"; place: number } | null;
}

interface Entry {
  id: string;
  oldId?: string;
  semitones: number[];
}
const ENTRIES = table.scales as Entry[];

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

const key = (intervals: readonly number[]) => `s:${intervals.join("-")}`;

function pattern(
  name: string, intervals: number[], extra: Partial<Pick<ScalePattern, "family" | "mode" | "playedIn" | "common">> = {},
): ScalePattern {
  const entry = ENTRIES.find((e) => e.id === key(intervals));
  return {
    id: entry?.oldId ?? key(intervals), key: key(intervals), name, intervals, degrees: degreesOf(intervals),
    family: extra.family ?? null, mode: extra.mode ?? null, playedIn: extra.playedIn ?? null, common: extra.common ?? null,
  };
}

const MODES_OF_MAJOR: [string, number[]][] = [
  ["Ionian (Major)", [0, 2, 4, 5, 7, 9, 11]], ["Dorian", [0, 2, 3, 5, 7, 9, 10]], ["Phrygian", [0, 1, 3, 5, 7, 8, 10]],
  ["Lydian", [0, 2, 4, 6, 7, 9, 11]], ["Mixolydian", [0, 2, 4, 5, 7, 9, 10]], ["Aeolian (Natural Minor)", [0, 2, 3, 5, 7, 8, 10]],
  ["Locrian", [0, 1, 3, 5, 6, 8, 10]],
];
const POPULAR_SCALES: [string, number[], Partial<Pick<ScalePattern, "family" | "mode" | "playedIn">>][] = [
  ["Major Pentatonic", [0, 2, 4, 7, 9], { family: "majorPentatonic", mode: 1 }],
  ["Minor Pentatonic", [0, 3, 5, 7, 10], { family: "majorPentatonic", mode: 5 }],
  ["Blues", [0, 3, 5, 6, 7, 10], {}],
  ["Major Blues", [0, 2, 3, 4, 7, 9], { playedIn: "major" }],
  ["Harmonic Minor", [0, 2, 3, 5, 7, 8, 11], { family: "harmonicMinor", mode: 1 }],
  ["Melodic Minor", [0, 2, 3, 5, 7, 9, 11], { family: "melodicMinor", mode: 1 }],
  ["Phrygian Dominant", [0, 1, 4, 5, 7, 8, 10], { family: "harmonicMinor", mode: 5 }],
  ["Lydian Dominant", [0, 2, 4, 6, 7, 9, 10], { family: "melodicMinor", mode: 4 }],
  ["Altered", [0, 1, 3, 4, 6, 8, 10], { family: "melodicMinor", mode: 7 }],
  ["Major Bebop", [0, 2, 4, 5, 7, 8, 9, 11], {}],
  ["Dominant Bebop", [0, 2, 4, 5, 7, 9, 10, 11], {}],
  ["Dorian Bebop", [0, 2, 3, 4, 5, 7, 9, 10], {}],
];

/** The popular scales: the seven modes of major, then the twelve popular scales, in their places. */
export const POPULAR: readonly ScalePattern[] = [
  ...MODES_OF_MAJOR.map(([name, intervals], i) => pattern(name, intervals, { family: "major", mode: i + 1, common: { group: "Modes", place: i + 1 } })),
  ...POPULAR_SCALES.map(([name, intervals, extra], i) => pattern(name, intervals, { ...extra, common: { group: "Scales", place: i + 1 } })),
];

export const IONIAN = POPULAR[0];
export const AEOLIAN = POPULAR[5];

export function popularByName(name: string): ScalePattern | undefined {
  return POPULAR.find((p) => p.name === name);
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

/** The spelled name of a root for a pattern: by the fewer accidentals over a reference scale. */
export function spelledRoot(root: number, p: ScalePattern): string {
  const pc = ((root % 12) + 12) % 12;
  const sharp = SHARP_NAMES[pc];
  const flat = FLAT_NAMES[pc];
  if (sharp === flat) return sharp;
  const ownFamily = p.family === "major" || ((p.family === "melodicMinor" || p.family === "harmonicMinor" || p.family === "harmonicMajor") && (p.mode ?? 1) >= 2);
  const major = p.degrees.includes("3") && !p.degrees.includes("b3");
  const reference = ownFamily ? p : major || p.playedIn === "major" ? IONIAN : AEOLIAN;
  const count = (name: string) => reference.degrees.reduce((sum, d, i) => sum + accidentals(name, steps(d), reference.intervals[i]), 0);
  const s = count(sharp);
  const f = count(flat);
  if (s !== f) return s < f ? sharp : flat;
  const refMajor = reference.degrees.includes("3") && !reference.degrees.includes("b3");
  return refMajor ? sharp : flat;
}

/** The pattern's note names from a root. */
export function noteNamesOf(root: number, p: ScalePattern): string[] {
  const name = spelledRoot(root, p);
  return p.degrees.map((d, i) => spellNote(name, steps(d), p.intervals[i]));
}
