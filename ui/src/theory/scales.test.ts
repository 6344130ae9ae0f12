import { describe, expect, test, vi } from "vitest";
import { Mode, Note, Progression, Scale } from "tonal";
import {
  CATEGORIES, compareWithReference, degreesOf, noteNamesOf, patterns, patternById, popular, popularByName, ROOT_CHOICES,
  scalesOfCategory, searchScales, spelledRoot, symmetryOf,
} from "./scales";
import { chordsOfScale } from "./scale_positions";
import { pitchClassOfName } from "./pitch";

const p = (id: string) => patternById(id)!;
const named = (name: string) => patterns().find((x) => x.name === name)!;

describe("the scale catalogue", () => {
  test("names are found as the catalogue finds patterns, before and after it is built", async () => {
    vi.resetModules();
    const fresh = await import("./scales");
    const ids = ["ionian", "aeolian", "no-such-scale", ...patterns().flatMap((x) => [x.id, x.key])];
    const before = ids.map((id) => fresh.scaleNameById(id));
    const expected = ids.map((id) => fresh.patternById(id)?.name);
    expect(before).toEqual(expected);
    expect(ids.map((id) => fresh.scaleNameById(id))).toEqual(expected);
  });

  test("334 scales in 23 categories, each of them filled", () => {
    expect(patterns()).toHaveLength(334);
    expect(CATEGORIES).toHaveLength(23);
    for (const c of CATEGORIES) expect(scalesOfCategory(c.id).length, c.id).toBeGreaterThan(0);
    expect(popular().map((x) => x.name).slice(0, 8)).toEqual([
      "Ionian (Major)", "Dorian", "Phrygian", "Lydian", "Mixolydian", "Aeolian (Natural Minor)", "Locrian", "Major Pentatonic",
    ]);
    expect(popular()).toHaveLength(19);
    expect(popularByName("Dorian")?.id).toBe("dorian");
  });

  test("the ids dorian and s:0-2-3-5-7-9-10 find the same pattern", () => {
    expect(p("dorian")).toBe(p("s:0-2-3-5-7-9-10"));
    expect(p("dorian").key).toBe("s:0-2-3-5-7-9-10");
    expect(patternById("Dorian")).toBeUndefined();
  });

  test("melakartas numbered 1..72 in order", () => {
    const list = scalesOfCategory("melakartas");
    expect(list.map((x) => x.melakarta)).toEqual(Array.from({ length: 72 }, (_, i) => i + 1));
    expect(list[0].name).toBe("Kanakangi");
    expect(list[71].name).toBe("Rasikapriya");
    expect(named("Ionian (Major)").melakarta).toBe(29);
    expect(list[28].otherNames).toContain("Melakarta 29");
  });

  test("modes in mode order; references resolved", () => {
    expect(scalesOfCategory("modes-of-melodic-minor").map((x) => x.name)).toEqual([
      "Melodic Minor", "Dorian b2", "Lydian Augmented", "Lydian Dominant", "Mixolydian b6", "Locrian #2", "Altered",
    ]);
    expect(named("Major Blues").positionsOf?.name).toBe("Major Pentatonic");
    expect(named("Major Blues").playedIn).toBe("major");
    expect(named("Hicaz").builtOn?.name).toBe("Phrygian Dominant");
  });

  test.each([
    ["wholeTone", 6], ["diminishedHW", 4], ["s:0-3-4-7-8-11", 3], ["chromatic", 12], ["dorian", 1],
  ])("symmetry of %s is %i, with the computed categories", (id, symmetry) => {
    expect(symmetryOf(p(id).intervals)).toBe(symmetry);
    const ids = p(id).categories.map((c) => c.id);
    expect(ids.includes("symmetrical")).toBe(symmetry > 1);
    expect(ids.filter((c) => c.startsWith("notes-"))).toHaveLength(1);
  });

  test.each([
    [[0, 3, 5, 6, 7, 10], "R b3 4 b5 5 b7"],
    [[0, 2, 3, 6, 7, 8, 11], "R 2 b3 #4 5 b6 7"],
    [[0, 3, 4, 7, 8, 11], "R b3 3 5 b6 7"],
    [[0, 1, 3, 4, 6, 8, 10], "R b2 #2 3 #4 #5 b7"],
  ])("degrees of %o", (intervals, degrees) => expect(degreesOf(intervals).join(" ")).toBe(degrees));

  test("spelled roots and notes", () => {
    const q = (name: string) => popularByName(name)!;
    expect(noteNamesOf(10, q("Minor Pentatonic"))).toEqual(["Bb", "Db", "Eb", "F", "Ab"]);
    expect(spelledRoot(6, q("Major Pentatonic"))).toBe("F#");
    expect(spelledRoot(1, q("Ionian (Major)"))).toBe("Db");
    expect(noteNamesOf(6, q("Ionian (Major)"))).toEqual(["F#", "G#", "A#", "B", "C#", "D#", "F"]);
    expect(ROOT_CHOICES[1].label).toBe("C#/Db");
    expect(ROOT_CHOICES[0].label).toBe("C");
  });
});

describe("comparison with the scale built on", () => {
  test.each([
    ["phrygianDominant", 4, "E Phrygian Dominant is E Phrygian with the b3 raised by a half step."],
    ["Major Blues", 0, "C Major Blues is C Major Pentatonic with the b3 added."],
    ["blues", 9, "A Blues is A Minor Pentatonic with the b5 added."],
    ["Lydian Dominant", 0, "C Lydian Dominant is C Mixolydian with the 4 raised by a half step."],
    ["Altered", 0, "C Altered is C Locrian with the 4 lowered by a half step."],
    ["Harmonic Minor", 9, "A Harmonic Minor is A Natural Minor with the b7 raised by a half step."],
    ["Locrian bb7", 0, "C Locrian bb7 is C Locrian with the b7 lowered by a half step."],
  ])("%s", (id, root, sentence) => {
    const c = compareWithReference(root, patternById(id) ?? named(id))!;
    expect(c.sentence).toBe(sentence);
  });

  test("columns and ringed degrees", () => {
    const c = compareWithReference(9, p("blues"))!;
    expect(c.compared).toEqual(["b5"]);
    expect(c.columns.map((x) => [x.shown, x.reference])).toContainEqual(["b5", null]);
    const same = compareWithReference(4, p("phrygianDominant"))!;
    expect(same.columns[2]).toEqual({ shown: "3", reference: "b3", moved: 1 });
    expect(compareWithReference(0, p("ionian"))).toBeNull();
    expect(compareWithReference(0, p("dorian"))!.sentence).toBe("C Dorian is C Natural Minor with the b6 raised by a half step.");
  });
});

describe("search of scales", () => {
  test("jazz minor finds Melodic Minor by its other name", () => {
    expect(searchScales("jazz minor")[0].pattern.name).toBe("Melodic Minor");
  });
  test("raga finds ragas by category after all name matches", () => {
    const results = searchScales("raga");
    const firstByCategory = results.findIndex((r) => !/raga/i.test([r.pattern.name, ...r.pattern.otherNames].join(" ")) && r.pattern.categories.some((c) => c.id === "ragas"));
    expect(firstByCategory).toBeGreaterThan(-1);
    expect(results.slice(firstByCategory).every((r) => r.pattern.categories.some((c) => /raga/i.test(c.name)))).toBe(true);
    expect(results.length).toBeGreaterThan(100);
  });
  test("popular scales come first; each result shows its first category", () => {
    const results = searchScales("minor");
    expect(results[0].pattern.common).not.toBeNull();
    expect(results[0].category).toEqual(results[0].pattern.categories[0]);
    expect(searchScales("   ")).toEqual([]);
  });
});

// tonal's scale dictionary as a second opinion on the catalogue.
const TONAL_NAMES: Record<string, string> = {
  "Ionian (Major)": "major", Dorian: "dorian", Phrygian: "phrygian", Lydian: "lydian", Mixolydian: "mixolydian",
  "Aeolian (Natural Minor)": "aeolian", Locrian: "locrian", "Harmonic Minor": "harmonic minor", "Melodic Minor": "melodic minor",
  "Major Pentatonic": "major pentatonic", "Minor Pentatonic": "minor pentatonic", Blues: "blues", "Whole Tone": "whole tone",
  Chromatic: "chromatic", Altered: "altered", "Lydian Dominant": "lydian dominant", "Phrygian Dominant": "phrygian dominant",
  "Hungarian Minor": "hungarian minor", "Hungarian Major": "hungarian major", "Double Harmonic Major": "double harmonic major",
  "Neapolitan Major": "neapolitan major", "Neapolitan Minor": "neapolitan minor", Enigmatic: "enigmatic", Augmented: "augmented",
  Prometheus: "prometheus", "Major Bebop": "bebop major", "Dominant Bebop": "bebop", Hirajoshi: "hirajoshi", Iwato: "iwato",
  Pelog: "pelog", "Lydian Augmented": "lydian augmented", "Locrian #2": "locrian #2", "Mixolydian b6": "mixolydian b6",
  "Dorian b2": "dorian b2", Flamenco: "flamenco", "Dorian Bebop": "minor bebop", "Ultralocrian": "ultralocrian",
  "Diminished (W-H)": "diminished", "Harmonic Major": "harmonic major", "Major Locrian": "locrian major", Oriental: "oriental",
  Kumoi: "kumoijoshi",
};
// Ours and tonal's differ here: tonal's flamenco is 0 1 3 4 6 7 10 (ours has
// eight notes), and its minor bebop adds the major seventh to Aeolian where
// ours adds the major third to Dorian.
const DIFFER = ["Flamenco", "Dorian Bebop"];

describe("against tonal", () => {
  test("a scale tonal names like one of ours has our pitch classes", () => {
    const differ: string[] = [];
    for (const [ours, theirs] of Object.entries(TONAL_NAMES)) {
      const pattern = patterns().find((x) => x.name === ours);
      const scale = Scale.get(`C ${theirs}`);
      if (!pattern || scale.empty) continue;
      const pcs = [...new Set(scale.notes.map((n) => Note.chroma(n)))].sort((a, b) => a - b);
      if (JSON.stringify(pcs) !== JSON.stringify(pattern.intervals)) differ.push(ours);
    }
    expect(differ).toEqual(DIFFER);
  });

  test("Mode.triads matches the chords of our modes", () => {
    const modes = ["ionian", "dorian", "phrygian", "lydian", "mixolydian", "aeolian", "locrian"];
    for (const mode of modes) {
      for (const root of [0, 2, 7, 10]) {
        const rootName = spelledRoot(root, p(mode));
        const theirs = Mode.triads(mode, rootName).map((name) => {
          const m = /^([A-G][#b]*)(.*)$/.exec(name)!;
          const kind = m[2] === "" ? "major" : m[2] === "m" ? "minor" : m[2] === "dim" ? "diminished" : "augmented";
          return [Note.chroma(m[1]), kind];
        });
        const ours = chordsOfScale(root, p(mode))!.degrees.map((d) => [pitchClassOfName(d.chords[0].root) ?? Note.chroma(d.chords[0].root), d.chords[0].kind.id]);
        expect(ours, `${rootName} ${mode}`).toEqual(theirs);
      }
    }
  });

  test("Progression.fromRomanNumerals agrees with the numerals of our modes", () => {
    const numerals = chordsOfScale(7, p("ionian"))!.degrees.map((d) => d.numeral.replace("°", ""));
    const theirs = Progression.fromRomanNumerals("G", numerals).map((c) => pitchClassOfName(/^[A-G][#b]?/.exec(c)![0]));
    const ours = chordsOfScale(7, p("ionian"))!.degrees.map((d) => pitchClassOfName(d.chords[0].root));
    expect(ours).toEqual(theirs);
  });
});
