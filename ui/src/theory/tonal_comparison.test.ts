// Our theory held against an independent library (tonal), as a second opinion.
import { describe, expect, it } from "vitest";
import { Chord, Note } from "tonal";
import { chartKindIds, allKindIds, chordById, kindById } from "./chord_kinds";
import { ACCEPTED_ROOTS, DEGREES, ROOT_NAMES, degreeSemitones, pitchClass, readNote, spellDegree, SHARP_NAMES } from "./pitch";
import { SHIPPED_FRETS } from "./voicing_table";
import { identify } from "./chord_identify";
import { parseFrets } from "./voicings";

const INTERVALS: Record<string, string> = {
  "2": "2M", b3: "3m", "3": "3M", "4": "4P", b5: "5d", "5": "5P", "#5": "5A", "6": "6M", bb7: "7d", b7: "7m", "7": "7M",
  b9: "9m", "9": "9M", "#9": "9A", b11: "11d", "11": "11P", "#11": "11A", b13: "13m", "13": "13M", "#13": "13A",
};
const STANDARD = [40, 45, 50, 55, 59, 64];
const pcOf = (name: string) => pitchClass(Note.chroma(name));
const pcSet = (names: readonly string[]) => [...new Set(names.map(pcOf))].sort((a, b) => a - b);

describe("spelling against tonal", () => {
  it("agrees on every pitch class, and on the spelling where tonal's has one accidental", () => {
    for (const root of ACCEPTED_ROOTS) {
      for (const d of DEGREES) {
        const theirs = Note.transpose(root, INTERVALS[d]);
        const ours = spellDegree(root, d);
        expect(pcOf(theirs), `${root} ${d}`).toBe(pitchClass(readNote(root)!.pc + degreeSemitones(d)));
        const accidentals = theirs.length - 1;
        if (accidentals <= 1 && !["E#", "B#", "Cb", "Fb"].includes(theirs)) expect(ours, `${root} ${d}`).toBe(theirs);
      }
    }
  });
});

describe("chord symbols against tonal", () => {
  // Where tonal's chord of the same symbol holds other tones.
  const KNOWN = ["13sus4", "6b5", "maj11"];

  it("sounds, for every symbol tonal knows, between our required tones and all our tones", () => {
    const differ: string[] = [];
    let compared = 0;
    for (const id of allKindIds()) {
      const kind = kindById(id)!;
      const theirs = Chord.get(`C${kind.symbol}`);
      if (theirs.empty) continue;
      compared++;
      const notes = new Set(pcSet(theirs.notes));
      const all = kind.tones.map((t) => pitchClass(t.semitones));
      const required = kind.tones.filter((t) => !t.optional).map((t) => pitchClass(t.semitones));
      if (!required.every((pc) => notes.has(pc)) || ![...notes].every((pc) => all.includes(pc))) differ.push(kind.symbol);
    }
    expect(compared).toBe(55);
    expect(differ.sort()).toEqual(KNOWN);
  });
});

// Shapes whose notes tonal's detection names otherwise or not at all: most leave
// out a fifth or third that tonal's chord keeps (an add11 without 5th it reads as
// a slash chord, a 7#9 without 5th it does not name).
const UNDETECTED: Record<string, string> = {
  six: "C F F# Ab",
  add9: "Bb",
  add11: "all",
  minorSixNine: "all",
  seventhSharp9: "C C# D Eb F F# G Ab A Bb B",
  thirteenth: "Bb",
  seventhSus4: "C",
  major9: "C C# D Eb F F# G Ab A Bb B",
  major13: "C C# D Eb E A",
  major7Sus2: "all",
  minor9: "C C# D Eb B",
  minorMajor9: "C C# D Eb B",
  minorMajor11: "all",
};

describe("identification against tonal's detection", () => {
  it("finds our first name among tonal's for the shipped shapes, with listed differences", () => {
    const differ: string[] = [];
    const tuning = { id: "standardE", instrument: "guitar", name: "Standard", strings: STANDARD };
    for (const kind of chartKindIds()) {
      SHIPPED_FRETS[kind].split(" ").forEach((text, pc) => {
        const frets = parseFrets(text);
        const marks = frets.map((f) => (f === null ? "x" : f));
        const first = identify(marks, tuning)[0];
        const names = frets.flatMap((f, s) => (f === null ? [] : [SHARP_NAMES[pitchClass(STANDARD[s] + f)]]));
        const ours = first.shown.chord;
        const ourRoot = readNote(ours.root)!.pc;
        const ourSet = [...new Set(ours.kind.tones.map((t) => pitchClass(ourRoot + t.semitones)))].sort((a, b) => a - b);
        const played = pcSet(names).join();
        const found = Chord.detect(names).some((name) => {
          const c = Chord.get(name);
          const theirs = pcSet(c.notes).join();
          return !c.empty && pcOf(c.tonic ?? "") === ourRoot && (theirs === ourSet.join() || theirs === played);
        });
        if (!found) differ.push(`${ROOT_NAMES[pc]}:${kind}`);
      });
    }
    const listed = Object.entries(UNDETECTED).flatMap(([kind, roots]) =>
      (roots === "all" ? ROOT_NAMES : roots.split(" ")).map((root) => `${root}:${kind}`),
    );
    expect(differ.sort()).toEqual(listed.sort());
    expect(chordById("C:major")).toBeDefined();
  });
});
