import { describe, expect, test } from "vitest";
import { chordById } from "./chord_kinds";
import { chordsOfScale, neckDots, numeralInScale, positionCount, positionInstructions, repeatText, scaleAudition, scalePositions, tonesPerString } from "./scale_positions";
import { patternById } from "./scales";
import { shippedTuning, STANDARD_TUNING } from "./tunings";

const p = (id: string) => patternById(id)!;
const span = (frets: number[][]) => {
  const all = frets.flat();
  return [Math.min(...all), Math.max(...all)];
};

describe("scale positions", () => {
  test("A Minor Pentatonic in standard tuning", () => {
    const positions = scalePositions(9, p("minorPentatonic"), STANDARD_TUNING);
    expect(positions).toHaveLength(5);
    const [one, two, , four] = positions;
    expect(one.box[0]).toEqual([[5, 8], [5, 7], [5, 7], [5, 7, 9], [5, 8], [5, 8]]);
    expect(one.perString[0]).toEqual([[5, 8], [5, 7], [5, 7], [5, 7], [5, 8], [5, 8]]);
    expect(span(two.box[0])).toEqual([8, 12]);
    expect(two.box).toHaveLength(1);
    expect(span(four.box[0])[0]).toBe(0);
    expect(four.box).toHaveLength(2);
    expect(span(four.box[1])[0]).toBe(12);
    expect(positionInstructions(one, 5, "box", 2)).toBe("Position 1 of 5, frets 7 to 11.");
  });

  test("Blues adds the b5 inside the minor pentatonic shapes", () => {
    const [one] = scalePositions(9, p("blues"), STANDARD_TUNING);
    // Eb sits at fret 6 on the A string and fret 8 on the G string.
    expect(one.box[0][1]).toEqual([5, 6, 7]);
    expect(one.box[0][3]).toEqual([5, 7, 8, 9]);
  });

  test.each([
    ["wholeTone", 1, "Repeats every 2 frets"],
    ["chromatic", 1, "Repeats every fret"],
    ["ionian", 7, null],
    ["diminishedHW", 2, "Repeats every 3 frets"],
  ])("%s has %i positions", (id, count, repeat) => {
    expect(positionCount(p(id))).toBe(count);
    expect(repeatText(p(id))).toBe(repeat);
  });

  test("G Ionian has seven positions with three tones a string", () => {
    const positions = scalePositions(7, p("ionian"), STANDARD_TUNING);
    expect(positions).toHaveLength(7);
    expect(tonesPerString(p("ionian"))).toBe(3);
    const shaped = positions.filter((x) => x.perString.length > 0);
    expect(shaped.length).toBeGreaterThan(0);
    for (const x of shaped) expect(x.perString[0].every((frets) => frets.length === 3)).toBe(true);
  });

  test("the banjo's short string holds only its open note", () => {
    const banjo = shippedTuning("banjo-5-open-g")!;
    const dots = neckDots(7, p("ionian"), banjo, { labels: "notes", shown: null });
    expect(dots.filter((d) => d.string === 0).map((d) => d.fret)).toEqual([0]);
    for (const x of scalePositions(7, p("ionian"), banjo)) for (const v of x.box) expect(v[0]).toEqual([]);
  });

  test("neck dots: labels, roots, dimmed and ringed", () => {
    const [one] = scalePositions(9, p("blues"), STANDARD_TUNING);
    const dots = neckDots(9, p("blues"), STANDARD_TUNING, { labels: "degrees", shown: one.box });
    const at = (s: number, f: number) => dots.find((d) => d.string === s && d.fret === f)!;
    expect(at(0, 5)).toMatchObject({ label: "A", root: true, dimmed: false });
    expect(at(1, 6)).toMatchObject({ label: "b5", ringed: true, step: 5 });
    expect(at(0, 10).dimmed).toBe(true);
    expect(at(0, 17).dimmed).toBe(false);
    const notes = neckDots(9, p("blues"), STANDARD_TUNING, { labels: "notes", shown: null });
    expect(notes.find((d) => d.string === 1 && d.fret === 6)!.label).toBe("Eb");
  });

  test("Play Scale without a position: an octave up and back, the top note twice", () => {
    const notes = scaleAudition(9, p("minorPentatonic"), STANDARD_TUNING, null);
    expect(notes.map((n) => n.key)).toEqual([57, 60, 62, 64, 67, 69, 69, 67, 64, 62, 60, 57]);
    expect(notes[1].offsetMs).toBeCloseTo(60000 / 130);
    expect(notes.every((n) => n.velocity === 100)).toBe(true);
  });

  test("Play Scale at a position: fretted notes by pitch, repeats dropped, strings from the highest", () => {
    const [one] = scalePositions(9, p("minorPentatonic"), STANDARD_TUNING);
    const notes = scaleAudition(9, p("minorPentatonic"), STANDARD_TUNING, one.box[0]);
    const up = notes.slice(0, notes.length / 2);
    expect(up.map((n) => n.key)).toEqual([45, 48, 50, 52, 55, 57, 60, 62, 64, 67, 69, 72]);
    expect(up[0].string).toBe(6);
    // E at fret 9 of the G string and fret 5 of the B string: one note.
    expect(up.filter((n) => n.key === 64)).toHaveLength(1);
  });
});

describe("chords of a scale", () => {
  test("A Aeolian", () => {
    const chords = chordsOfScale(9, p("aeolian"))!;
    expect(chords.title).toBe("Chords");
    expect(chords.degrees.map((d) => d.chords[0].name)).toEqual(["Am", "Bdim", "C", "Dm", "Em", "F", "G"]);
    expect(chords.degrees.map((d) => d.numeral)).toEqual(["i", "ii°", "bIII", "iv", "v", "bVI", "bVII"]);
  });

  test("Blues is harmonised on its Aeolian reference", () => {
    expect(chordsOfScale(9, p("blues"))!.title).toBe("Chords of A Aeolian (Natural Minor)");
  });

  test("offered chords lie inside the scale, triad first", () => {
    const c = chordsOfScale(0, p("ionian"))!;
    const one = c.degrees[0].chords.map((x) => x.name);
    expect(one[0]).toBe("C");
    expect(one).toContain("Cmaj7");
    expect(one).not.toContain("C7");
    expect(c.degrees[4].chords.map((x) => x.name)).toContain("G7");
    // An eleventh chord's left-out third still names its kind.
    const melodic = chordsOfScale(9, p("melodicMinor"))!.degrees[0].chords.map((x) => x.name);
    expect(melodic).not.toContain("Amaj11");
    expect(melodic).toContain("Am(maj11)");
  });

  // A timeline block is labelled by the degree holding its kind on its root's pitch class, however spelled.
  test.each([
    ["C#:minor", "iii"],
    ["Db:minor", "iii"],
    ["E:seventh", "V"],
    ["B:minor7", "ii"],
    ["D:minor", null],
    ["C:major", null],
  ])("in A Ionian %s is %s", (id, numeral) => {
    expect(numeralInScale(chordsOfScale(9, p("ionian")), chordById(id)!)).toBe(numeral);
  });

  test("a scale outside major and minor has no chords of its own", () => {
    expect(chordsOfScale(0, p("wholeTone"))).toBeNull();
    expect(chordsOfScale(0, p("s:0-1-2-3-5-7-8-10"))).toBeNull();
  });

  test("a degree without a triad", () => {
    const c = chordsOfScale(0, p("harmonicMinor"))!;
    expect(c.degrees[2].numeral).toBe("bIII+");
    const altered = chordsOfScale(0, p("s:0-1-3-4-6-8-10"))!;
    expect(altered.degrees.every((d) => d.numeral.length > 0)).toBe(true);
  });
});
