// The 29 chord types that every chord formula is built on.

import type { Degree } from "./pitch";

export type ComplexityClass = "A" | "B" | "C";

export interface ChordType {
  number: number;
  symbol: string;
  degrees: readonly Degree[];
  class: ComplexityClass;
}

const TYPE_ROWS: readonly [string, string, ComplexityClass][] = [
  ["", "3 5", "A"], ["m", "b3 5", "A"], ["aug", "3 #5", "B"], ["dim", "b3 b5", "B"],
  ["sus2", "2 5", "A"], ["sus4", "4 5", "A"], ["6", "3 5 6", "B"], ["m6", "b3 5 6", "B"],
  ["7", "3 5 b7", "A"], ["maj7", "3 5 7", "A"], ["maj7#5", "3 #5 7", "C"], ["m7", "b3 5 b7", "A"],
  ["m(maj7)", "b3 5 7", "B"], ["m7b5", "b3 b5 b7", "B"], ["dim7", "b3 b5 bb7", "B"],
  ["7sus2", "2 5 b7", "C"], ["7sus4", "4 5 b7", "B"], ["maj7sus2", "2 5 7", "C"], ["maj7sus4", "4 5 7", "C"],
  ["5", "5", "A"], ["9", "3 5 b7 9", "B"], ["maj9", "3 5 7 9", "B"], ["m9", "b3 5 b7 9", "B"],
  ["11", "3 5 b7 9 11", "C"], ["maj11", "3 5 7 9 11", "C"], ["m11", "b3 5 b7 9 11", "C"],
  ["13", "3 5 b7 9 11 13", "C"], ["maj13", "3 5 7 9 11 13", "C"], ["m13", "b3 5 b7 9 11 13", "C"],
];

export const CHORD_TYPES: readonly ChordType[] = TYPE_ROWS.map(([symbol, degrees, cls], number) => ({
  number,
  symbol,
  degrees: degrees.split(" "),
  class: cls,
}));

export const TYPE = {
  major: 0, m: 1, aug: 2, dim: 3, sus2: 4, sus4: 5, six: 6, m6: 7, seventh: 8, maj7: 9, maj7s5: 10,
  m7: 11, mMaj7: 12, m7b5: 13, dim7: 14, sus2_7: 15, sus4_7: 16, maj7sus2: 17, maj7sus4: 18,
  power: 19, nine: 20, maj9: 21, m9: 22, eleven: 23, maj11: 24, m11: 25, thirteen: 26, maj13: 27, m13: 28,
} as const;

