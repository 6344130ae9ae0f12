import { describe, expect, it } from "vitest";
import { SUFFIXES, parseChordText, pickerSearch, refusalText, searchChords, showChordText, withinOneEdit } from "./chord_symbols";

const shown = (text: string) => {
  const s = showChordText(text);
  if (typeof s !== "object") return s;
  return s.bass === undefined ? s.chord.name : `${s.chord.name} bass ${s.bass}`;
};

describe("parsing chord texts", () => {
  it("has 108 suffixes, longest first", () => {
    expect(SUFFIXES).toHaveLength(108);
    expect(new Set(SUFFIXES.map((s) => s.text)).size).toBe(108);
    expect(SUFFIXES.at(-1)!.text).toBe("");
  });

  it.each([
    ["C7no5", "C7(no5)"], ["Cadd2", "Cadd9"], ["C7add11", "C11"], ["Cmsus4", "Csus4"], ["C7b5b5", "C7b5"],
    ["C#5", "C#5"], ["Cø", "Cm7b5"], ["CΔ", "Cmaj7"], ["C°7", "Cdim7"], ["C+", "Caug"], ["C+7", "C7#5"],
    ["C9sus", "C9sus4"], ["C69", "C6/9"], ["C6/9", "C6/9"], ["E#m", "Fm"], ["Fbmaj7", "Emaj7"],
    ["C/E", "C bass 4"], ["C/C", "C"], ["Am7/G", "Am7 bass 7"], ["Cm7 / bb", "Cm7 bass 10"],
    ["C-7", "Cm7"], ["CM7", "Cmaj7"], ["CMaj7", "Cmaj7"], ["Cmi7", "Cm7"], ["C7(b9,#11)", "C7(b9,#11)"],
    ["Bb major seventh", "Bbmaj7"], ["D half diminished", "Dm7b5"], ["D half-diminished seventh", "Dm7b5"],
    ["G power chord", "G5"], ["C dominant seventh", "C7"], ["A minor", "Am"], ["F♯m", "F#m"], ["E♭7", "Eb7"],
    ["C−7", "Cm7"], ["C suspended 2", "Csus2"], ["C augmented", "Caug"], ["Cdiminished7", "Cdim7"],
    ["Cmaj9#11", "Cmaj9#11"], ["Cm(maj7)", "Cm(maj7)"], ["C7#9", "C7#9"], ["C13sus", "C13sus4"],
    ["Cm6/9", "Cm6/9"], ["Cadd6", "C6"], ["C5-", "C(b5)"], ["Cm7omit3", "Cm7(no3)"], ["c#m7", "C#m7"],
    ["Dbm", "Dbm"], ["Cm7b5no5", "Cm7b5(no5)"], ["C#9b9", "C#7b9"], ["C7/9/", "C9"],
  ])("%s reads as %s", (text, expected) => expect(shown(text)).toBe(expected));

  it.each([
    ["Caug9", "aug takes no 9 — C9#5?"],
    ["Cdim9", "dim takes no 9 — Cm9b5?"],
    ["Cdim79", "dim7 takes no 9."],
    ["C7b9#9", "Two 9ths: b9 and #9."],
    ["C6b13", "6 and b13 cannot be together."],
    ["Csus2sus4", "2 and 4 cannot be together."],
    ["Cno9", "No 9th to leave out."],
    ["Cno3", "Too few notes: a chord keeps at least three."],
    ["C5no5", "Too few notes: a chord keeps at least three."],
    ["Cadd5", "Only a 9, 11 or 13 can be added."],
    ["C5b5", "A power chord takes no b5."],
    ["C7#9b9", "Two 9ths: #9 and b9."],
  ])("%s is refused: %s", (text, sentence) => {
    expect(refusalText(text)).toBe(sentence);
    expect(showChordText(text)).toBe(sentence);
  });

  it.each(["C/H", "Cm9maj", "H7", "", "  ", "maj7", "Cfoo"])("%j is no chord text", (text) => {
    expect(parseChordText(text)).toBeUndefined();
    expect(refusalText(text)).toBeUndefined();
  });
});

describe("searching chords", () => {
  const names = (q: string) => searchChords(q).map((c) => c.name);

  it("finds a chord through its partner spelling", () => expect(names("dbm")[0]).toBe("C#m"));

  it("ranks prefixes before chords that merely contain the text", () => {
    const hits = names("cmaj");
    expect(hits.slice(0, 4)).toEqual(["Cmaj7", "Cmaj9", "Cmaj11", "Cmaj13"]);
    expect(hits.every((n) => n.toLowerCase().replace(/[()]/g, "").includes("cmaj"))).toBe(true);
  });

  it("finds misspelt texts only in the near pass", () => {
    expect(names("csus5")).toEqual(["Csus2", "Csus4"]);
    expect(names("cmj7")).toContain("Cmaj7");
    expect(names("")).toEqual([]);
    expect(names("zz")).toEqual([]);
  });

  it.each([
    ["ab", "bc", false], ["abc", "abc", true], ["abc", "abd", true], ["abc", "acb", true], ["abc", "ab", true],
    ["ab", "abc", true], ["abcd", "badc", false], ["sus5", "sus2", true],
  ])("%s and %s within one edit: %s", (a, b, yes) => expect(withinOneEdit(a, b)).toBe(yes));

  it("puts the parsed chord first and offers basses only when asked", () => {
    const list = (q: string, bass: boolean) =>
      pickerSearch(q, bass).map((s) => s.chord.name + (s.bass === undefined ? "" : `/${s.bass}`));
    expect(list("Cmaj7", false)[0]).toBe("Cmaj7");
    expect(list("Cmaj7", false).filter((n) => n === "Cmaj7")).toHaveLength(1);
    expect(list("Am7/G", true)).toEqual(["Am7/7"]);
    expect(list("Am7/G", false)[0]).toBe("Am7");
    expect(list("C/H", true)).toEqual([]);
    expect(list("C7b9#9", false)[0]).not.toBe("C7b9#9");
    expect(list("C13#11", false)[0]).toBe("C13#11");
  });
});
