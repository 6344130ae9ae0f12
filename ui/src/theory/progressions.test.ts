import { describe, expect, it } from "vitest";
import { chordById } from "./chord_kinds";
import {
  BUILT_IN,
  blockColour,
  blocksContent,
  blocksToSave,
  builtInContent,
  builtInProgression,
  chartLines,
  distinctChords,
  exerciseText,
  isUnsaved,
  keyOf,
  numeralChord,
  parseKey,
  progressionName,
  sameContent,
  type Block,
} from "./progressions";

const key = (text: string) => parseKey(text)!;
const names = (id: string, k?: string) => {
  const p = builtInProgression(id)!;
  return builtInContent(p, k ? key(k) : p.key).spans.map((s) => s.chord.name);
};

describe("keys and numerals", () => {
  it.each([
    ["G major", { tonic: "G", mode: "major" }],
    ["C# minor", { tonic: "C#", mode: "minor" }],
    ["C# major", null],
    ["Db minor", null],
    ["g major", null],
    [7, null],
  ])("reads the key %j", (text, wanted) => expect(parseKey(text)).toEqual(wanted));

  it.each([
    ["bVII", "A minor", "G"],
    ["III", "G major", "B"],
    ["bIII", "A minor", "C"],
    ["bII", "E minor", "F"],
    ["iiø7", "A minor", "Bm7b5"],
    ["IVmaj7", "C major", "Fmaj7"],
    ["vi", "Bb major", "Gm"],
    ["V7", "F# major", "C#7"],
    ["bVI7", "A minor", "F7"],
  ])("%s in %s is %s", (numeral, k, name) => expect(numeralChord(numeral, key(k)).name).toBe(name));

  it.each(["VIII", "Imaj", "iimaj7", "Iø7", "Ii", "x"])("refuses %s as a programming error", (numeral) =>
    expect(() => numeralChord(numeral, key("C major"))).toThrow(`Not a numeral: ${numeral}`),
  );

  it("resolves every built-in progression in each of its mode's twelve keys", () => {
    expect(BUILT_IN).toHaveLength(25);
    const tonics = { major: ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"], minor: ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"] };
    for (const p of BUILT_IN) for (const t of tonics[p.key.mode]) expect(() => builtInContent(p, { tonic: t, mode: p.key.mode })).not.toThrow();
  });
});

describe("built-in content", () => {
  it.each([
    ["pop-axis", undefined, ["G", "D", "Em", "C"]],
    ["pop-axis", "Bb major", ["Bb", "F", "Gm", "Eb"]],
    ["minor-two-five-one", undefined, ["Bm7b5", "E7", "Am", "Am"]],
    ["twelve-bar-blues", undefined, ["A7", "A7", "A7", "A7", "D7", "D7", "A7", "A7", "E7", "D7", "A7", "E7"]],
  ])("%s in %s", (id, k, wanted) => expect(names(id, k)).toEqual(wanted));

  it("splits a bar between its chords: the canon in D", () => {
    const content = builtInContent(builtInProgression("canon-sequence")!, key("D major"));
    expect(content.spans.map((s) => [s.chord.name, s.start, s.length])).toEqual([
      ["D", 0, 1920], ["A", 1920, 1920], ["Bm", 3840, 1920], ["F#m", 5760, 1920],
      ["G", 7680, 1920], ["D", 9600, 1920], ["G", 11520, 1920], ["A", 13440, 1920],
    ]);
    expect(chartLines(content)).toEqual(["| D A | Bm F#m | G D | G A |"]);
  });

  it("keeps a stored key only with the progression's mode", () => {
    const p = builtInProgression("pop-axis")!;
    expect(keyOf(p, { "pop-axis": "E major" })).toEqual(key("E major"));
    expect(keyOf(p, { "pop-axis": "E minor" })).toEqual(p.key);
    expect(keyOf(p, { "pop-axis": "H major" })).toEqual(p.key);
  });

  it("cuts distinct chords over six to first occurrences: 12-bar blues gives A7 D7 E7", () => {
    const blues = builtInContent(builtInProgression("twelve-bar-blues")!, key("A major"));
    expect(distinctChords(blues).map((c) => c.name)).toEqual(["A7", "D7", "E7"]);
    const axis = builtInContent(builtInProgression("pop-axis")!, key("G major"));
    expect(distinctChords(axis).map((c) => c.name)).toEqual(["G", "D", "Em", "C"]);
  });

  it("writes the exercise text with its heading and chart lines", () => {
    const blues = builtInContent(builtInProgression("twelve-bar-blues")!, key("A major"));
    expect(exerciseText("12-Bar Blues (I7 – IV7 – V7) in A major", blues)).toBe(
      "12-Bar Blues (I7 – IV7 – V7) in A major, 4 beats a bar.\n| A7 | A7 | A7 | A7 |\n| D7 | D7 | A7 | A7 |\n| E7 | D7 | A7 | E7 |",
    );
  });
});

describe("content of blocks", () => {
  const blocks: Block[] = [
    { chord: "G:major", bass: 11, start: 3840, length: 1920 },
    { chord: "H:major", bass: null, start: 0, length: 1920 },
    { chord: "C:major", bass: null, start: 7680, length: 3840, frets: [null, 3, 2, 0, 1, 0] },
  ];

  it("sorts blocks, keeps unread ones apart and reaches past the bar count", () => {
    const content = blocksContent(blocks, 2);
    expect(content.endTick).toBe(3 * 3840);
    expect(content.unread).toEqual([{ start: 0, length: 1920 }]);
    expect(chartLines(content)).toEqual(["| Unknown chord | G/B | C |"]);
    expect(blocksContent([], 4).endTick).toBe(4 * 3840);
    expect(chartLines(blocksContent([], 5))).toEqual(["| N.C. | N.C. | N.C. | N.C. |", "| N.C. |"]);
  });

  it("compares contents by ticks, chords, basses and frets", () => {
    const a = blocksContent(blocks, 4);
    expect(sameContent(a, blocksContent([...blocks].reverse(), 4))).toBe(true);
    expect(sameContent(a, blocksContent(blocks.map((b) => ({ ...b, frets: undefined })), 4))).toBe(false);
    expect(sameContent(a, blocksContent(blocks, 5))).toBe(false);
  });
});

describe("saving", () => {
  const stored: Block[] = [
    { chord: "H:major", bass: null, start: 0, length: 1920 },
    { chord: "C:major", bass: null, start: 3840, length: 3840 },
    { chord: "Q:weird", bass: null, start: 7680, length: 3840 },
    { chord: "Z:odd", bass: null, start: 14400, length: 960 },
  ];

  it("adds the stored unread blocks that fit the bars and overlap nothing, by start", () => {
    const timeline: Block[] = [{ chord: "A:minor", bass: null, start: 1920, length: 1920 }, { chord: "C:major", bass: null, start: 9600, length: 960 }];
    expect(blocksToSave(timeline, 3, stored).map((b) => b.chord)).toEqual(["H:major", "A:minor", "C:major"]);
    expect(blocksToSave(timeline, 4, stored).map((b) => b.chord)).toEqual(["H:major", "A:minor", "C:major", "Z:odd"]);
    expect(blocksToSave(timeline, 4, null).map((b) => b.chord)).toEqual(["A:minor", "C:major"]);
  });

  it("marks a held progression unsaved only when bars or merged blocks differ", () => {
    const own = { id: "p1", name: "Mine", chords: stored, bars: 4, createdAt: 0 };
    const readable = stored.filter((b) => chordById(b.chord));
    expect(isUnsaved(readable, 4, own)).toBe(false);
    expect(isUnsaved(readable, 5, own)).toBe(true);
    expect(isUnsaved([{ ...readable[0], length: 1920 }], 4, own)).toBe(true);
  });

  it.each([
    ["  My Song  ", "My Song"],
    ["x".repeat(40), "x".repeat(38)],
    [`${"a".repeat(37)} b`, "a".repeat(37)],
    ["   ", ""],
  ])("normalises the name %j", (name, wanted) => expect(progressionName(name)).toBe(wanted));

  it("colours blocks by root on the circle of fifths", () => {
    expect(blockColour("C:major")).toBe("oklch(0.46 0.1 130)");
    expect(blockColour("G:minor7")).toBe("oklch(0.46 0.1 240)");
    expect(blockColour("H:major")).toBeNull();
  });
});
