import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { scoreFromTex } from "../notation/test_scores";
import { readPass } from "./gp_reader";
import {
  countLines, goingBackNote, moveChordName, moveKeySignature, type NoteInfo, originalLines, placeNotes, planOf, prepareTab, retune, type TrackInfo,
  trackInfos, wayDescription, waysOf, wayTitle,
} from "./retuning";

const STANDARD = [40, 45, 50, 55, 59, 64];
const DROP_D = [38, 45, 50, 55, 59, 64];
const EB = STANDARD.map((s) => s - 1);

/** Notes as [place, string, fret] with optional fields. */
function info(notes: [number, number, number, Partial<NoteInfo>?][], strings = STANDARD): TrackInfo {
  return {
    strings, capo: 0, percussion: false,
    notes: notes.map(([place, string, fret, extra]) => ({ note: null as never, place, string, fret, fixed: false, tied: false, next: null, ...extra })),
  };
}

describe("re-placing notes", () => {
  test("drop D: the low string's notes move up two frets", () => {
    const { placements, counts } = placeNotes(info([[0, 0, 0], [1, 0, 1], [2, 2, 2]]), { strings: DROP_D, capo: 0 }, 0);
    expect(placements).toEqual([{ string: 0, fret: 2, octave: 0 }, { string: 0, fret: 3, octave: 0 }, { string: 2, fret: 2, octave: 0 }]);
    expect(counts).toEqual({ up: 0, down: 0, out: 0 });
  });

  test("a chord of frets 1, 3 and 2 on the top strings, a whole step down by the same pitch, stays under the hand", () => {
    const chord = info([[0, 5, 1], [0, 4, 3], [0, 3, 2], [1, 5, 1], [1, 4, 3], [1, 3, 2]]);
    const { placements } = placeNotes(chord, { strings: STANDARD.map((s) => s - 2), capo: 0 }, 0);
    expect(placements.map((p) => [p?.string, p?.fret])).toEqual([[5, 3], [4, 5], [3, 4], [5, 3], [4, 5], [3, 4]]);
  });

  // Frets as [string, fret], strings counted from the lowest.
  test.each<[string, [number, number, number][], number[], number[], [number, number][]]>([
    ["a chord with a note pushed below its string's nut moves together to a playable grip",
      [[0, 5, 1], [0, 4, 3], [0, 3, 2]], STANDARD.map((s) => s - 2), STANDARD, [[4, 4], [3, 5], [2, 5]]],
    ["a lone note that cannot stay takes the nearest string",
      [[0, 5, 1]], STANDARD.map((s) => s - 2), STANDARD, [[4, 4]]],
    ["a chord whose moved note still lies under the hand keeps the others on their strings",
      [[0, 5, 1], [0, 2, 2]], STANDARD.map((s) => s - 2), STANDARD, [[4, 4], [2, 0]]],
  ])("%s", (_, notes, from, to, expected) => {
    const { placements, counts } = placeNotes(info(notes, from), { strings: to, capo: 0 }, 0);
    expect(placements.map((p) => [p?.string, p?.fret])).toEqual(expected);
    expect(counts).toEqual({ up: 0, down: 0, out: 0 });
  });

  test("below the lowest string: an octave up, counted", () => {
    const { placements, counts } = placeNotes(info([[0, 0, 0]]), { strings: STANDARD.map((s) => s + 5), capo: 0 }, 0);
    expect(placements[0]).toMatchObject({ octave: 1 });
    expect(counts).toEqual({ up: 1, down: 0, out: 0 });
  });

  test("a six-string tab on seven strings keeps the top strings aligned", () => {
    const { placements } = placeNotes(info([[0, 0, 3], [0, 5, 0]]), { strings: [35, ...STANDARD], capo: 0 }, 0);
    expect(placements).toEqual([{ string: 1, fret: 3, octave: 0 }, { string: 6, fret: 0, octave: 0 }]);
  });

  test("two voices on one string at one place both stay; a dead note keeps its fret", () => {
    const { placements } = placeNotes(info([[0, 3, 2], [0, 3, 2], [1, 1, 5, { fixed: true }]]), { strings: EB, capo: 0 }, 0);
    expect(placements).toEqual([{ string: 3, fret: 3, octave: 0 }, { string: 3, fret: 3, octave: 0 }, { string: 1, fret: 5, octave: 0 }]);
  });

  test("a chord whose strings are taken finds other strings or is left out", () => {
    // Six notes at one place, each on its own string, retuned so that the lowest cannot stay.
    const chord = info([[0, 0, 0], [0, 1, 0], [0, 2, 0], [0, 3, 0], [0, 4, 0], [0, 5, 0]]);
    const { counts } = placeNotes(chord, { strings: STANDARD.map((s) => s + 1), capo: 0 }, 0);
    expect(counts.up + counts.out).toBeGreaterThan(0);
  });
});

describe("ways", () => {
  const track = (strings = STANDARD, notes: [number, number, number][] = [[0, 0, 0], [1, 5, 3]]) => [info(notes, strings)];

  test.each([
    ["Eb standard", EB, 0, ["sameFrets -1", "samePitch 0"]],
    ["drop D", DROP_D, 0, ["samePitch 0"]],
    ["the file's own", STANDARD, 0, ["original 0"]],
    ["capo 2", STANDARD, 2, ["sameFrets 2", "samePitch 0"]],
    ["a fourth higher", STANDARD.map((s) => s + 5), 0, ["sameFrets 5", "samePitch 0"]],
  ])("%s", (_, strings, capo, expected) => {
    expect(waysOf(track(), 0, { strings, capo }).map((w) => `${w.kind} ${w.shift}`)).toEqual(expected);
  });

  test("moved to fit when the same pitch does not fit and the frets cannot stay", () => {
    const ways = waysOf(track(), 0, { strings: [41, 45, 50, 55, 59, 64], capo: 0 });
    expect(ways.map((w) => `${w.kind} ${w.shift}`)).toEqual(["samePitch 0", "movedToFit 1"]);
    expect(ways.map(wayTitle)).toEqual(["Same pitch", "A half step higher"]);
    expect(wayDescription(ways[0])).toEqual(["The frets change.", "1 note lies too low and sounds an octave higher."]);
  });

  test("texts, singular and plural", () => {
    expect(countLines({ up: 2, down: 1, out: 3 })).toEqual([
      "2 notes lie too low and sound an octave higher.", "1 note lies too high and sounds an octave lower.", "3 notes find no free string and are left out.",
    ]);
    expect(countLines({ up: 0, down: 0, out: 1 })).toEqual(["1 note finds no free string and is left out."]);
    expect(countLines({ up: 0, down: 0, out: 0 })).toEqual(["Every note fits."]);
    expect(wayDescription({ kind: "sameFrets", shift: -2, counts: { up: 0, down: 0, out: 0 } })).toEqual(["The whole tab sounds a whole step lower."]);
    expect(wayTitle({ kind: "movedToFit", shift: -3, counts: { up: 0, down: 0, out: 0 } })).toBe("3 half steps lower");
  });
});

describe("applying to the score", () => {
  test("drop D on a tex riff moves the notes and keeps the trill's pitch", () => {
    const score = scoreFromTex("0.6{tr 3 16}.4 1.6.4 2.4.4 3.6.4");
    const trillBefore = score.tracks[0].staves[0].bars[0].voices[0].beats[0].notes[0].trillValue;
    const { plan, moved } = retune(score, { track: 0, strings: DROP_D, capo: 0, shift: 0 });
    expect(plan?.tracks[0].kind).toBe("placed");
    expect(moved.size).toBe(0);
    const staff = score.tracks[0].staves[0];
    expect([...staff.tuning].reverse()).toEqual(DROP_D);
    const beats = staff.bars[0].voices[0].beats;
    expect(beats.map((b) => [b.notes[0].string, b.notes[0].fret])).toEqual([[1, 2], [1, 3], [3, 2], [1, 5]]);
    expect(beats[0].notes[0].trillValue).toBe(trillBefore);
    expect(beats[0].noteStringLookup.get(1)).toBe(beats[0].notes[0]);
    expect(originalLines(trackInfos(scoreFromTex("0.6.4")), plan, 0)).toEqual(["Original: Standard"]);
  });

  test("the same frets a whole step up: keys and chord names move, other tracks are raised", async () => {
    const { score } = await readPass(new Uint8Array(readFileSync("../../shared/testdata/guitarpro/guitarpro5/canon.gp5")), "windows-1252");
    const bassFrets = score.tracks[7].staves[0].bars.flatMap((b) => b.voices.flatMap((v) => v.beats.flatMap((x) => x.notes.map((n) => n.fret))));
    const { plan } = retune(score, { track: 0, strings: STANDARD.map((s) => s + 2), capo: 0, shift: 2 });
    expect(plan?.tracks.map((t) => t.kind)).toEqual(["placed", "raised", "placed", "placed", "kept", "placed", "placed", "raised", "kept"]);
    expect([...score.tracks[7].staves[0].tuning]).toEqual([45, 40, 35, 30]);
    expect(score.tracks[7].staves[0].bars.flatMap((b) => b.voices.flatMap((v) => v.beats.flatMap((x) => x.notes.map((n) => n.fret))))).toEqual(bassFrets);
    expect(score.tracks[0].staves[0].bars[0].keySignature).toBe(2);
  });

  test.each([
    [-1, false, 2, false, 1],
    [0, false, 1, true, -5 + 0],
    [0, true, 3, false, -3],
    [5, false, 1, false, 0],
  ])("key signature %i (minor %s) moved %i", (signature, minor, shift, flats, expected) => {
    // 0 + 1 half step is Db major (5 flats); A minor + 3 is C minor (3 flats).
    expect(moveKeySignature(signature, minor, shift, flats)).toBe(expected);
  });

  test("chord names", () => {
    expect(["F/A", "Am7", "C#m7b5", "N.C.", "Bbmaj7"].map((n) => moveChordName(n, 2, false))).toEqual(["G/B", "Bm7", "D#m7b5", "N.C.", "Cmaj7"]);
    expect(moveChordName("E", 1, true)).toBe("F");
    expect(moveChordName("E", -1, true)).toBe("Eb");
  });

  test("a percussion track cannot be retuned", () => {
    const score = scoreFromTex("0.6.4");
    for (const staff of score.tracks[0].staves) staff.isPercussion = true;
    expect(planOf(trackInfos(score), { track: 0, strings: DROP_D, capo: 0, shift: 0 })).toBeNull();
  });
});

describe("preparing a tab", () => {
  test("a retuning that fails is logged and the file plays in its own tuning", async () => {
    const warned: [string, string][] = [];
    let reads = 0;
    const read = async () => {
      reads++;
      const score = scoreFromTex("0.6.4 1.6.4");
      if (reads === 1) Object.defineProperty(score.tracks[0].staves[0], "stringTuning", { get: () => { throw new Error("no tuning"); } });
      return score;
    };
    const out = await prepareTab(new Uint8Array(), { track: 0, strings: DROP_D, capo: 0, shift: 0 }, read, (s, m) => warned.push([s, m]));
    expect(reads).toBe(2);
    expect(out.plan).toBeNull();
    expect(warned).toEqual([["tab retuning", "played in its file's tuning: no tuning"]]);
  });

  test("stored retunings of wrong shape are none", async () => {
    const read = async () => scoreFromTex("0.6.4");
    for (const stored of [null, { track: 0 }, { track: 0, strings: [40, "x"], capo: 0, shift: 0 }, { track: 0, strings: DROP_D, capo: 13, shift: 0 }]) {
      expect((await prepareTab(new Uint8Array(), stored, read, () => {})).plan).toBeNull();
    }
  });
});

describe("the note on tracks that go back to their tuning", () => {
  const BASS = [28, 33, 38, 43];
  // Two guitars in standard tuning were retuned to Drop D; the bass is now shown.
  const infos = [info([[0, 0, 0]]), info([[0, 1, 2]]), info([[0, 0, 3]], BASS)];
  const names = ["Lead", "Rhythm", "Bass"];
  const dropD = planOf(infos, { track: 0, strings: DROP_D, capo: 0, shift: 0 });
  const lowered = planOf(infos, { track: 0, strings: EB, capo: 0, shift: -1 });
  test.each([
    { why: "shift 0 puts them back in their tuning", plan: dropD, track: 2, shift: 0, note: "Lead and Rhythm go back to Standard." },
    { why: "another shift raises their file's frets", plan: dropD, track: 2, shift: 2, note: "Lead and Rhythm go back to the file's frets, in Tab: F# B E A C# F#." },
    { why: "nothing changes when they already play their frets so", plan: lowered, track: 2, shift: -1, note: null },
    { why: "the shown track tuned like them", plan: dropD, track: 1, shift: 0, note: null },
    { why: "no retuning", plan: null, track: 2, shift: 0, note: null },
  ])("$why", ({ plan, track, shift, note }) => {
    expect(goingBackNote(infos, plan, track, shift, names)).toBe(note);
  });
  test("one track goes back", () => {
    const two = [info([[0, 0, 0]]), info([[0, 0, 3]], BASS)];
    const plan = planOf(two, { track: 0, strings: DROP_D, capo: 2, shift: 0 });
    expect(goingBackNote(two, plan, 1, -1, ["Lead", "Bass"])).toBe("Lead goes back to the file's frets, in Half Step Down.");
  });
});
