import { describe, expect, it } from "vitest";
import {
  conflictOf,
  enharmonicPartner,
  isConsistent,
  letterSteps,
  ordinal,
  pitchClass,
  pitchClassOfName,
  pitchName,
  readNote,
  spellNote,
} from "./pitch";

describe("pitch classes and names", () => {
  it.each([
    [-1, 11], [25, 1], [0, 0], [-12, 0], [-13, 11], [40, 4],
  ])("pitch class of %i is %i", (x, pc) => expect(pitchClass(x)).toBe(pc));

  it.each([
    ["c#", 1], ["DB", 1], ["Bb", 10], ["e", 4], ["H", undefined], ["Cb", undefined],
  ])("pitch class of the name %s", (name, pc) => expect(pitchClassOfName(name)).toBe(pc));

  it("names pitches with octaves, sharp or flat", () => {
    expect(pitchName(40)).toBe("E2");
    expect(pitchName(39, true)).toBe("Eb2");
    expect(pitchName(60)).toBe("C4");
  });
});

describe("reading a written note", () => {
  it.each([
    ["Bbb7", { pc: 9, written: "A", length: 3 }],
    ["e#", { pc: 5, written: "F", length: 2 }],
    ["Cb", { pc: 11, written: "B", length: 2 }],
    ["Fx", { pc: 7, written: "G", length: 2 }],
    ["F##", { pc: 7, written: "G", length: 3 }],
    ["db", { pc: 1, written: "Db", length: 2 }],
    ["g#m", { pc: 8, written: "G#", length: 2 }],
    ["A", { pc: 9, written: "A", length: 1 }],
    ["Abm", { pc: 8, written: "Ab", length: 2 }],
  ])("%s", (text, note) => expect(readNote(text)).toEqual(note));

  it.each(["H", "", "7", "/C"])("%j is no note", (text) => expect(readNote(text)).toBeUndefined());
});

describe("degrees", () => {
  it("counts letter steps and ordinals", () => {
    expect([letterSteps("R"), letterSteps("b3"), letterSteps("13"), letterSteps("bb7")]).toEqual([0, 2, 12, 6]);
    expect([2, 3, 5, 9, 11, 13].map(ordinal)).toEqual(["2nd", "3rd", "5th", "9th", "11th", "13th"]);
  });

  it("finds the first clashing pair in list order, then the bb7 rule", () => {
    expect(conflictOf(["3", "b3", "b9", "9"])).toEqual({ kind: "clash", a: "3", b: "b3" });
    expect(conflictOf(["5", "b9", "9", "3", "b3"])).toEqual({ kind: "clash", a: "b9", b: "9" });
    expect(isConsistent(["b3", "b5", "bb7"])).toBe(true);
    expect(conflictOf(["3", "b5", "bb7"])).toEqual({ kind: "bb7" });
    expect(isConsistent(["3", "5", "b7", "9", "13"])).toBe(true);
    expect(conflictOf(["b7", "#13"])).toEqual({ kind: "clash", a: "b7", b: "#13" });
  });
});

describe("spelling a degree above a root", () => {
  it.each([
    ["Eb", 2, 4, "G"],
    ["F#", 2, 3, "A"],
    ["C", 4, 8, "G#"],
    ["C", 6, 9, "A"],
    ["G#", 2, 4, "C"],
    ["F", 3, 6, "B"],
    ["Db", 2, 4, "F"],
    ["B", 4, 7, "F#"],
    ["Bb", 2, 3, "Db"],
    ["E", 4, 8, "C"],
    ["C#", 2, 4, "F"],
    ["C", 8, 13, "Db"],
  ])("above %s, %i letters and %i semitones: %s", (root, steps, semis, note) =>
    expect(spellNote(root, steps, semis)).toBe(note),
  );
});

describe("enharmonic partners", () => {
  it.each([
    ["Bbmaj7", "A#maj7"], ["C#m7", "Dbm7"], ["gb", "F#"], ["C", undefined], ["E7", undefined],
  ])("%s", (name, partner) => expect(enharmonicPartner(name)).toBe(partner));
});
