import { describe, expect, it } from "vitest";
import {
  catalogue,
  chartKindIds,
  chordList,
  CHORD_TYPES,
  allKindIds,
  baseSymbol,
  chordById,
  chosenInversion,
  formulaKey,
  formulaSymbol,
  formulaTones,
  fullName,
  idFromSymbol,
  inversions,
  keptChordId,
  kindById,
  kindForFormula,
  neededDegrees,
  optionalDegrees,
  recognise,
  tonesWithNotes,
  type ChordFormula,
} from "./chord_kinds";
import { parseChordText, type ParsedChord } from "./chord_symbols";

const named = (degrees: string) => {
  const f = recognise(degrees === "" ? [] : degrees.split(" "));
  return f && formulaSymbol(f);
};

describe("chord types", () => {
  it("derives each type's optional and needed degrees", () => {
    const rows = CHORD_TYPES.map((t) => [t.symbol + ":", ...optionalDegrees(t.degrees), "/", ...neededDegrees(t)].join(" "));
    expect(rows).toEqual([
      ": / 3", "m: / b3", "aug: / 3", "dim: / b3", "sus2: / 2", "sus4: / 4", "6: 5 / 3 6", "m6: 5 / b3 6",
      "7: 5 / 3 b7", "maj7: 5 / 3 7", "maj7#5: / 3 7", "m7: 5 / b3 b7", "m(maj7): 5 / b3 7", "m7b5: / b3 b7",
      "dim7: / b3 bb7", "7sus2: 5 / 2 b7", "7sus4: 5 / 4 b7", "maj7sus2: 5 / 2 7", "maj7sus4: 5 / 4 7", "5: /",
      "9: 5 / 3 b7 9", "maj9: 5 / 3 7 9", "m9: 5 / b3 b7 9", "11: 3 5 9 / b7 11", "maj11: 3 5 9 / 7 11",
      "m11: 5 9 / b3 b7 11", "13: 5 9 11 / 3 b7 13", "maj13: 5 9 11 / 3 7 13", "m13: 5 9 11 / b3 b7 13",
    ]);
  });
});

describe("recognising degree lists", () => {
  it.each([
    ["3 b7", "7"], ["3 b7 11", "11"], ["b7 11", "11"], ["3 5 b7 9", "9"], ["3 #5 7", "maj7#5"], ["3 #5", "aug"],
    ["3 b5", "(b5)"], ["b3 b5 b7 9", "m9b5"], ["3 5 b7 b9 11 13", "13b9"], ["", "5"], ["3 5 6 9", "6/9"],
    ["b3 5 9", "m(add9)"], ["3 5 9", "add9"], ["3 b5 b7 b9", "7(b5,b9)"], ["4 5 b7 13", "13sus4"],
    ["b3 5 7 9 11 13", "m(maj13)"], ["3 5 13", "add13"], ["b3 b5 7", "m(maj7)b5"], ["3 5 7 b9", "maj7b9"],
  ])("%j is %s", (degrees, symbol) => expect(named(degrees)).toBe(symbol));

  it.each(["3 b3", "3 5 bb7", "b3 b5 bb7 9", "b3 b5 bb7 #5"])("%j is no formula", (degrees) =>
    expect(recognise(degrees.split(" "))).toBeUndefined(),
  );

  it("never takes an alteration that turns one type into another", () => {
    const aug = recognise(["3", "#5"])!;
    expect([aug.type.symbol, aug.alterations]).toEqual(["aug", []]);
    const m7b5 = recognise(["b3", "b5", "b7"])!;
    expect([m7b5.type.symbol, m7b5.alterations]).toEqual(["m7b5", []]);
  });
});

describe("tones", () => {
  const tones = (degrees: string) =>
    formulaTones(recognise(degrees.split(" "))!).map((t) => t.degree + (t.optional ? "?" : "")).join(" ");
  it.each([
    ["3 5 b7 9 11", "R 5? b7 9? 11"],
    ["3 5 b7 9 11 13", "R 3 5? b7 9? 13"],
    ["b3 5 b7 9 11 13", "R b3 5? b7 9? 11? 13"],
    ["3 5 11", "R 3 5? 11"], ["3 5", "R 3 5"],
    ["3 5 b7", "R 3 5? b7"],
  ])("of %j: %s", (degrees, expected) => expect(tones(degrees)).toBe(expected));
});

describe("names", () => {
  it.each([
    ["C", "3 5", 4, "C/E"], ["C", "b3 5 b7", 10, "Cm7/Bb"], ["C", "3 5", 6, "C/F#"], ["Eb", "3 5", 10, "Eb/Bb"],
    ["A", "b3 5 b7", 7, "Am7/G"], ["C", "3 5", 0, "C"],
  ])("%s %j over %i is %s", (root, degrees, bass, name) =>
    expect(fullName(root, recognise(degrees.split(" "))!, bass)).toBe(name),
  );

  it("names omissions and ids outside the catalogue", () => {
    const m7 = recognise(["b3", "5", "b7"])!;
    expect(formulaSymbol({ ...m7, omissions: ["b3"] })).toBe("m7(no3)");
    const sixNine = catalogue().find((k) => k.id === "sixNine")!;
    expect(sixNine.symbol).toBe("6/9");
    expect(idFromSymbol(formulaSymbol({ ...sixNine.formula, omissions: ["5"] }))).toBe("69(no5)");
    expect(kindForFormula({ ...sixNine.formula, omissions: ["5"] }).id).toBe("69(no5)");
  });
});

describe("the catalogue and chord ids", () => {
  it("has 60 kinds, 42 chart ids and 720 chords in group, root, catalogue order", () => {
    expect(catalogue()).toHaveLength(60);
    expect(chartKindIds().size).toBe(42);
    expect(chordList()).toHaveLength(720);
    expect(chordList().slice(0, 6).map((c) => c.id)).toEqual(["C:major", "C:six", "C:add9", "C:sixNine", "C:add11", "C#:major"]);
    expect(chordList()[719].id).toBe("B:augmented");
  });

  it("keeps stored spellings and resolves ids outside the catalogue", () => {
    const db = chordById("Db:minor")!;
    expect([db.root, db.spelling, db.name, db.other, db.id]).toEqual(["C#", "Db", "Dbm", "C#m", "Db:minor"]);
    expect(chordById("F#:seventhSharp9")!.name).toBe("F#7#9");
    expect(chordById("Db:7(b5,b9)")!.name).toBe("Db7(b5,b9)");
    expect(chordById("A#:m7(no5)")!.name).toBe("A#m7(no5)");
    expect(keptChordId("Db:minor", chordById("C#:minor")!)).toBe("Db:minor");
    expect(keptChordId("Db:minor", chordById("D:minor")!)).toBe("D:minor");
  });

  it.each(["H:major", "Cb:major", "C:nonsense", "major", "C:7/E", "C:m7b9#9"])("%j resolves to nothing", (id) =>
    expect(chordById(id)).toBeUndefined(),
  );

  it("kind ids resolve with their root", () => {
    expect(kindById("m7b5")?.symbol).toBe("m7b5");
    expect(kindById("7", "Bb")?.symbol).toBe("7");
    expect(kindById("#5")).toBeUndefined();
  });

  it("gives tones with notes, inversions and the shown inversion", () => {
    const c7 = chordById("C:seventh")!;
    expect(tonesWithNotes("C", c7.kind, 2)).toEqual([
      { degree: "R", note: "C" }, { degree: "3", note: "E" }, { degree: "5", note: "G" }, { degree: "b7", note: "Bb" },
      { degree: "2", note: "D" },
    ]);
    expect(inversions(c7).map((i) => i.name)).toEqual(["C7/E", "C7/G", "C7/Bb"]);
    expect(chosenInversion({ chord: c7, bass: 7 })).toBe("second");
    expect(chosenInversion({ chord: c7 })).toBe("none");
    expect(chosenInversion({ chord: c7, bass: 2 })).toBeUndefined();
  });
});

describe("every kind id", () => {
  const ids = allKindIds();

  it("reads back through the parser to the same formula key", () => {
    for (const id of ids) {
      if (chartKindIds().has(id)) continue;
      const parsed = parseChordText("C" + id);
      expect(parsed && !("refusal" in parsed) && parsed.bass === undefined, id).toBe(true);
      const formula = (parsed as ParsedChord).formula;
      expect(kindForFormula(formula).id, id).toBe(id);
    }
    for (const kind of catalogue()) expect(formulaKey(kindById(kind.id)!.formula)).toBe(formulaKey(kind.formula));
  });

  it("counts the usage catalogue's names per base, plus the kinds that leave out their own altered fifth", () => {
    const counts = new Map<string, number>();
    const ownFifthLeftOut = new Map<string, number>();
    for (const id of ids) {
      if (chartKindIds().has(id)) continue;
      const f: ChordFormula = kindById(id)!.formula;
      const base = idFromSymbol(baseSymbol(f));
      const leftOut = f.omissions.some((d) => d === "b5" || d === "#5");
      const into = leftOut ? ownFifthLeftOut : counts;
      into.set(base, (into.get(base) ?? 0) + 1);
    }
    expect(Object.fromEntries(counts)).toEqual({
      "": 241, m: 250, "6": 72, m6: 66, "69": 13, m69: 21, "7": 129, maj7: 168, "maj7#5": 46, m7: 110,
      "m(maj7)": 477, m7b5: 30, dim7: 2, "7sus2": 81, "7sus4": 48, maj7sus2: 110, maj7sus4: 119, "5": 11,
      "9": 83, maj9: 141, m9: 141, "m(maj9)": 118, "9sus4": 14, "11": 212, maj11: 339, m11: 157,
      "m(maj11)": 43, "13": 339, maj13: 339, m13: 348, "m(maj13)": 16, "13sus4": 24, sus2: 54, sus4: 58,
    });
    expect([...ownFifthLeftOut.values()].reduce((a, b) => a + b, 0)).toBe(68);
    expect([...ownFifthLeftOut.keys()].sort()).toEqual(["dim7", "m7b5", "maj7#5"]);
    expect(ids).toHaveLength(42 + 4420 + 68);
  });

  it("keys every formula apart", () => {
    const keys = new Set(ids.map((id) => formulaKey(kindById(id)!.formula)));
    expect(keys.size).toBe(ids.length);
  });
});
