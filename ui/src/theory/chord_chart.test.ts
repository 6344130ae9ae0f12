import { describe, expect, it } from "vitest";
import { chordById } from "./chord_kinds";
import {
  chartGroups,
  chartMove,
  DEFAULT_CHORDS_SETTINGS,
  diagramModel,
  diagramWidth,
  dotLabel,
  pickerStart,
  progressionDraft,
  readChordsSettings,
  shapeName,
} from "./chord_chart";
import { builtInContent, builtInProgression, parseKey } from "./progressions";
import { STANDARD_TUNING } from "./tunings";
import { voicingsOf } from "./voicings";

describe("stored settings", () => {
  it("checks each field on its own", () => {
    const s = readChordsSettings(JSON.stringify({
      view: "identify", tier: "expert", root: "Db", chord: "Db:minor", bass: 4, dots: "notes", progression: "",
      keys: { "pop-axis": "E major", "aeolian-vamp": "C major", "own-1": "C major", fifties: "H major" },
      tempo: 300, strum: "arpeggio", countIn: "yes", click: true, marks: ["x", 3, 2, 0, 1, 0, 0],
    }));
    expect(s).toEqual({
      ...DEFAULT_CHORDS_SETTINGS, view: "identify", chord: "Db:minor", bass: 4, dots: "notes", keys: { "pop-axis": "E major" },
      tempo: 240, strum: "arpeggio", click: true, marks: ["x", 3, 2, 0, 1, 0, 0],
    });
  });

  it.each([
    [{ bass: 4 }, null],
    [{ chord: "H:major", bass: 4 }, null],
    [{ chord: "C:major", bass: 12 }, null],
  ])("keeps a bass only with a valid stored chord: %j", (stored, bass) => expect(readChordsSettings(JSON.stringify(stored)).bass).toBe(bass));

  it.each([null, "nonsense", "[1]", '{"marks": [1, 2]}', '{"tempo": "fast"}'])("falls back without throwing on %j", (text) => {
    const s = readChordsSettings(text);
    expect(s.tempo).toBe(90);
    expect(s.marks).toHaveLength(6);
  });
});

describe("the chart", () => {
  it("shows 720 chords at Pro level and a root's chords alone", () => {
    const count = (tier: "beginner" | "advanced", root: string) =>
      chartGroups(tier, root, "", true).groups.reduce((n, g) => n + g.chords.length, 0);
    expect(count("advanced", "all")).toBe(720);
    expect(count("advanced", "C")).toBe(60);
    expect(count("beginner", "all")).toBe(12 * 5);
  });

  it.each([
    ["C7b9#9", "Two 9ths: b9 and #9.", []],
    ["dbm", null, ["Dbm"]],
    ["am7/g", null, ["Am7"]],
  ])("searches %s", (query, refusal, first) => {
    const chart = chartGroups("beginner", "all", query, true);
    expect(chart.refusal).toBe(refusal);
    expect(chart.groups.flatMap((g) => g.chords).slice(0, first.length).map((c) => c.chord.name)).toEqual(first);
  });

  it("finds the C# minor chord for dbm, shown with its partner name", () => {
    const found = chartGroups("beginner", "all", "dbm", true).groups[0].chords;
    expect(found[0].chord.other).toBe("C#m");
    expect(found.filter((c) => c.chord.name === "C#m")).toEqual([]);
  });

  it.each([
    ["right", 2, 3],
    ["left", 0, 0],
    ["down", 1, 4],
    ["down", 4, 6],
    ["down", 6, 9],
    ["up", 5, 3],
    ["up", 7, 4],
    ["down", 9, 9],
  ] as const)("moves %s from %i to %i over groups of 5 and 5, 3 a row", (key, from, to) =>
    expect(chartMove([5, 5], 3, from, key)).toBe(to),
  );
});

describe("diagrams", () => {
  it("draws an open C at position 1 with its tops and finger dots", () => {
    const c = voicingsOf(chordById("C:major")!, STANDARD_TUNING)[0];
    const d = diagramModel(c, (_s, _f, finger) => String(finger));
    expect(d).toMatchObject({ position: 1, rows: 4, tops: ["x", null, null, "o", null, "o"], barres: [] });
    expect(d.dots.map((x) => [x.string, x.fret, x.text])).toEqual([[1, 3, "3"], [2, 2, "2"], [4, 1, "1"]]);
  });

  it("draws a barre from its first to its last string above fret 4", () => {
    const d = diagramModel({ frets: [5, 7, 7, 6, 5, 5], fingers: [1, 3, 4, 2, 1, 1] }, () => "");
    expect(d.position).toBe(5);
    expect(d.rows).toBe(4);
    expect(d.barres).toEqual([{ fret: 5, from: 0, to: 5, finger: 1 }]);
    expect(d.dots.map((x) => x.string)).toEqual([1, 2, 3]);
  });

  it("labels dots by note or degree against the chord", () => {
    const c = chordById("C:major")!;
    expect(dotLabel("notes", c, STANDARD_TUNING, 2, 2, 2)).toBe("E");
    expect(dotLabel("degrees", c, STANDARD_TUNING, 2, 2, 2)).toBe("3");
  });

  it.each([["small", 6, 52], ["huge", 6, 210], ["medium", 4, 64], ["medium", 7, 94]] as const)("is %s for %i strings: %i px", (size, n, px) =>
    expect(diagramWidth(size, n)).toBe(px),
  );

  it.each([
    ["D:major", null, 2, "C shape"],
    ["D:major", 6, 2, "C/E shape"],
    ["D:major", null, 0, null],
    ["A:minor7", null, 5, "Em7 shape"],
  ])("names the capo shape of %s / %j with capo %i", (id, bass, capo, name) => expect(shapeName(chordById(id)!, bass, capo)).toBe(name));
});

describe("exercise drafts", () => {
  it("takes the first six distinct chords and limits the tempo", () => {
    const content = builtInContent(builtInProgression("canon-sequence")!, parseKey("D major")!);
    const draft = progressionDraft(content, null, 20, "text");
    expect(draft).toEqual({ mode: "progression", chords: ["D:major", "A:major", "B:minor", "F#:minor", "G:major"], name: null, targetBpm: 30, instructions: "text" });
  });
});

describe("Pick a Chord", () => {
  it.each([
    [null, "beginner", ""],
    ["C:major", "beginner", ""],
    ["A:minor7", "intermediate", ""],
    ["G:thirteenth", "advanced", ""],
    ["C:7b9#11", "beginner", "C7(b9,#11)"],
  ] as const)("starts for %s at %s searching %j", (replaced, tier, query) => expect(pickerStart(replaced)).toEqual({ tier, query }));
});
