import { describe, expect, it } from "vitest";
import { chartKindIds, chordById, fullName } from "./chord_kinds";
import { ROOT_NAMES } from "./pitch";
import type { Tuning } from "./tuning";
import { SHIPPED_FRETS } from "./voicing_table";
import { parseFrets } from "./voicings";
import {
  cleanMarks,
  clickFret,
  clickOpen,
  completion,
  formulaPoints,
  identify,
  knownBass,
  markedNoteNames,
  rowLabel,
  tonesAgainstMarks,
  type Found,
  type Mark,
} from "./chord_identify";

const STANDARD: Tuning = { id: "standardE", instrument: "guitar", name: "Standard", strings: [40, 45, 50, 55, 59, 64] };
const BANJO: Tuning = { id: "banjo", instrument: "banjo", name: "Open G", strings: [67, 50, 55, 59, 62], short: 0 };
const SEVEN: Tuning = { id: "guitar-7-standard", instrument: "guitar", name: "7-String Standard", strings: [35, 40, 45, 50, 55, 59, 64] };
const marks = (text: string): Mark[] => parseFrets(text).map((f) => (f === null ? "x" : f));
const nameOf = (r: Found) => fullName(r.shown.chord.spelling, r.shown.chord.kind.formula, r.shown.bass);
const named = (m: Mark[], t = STANDARD) => identify(m, t).map((r) => `${nameOf(r)} ${r.points}`);

describe("identifying marked frets", () => {
  it.each([
    ["x32010", ["C 0", "Gsus4(add13)/C 41", "Em#5/C 48"]],
    ["022000", ["Em 0", "G6/E 37"]],
    ["x02010", ["Am7 0", "C6/A 22"]],
    ["xx0101", ["Ddim7 2", "Fdim7/D 22", "Bdim7/D 22", "Abdim7/D 22"]],
    ["x33333", ["C11 8"]],
    ["x.3.3.3.3.8", ["C9sus4 13"]],
    ["x32210", ["C6 17", "Am/C 20"]],
  ])("%s names %j first", (frets, expected) =>
    expect(named(marks(frets)).slice(0, expected.length)).toEqual(expected),
  );

  it("names only the power chord for x355xx", () => expect(named(marks("x355xx"))).toEqual(["C5 0"]));

  it("shows other catalogue names of one bucket under also", () => {
    expect(identify(marks("x33333"), STANDARD)[0].also).toEqual(["C9sus4"]);
    expect(identify(marks("x.3.3.3.3.8"), STANDARD)[0].also).toEqual(["C11"]);
  });

  it("knows no bass while a lower string is unset", () => {
    const m: Mark[] = [null, 3, 2, 0, 1, 0];
    expect(knownBass(m, STANDARD)).toBeUndefined();
    expect(identify(m, STANDARD).filter((r) => r.step === 1).map(nameOf)).toEqual(["C", "Gsus4(add13)", "Em#5"]);
  });

  it("proposes additions when two notes name nothing", () => {
    const found = identify([null, 3, 2, null, null, null], STANDARD);
    expect(found.length).toBeGreaterThan(0);
    expect(found.every((r) => r.step === 2)).toBe(true);
    const c = found.find((r) => nameOf(r) === "C")!;
    expect(c.needs).toEqual(["G"]);
    expect(rowLabel(c)).toBe("add G");
  });

  it("offers near chords when all strings are marked and nothing fits", () => {
    const found = identify(marks("x32x1x"), STANDARD);
    expect(found.every((r) => r.step === 3)).toBe(true);
    expect([nameOf(found[0]), rowLabel(found[0])]).toEqual(["C", "add G"]);
  });

  it("names chords one string off when nothing else fits", () => {
    const found = identify(marks("303132"), STANDARD);
    expect(found.length).toBeGreaterThan(0);
    expect(found.every((r) => r.step === 3 && r.off && r.points <= 60)).toBe(true);
    expect(found.map((r) => r.points)).toEqual([...found.map((r) => r.points)].sort((a, b) => a - b));
    expect([nameOf(found[0]), found[0].points, rowLabel(found[0])]).toEqual(["Gmaj7sus2#13", 27, "one string off"]);
  });

  it("gives nothing without marks and never more than twelve", () => {
    expect(identify([null, null, null, null, null, null], STANDARD)).toEqual([]);
    expect(identify(["x", "x", "x", "x", "x", "x"], STANDARD)).toEqual([]);
    expect(identify(marks("x02010"), STANDARD).length).toBeLessThanOrEqual(12);
  });

  it("scores formulas by their class, changes, missing seventh and omissions", () => {
    const points = (id: string) => formulaPoints(chordById(id)!.kind.formula);
    expect([points("C:major"), points("C:diminished7"), points("C:add9"), points("C:7(b5,b9)"), points("C:m7(no5)")]).toEqual([
      0, 2, 6, 26, 15,
    ]);
    expect(points("C:(b5)")).toBe(28);
    expect(points("C:6(b5)")).toBe(30);
  });
});

describe("the shipped shapes are named first", () => {
  const SHARED = new Set(["ninthFlat5", "ninthSharp11"]);
  it("names each of the 504 shapes as its chord, the six shared shapes as 9b5 with 9#11 also", () => {
    let shared = 0;
    for (const kind of chartKindIds()) {
      SHIPPED_FRETS[kind].split(" ").forEach((text, pc) => {
        const first = identify(marks(text), STANDARD)[0];
        const chord = chordById(`${ROOT_NAMES[pc]}:${kind}`)!;
        const other = SHIPPED_FRETS[kind === "ninthFlat5" ? "ninthSharp11" : "ninthFlat5"].split(" ")[pc];
        if (SHARED.has(kind) && other === text) {
          shared++;
          expect(first.shown.chord.kind.id, text).toBe("ninthFlat5");
          expect(first.also, text).toContain(`${ROOT_NAMES[pc]}9#11`);
          return;
        }
        expect(`${first.shown.chord.id} ${first.shown.bass}`, `${kind} ${text}`).toBe(`${chord.id} undefined`);
      });
    }
    expect(shared).toBe(12);
  });
});

describe("tones and note names of a result", () => {
  it("marks which tones sound and names the marked notes", () => {
    const m = marks("x32010");
    const c = identify(m, STANDARD)[0];
    expect(tonesAgainstMarks(c, m, STANDARD)).toEqual([
      { degree: "R", note: "C", optional: false, sounds: true },
      { degree: "3", note: "E", optional: false, sounds: true },
      { degree: "5", note: "G", optional: false, sounds: true },
    ]);
    expect(markedNoteNames(marks("244322"), STANDARD)).toEqual(["F#", "C#", "Bb"]);
    const fSharp = identify(marks("244322"), STANDARD)[0];
    expect(markedNoteNames(marks("244322"), STANDARD, fSharp)).toEqual(["F#", "C#", "A#"]);
  });
});

describe("completion", () => {
  it("fills in a voicing that agrees with every marked string", () => {
    const m: Mark[] = [null, 3, 2, null, null, null];
    const c = identify(m, STANDARD).find((r) => nameOf(r) === "C")!;
    expect(completion(c, m, STANDARD)).toEqual(["x", 3, 2, 0, 1, 0]);
  });

  it("places missing tones near the marks when no voicing agrees", () => {
    const m: Mark[] = [null, null, 10, null, null, 10];
    const found = identify(m, STANDARD);
    const target = found[0];
    const filled = completion(target, m, STANDARD)!;
    expect([filled[2], filled[5]]).toEqual([10, 10]);
    const tones = tonesAgainstMarks(target, filled, STANDARD);
    expect(tones.filter((t) => !t.optional).every((t) => t.sounds)).toBe(true);
    for (const f of filled) if (typeof f === "number") expect(f).toBeLessThanOrEqual(15);
  });

  it("gives nothing for a chord without its root", () => {
    const noRoot = identify(marks("x02010"), STANDARD).find((r) => r.noRoot)!;
    expect(completion(noRoot, marks("x02010"), STANDARD)).toBeUndefined();
  });
});

describe("marking", () => {
  it("sets, mutes and cycles", () => {
    const empty: Mark[] = [null, null, null, null, null, null];
    const one = clickFret(empty, 1, 3, STANDARD);
    expect(one).toEqual([null, 3, null, null, null, null]);
    expect(clickFret(one, 1, 3, STANDARD)[1]).toBe("x");
    expect(clickFret(one, 1, 5, STANDARD)[1]).toBe(5);
    expect([0, "x", null, 0].map((_, i, a) => a[i])).toEqual([0, "x", null, 0]);
    let m = clickOpen(empty, 0, STANDARD);
    expect(m[0]).toBe(0);
    m = clickOpen(m, 0, STANDARD);
    expect(m[0]).toBe("x");
    m = clickOpen(m, 0, STANDARD);
    expect(m[0]).toBeNull();
    expect(clickFret(empty.slice(0, 5), 0, 2, BANJO)).toEqual([null, null, null, null, null]);
    expect(clickFret(empty.slice(0, 5), 0, 0, BANJO)[0]).toBe(0);
  });

  it.each([
    [["x", 3, 0, 15, 16, -1], ["x", 3, 0, 15, null, null]],
    [[1.5, "3", null, true, {}, "X"], [null, null, null, null, null, null]],
    ["x32010", [null, null, null, null, null, null]],
    [[0, 1], [null, null, null, null, 0, 1]],
  ])("cleans stored marks %j", (stored, cleaned) => expect(cleanMarks(stored, STANDARD)).toEqual(cleaned));

  it.each([
    ["six marks onto seven strings", ["x", 3, 2, 0, 1, 0], SEVEN, [null, "x", 3, 2, 0, 1, 0]],
    ["seven marks onto six strings", [5, "x", 3, 2, 0, 1, 0], STANDARD, ["x", 3, 2, 0, 1, 0]],
  ])("lays %s from the highest string", (_, stored, tuning, cleaned) => expect(cleanMarks(stored, tuning)).toEqual(cleaned));

  it("keeps only open marks on the short string", () =>
    expect(cleanMarks([3, 2, "x", 0, 0], BANJO)).toEqual([null, 2, "x", 0, 0]),
  );
});
