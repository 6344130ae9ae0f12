import { describe, expect, test } from "vitest";
import type { DrawCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import type { BarModel, NotationModel, NoteModel, SpellingName } from "./model";
import { barAccidentals, barLayout, headGlyph, headerWidth, spell, staffKey, staffPosition, type SpelledPitch } from "./notation_staff";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;
const NOTES = [{ kind: "standard" as const, staff: 0 }];

function modelOf(tex: string, edit?: (model: NotationModel) => void): NotationModel {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return model;
}

/** A model whose first bar's beats carry the given pitches, chord by chord. */
function pitched(tex: string, chords: number[][], edit?: (model: NotationModel) => void): NotationModel {
  return modelOf(tex, (m) => {
    const beats = m.tracks[0].staves[0].bars[0].voices[0].beats.filter((b) => !b.rest);
    chords.forEach((pitches, i) => {
      const template = beats[i].notes[0];
      beats[i].notes = pitches.map((pitch, k) => ({ ...template, pitch, string: k }));
    });
    edit?.(m);
  });
}

const music = (line: LaidOutLine, name: string) =>
  line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music" && g.name === name);

describe("spelling", () => {
  test.each([
    { pitch: 66, key: 1, spelling: null, want: { step: 3, octave: 4, alter: 1 } },
    { pitch: 66, key: -1, spelling: null, want: { step: 4, octave: 4, alter: -1 } },
    { pitch: 70, key: 0, spelling: null, want: { step: 5, octave: 4, alter: 1 } },
    { pitch: 70, key: -1, spelling: null, want: { step: 6, octave: 4, alter: -1 } },
    { pitch: 61, key: 0, spelling: "flat", want: { step: 1, octave: 4, alter: -1 } },
    { pitch: 62, key: 0, spelling: "doubleSharp", want: { step: 0, octave: 4, alter: 2 } },
    { pitch: 61, key: 0, spelling: "natural", want: { step: 0, octave: 4, alter: 1 } },
    { pitch: 59, key: -7, spelling: null, want: { step: 0, octave: 4, alter: -1 } },
    { pitch: 60, key: 0, spelling: null, want: { step: 0, octave: 4, alter: 0 } },
  ] as { pitch: number; key: number; spelling: SpellingName | null; want: SpelledPitch }[])(
    "$pitch in key $key ($spelling)", ({ pitch, key, spelling, want }) => expect(spell(pitch, key, spelling)).toEqual(want),
  );

  test.each([
    [6, 0, false, -6], [7, 0, false, -5], [-7, 0, false, 5], [0, 2, false, 2], [-6, 0, false, -6], [5, 0, false, 5], [3, 0, true, 0],
  ])("key %i transposed by %i (percussion %s) is %i", (key, t, drums, want) => expect(staffKey(key, t, drums)).toBe(want));

  test.each([
    { name: "F5 on the treble top line", pitch: 77, clef: "G2", octave: 0, position: 0 },
    { name: "A3 on the bass top line", pitch: 57, clef: "F4", octave: 0, position: 0 },
    { name: "E2 under the 8vb treble clef", pitch: 40, clef: "G2", octave: -1, position: 15 },
    { name: "middle C in the alto clef", pitch: 60, clef: "C3", octave: 0, position: 4 },
  ] as const)("$name", ({ pitch, clef, octave, position }) => expect(staffPosition(spell(pitch, 0, null), clef, octave)).toBe(position));
});

describe("accidentals in a bar", () => {
  function shown(pitches: number[], key: number, edit?: (notes: NoteModel[]) => void, lineStart = false): (number | null)[] {
    const model = pitched(":4 1.1 1.1 1.1 1.1", pitches.map((p) => [p]));
    const bar: BarModel = model.tracks[0].staves[0].bars[0];
    const notes = bar.voices[0].beats.flatMap((b) => b.notes);
    edit?.(notes);
    const spelled = new Map(notes.map((n) => [n, spell(n.pitch, key, n.spelling)]));
    const result = barAccidentals(bar, key, lineStart, spelled);
    return notes.map((n) => result.get(n) ?? null);
  }

  test.each([
    { name: "F natural after F sharp in G", pitches: [66, 65, 78, 66], key: 1, want: [null, 0, null, 1] },
    { name: "a sharp once per step and octave", pitches: [61, 61, 73, 60], key: 0, want: [1, null, 1, 0] },
    { name: "flats in F", pitches: [70, 71, 70, 69], key: -1, want: [null, 0, -1, null] },
  ])("$name", ({ pitches, key, want }) => expect(shown(pitches, key)).toEqual(want));

  test("a tied note opening a bar repeats its accidental only at a line start", () => {
    const tie = (notes: NoteModel[]) => (notes[0].tieFrom = true);
    expect(shown([61, 62, 62, 62], 0, tie)).toEqual([null, null, null, null]);
    expect(shown([61, 62, 62, 62], 0, tie, true)).toEqual([1, null, null, null]);
  });

  test("a spelling of none shows nothing", () => {
    expect(shown([61, 62, 62, 62], 0, (notes) => (notes[0].spelling = "none"))).toEqual([null, null, null, null]);
  });
});

describe("chords, stems and beams", () => {
  test("a second in a chord moves one head to the other side of the stem", () => {
    const model = pitched(":1 1.1", [[72, 74, 76]]);
    const layout = barLayout(model, model.tracks[0], NOTES[0], 0, true)!;
    const chord = [...layout.chords.values()][0];
    expect(chord.up).toBe(false);
    const moved = chord.heads.filter((h) => h.dx !== 0).map((h) => h.note.pitch);
    expect(moved).toEqual([74]);
    expect(chord.heads.find((h) => h.dx !== 0)!.dx).toBeLessThan(0);
  });

  test("bar layouts are kept per bar record and variant", () => {
    const model = pitched(":4 1.1 1.1 1.1 1.1", [[60], [62], [64], [65]]);
    const track = model.tracks[0];
    expect(barLayout(model, track, NOTES[0], 0, true)).toBe(barLayout(model, track, NOTES[0], 0, false));
    track.staves[0].bars[0].voices[0].beats[0].notes[0].tieFrom = true;
    const fresh = toNotationModel(scoreFromTex("1.1"), new Map(), []);
    expect(barLayout(fresh, fresh.tracks[0], NOTES[0], 0, true)).not.toBe(barLayout(model, track, NOTES[0], 0, true));
  });

  test("eighths from C4 to C6 get a beam sloped one space and stems of 2.5 spaces at least", () => {
    const [line] = layOutTrack(pitched(":8 1.1 1.1 r.2 r.4", [[60], [84]]), 0, 2000, measure, NOTES);
    const beams = line.glyphs.filter((g) => g.kind === "path" && g.fill === true && g.d.includes("L"));
    expect(beams).toHaveLength(1);
    const heads = music(line, "noteheadBlack");
    const stems = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.paint === "text" && g.x1 === g.x2 && g.width === 1);
    expect(stems).toHaveLength(2);
    expect(Math.abs(stems[0].y2 - stems[1].y2)).toBeCloseTo(8, 9);
    heads.forEach((head, i) => expect(Math.abs(head.y - stems[i].y2)).toBeGreaterThanOrEqual(2.5 * 8 - 1e-9));
  });

  test.each([
    { name: "flat eighths from C4 to C6", tex: ":8 1.1 1.1 r.4 r.2", pitches: [[60], [84]], least: 2.5 },
    { name: "a flat dotted sixteenth and thirty-second", tex: ":16 1.1{d} :32 1.1 :8 r :4 r r r", pitches: [[60], [84]], least: 2.5 + 2 * 0.75 },
    { name: "a drum pair of a crash over the kick and a hi-hat", tex: ":16 1.1{d} :32 1.1 :8 r :4 r r r", pitches: [[62, 79], [79]], least: 2.5 + 2 * 0.75 },
  ])("a beam pushed outward for $name stops at the shortest stem's least length", ({ tex, pitches, least }) => {
    const [line] = layOutTrack(pitched(tex, pitches, (m) => (m.style.flatBeams = true)), 0, 2000, measure, NOTES);
    const stems = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.paint === "text" && g.x1 === g.x2 && g.width === 1);
    expect(stems).toHaveLength(2);
    const heads = music(line, "noteheadBlack");
    const up = stems[0].y2 < stems[0].y1;
    const length = stems.map((stem) => {
      const own = heads.filter((h) => Math.abs(h.x - stem.x1) < 12).map((h) => h.y);
      return Math.abs((up ? Math.min(...own) : Math.max(...own)) - stem.y2);
    });
    expect(stems[0].y2).toBeCloseTo(stems[1].y2, 9);
    expect(Math.min(...length)).toBeCloseTo(least * 8, 6);
  });

  test.each([
    { view: "tablature", views: undefined },
    { view: "notation", views: NOTES },
  ])("on $view a triplet of three sixteenths then a lone dotted-eighth triplet shows two 3s, with one bracket", ({ views }) => {
    const tex = ":8 1.1 1.1 1.1 1.1 1.1 1.1 :16 1.1{tu 3} 1.1{tu 3} 1.1{tu 3} :8 1.1{tu 3 d}";
    const model = modelOf(tex);
    const beats = model.tracks[0].staves[0].bars[0].voices[0].beats;
    expect(beats.map((b) => [b.duration, b.dots, b.tuplet?.starts ?? null]).slice(6)).toEqual([[16, 0, true], [16, 0, false], [16, 0, false], [8, 1, true]]);
    const [line] = layOutTrack(model, 0, 3000, measure, views);
    expect(line.glyphs.filter((g) => g.kind === "text" && g.text === "3")).toHaveLength(2);
    const brackets = line.glyphs.filter((g) => g.kind === "path" && !g.fill && /^M[\d.]+ [-\d.]+L[\d.]+ [-\d.]+L[\d.]+ [-\d.]+$/.test(g.d));
    expect(brackets).toHaveLength(2);
  });

  test("in a triplet of eighth, eighth rest, eighth both eighths get flags unless beams go over rests", () => {
    const tex = ":8 1.1{tu 3} r{tu 3} 1.1{tu 3} r.4 r.2";
    for (const over of [false, true]) {
      const [line] = layOutTrack(pitched(tex, [[64], [64]], (m) => (m.style.beamsOverRests = over)), 0, 2000, measure, NOTES);
      const flags = line.glyphs.filter((g) => g.kind === "music" && g.name.startsWith("flag8th"));
      expect(flags, `over rests ${over}`).toHaveLength(over ? 0 : 2);
    }
  });

  test("with two voices the first stems up and its rest rises above the second's notes", () => {
    const model = pitched(":2 r 1.1", [[64]], (m) => {
      const bar = m.tracks[0].staves[0].bars[0];
      const [rest, note] = bar.voices[0].beats;
      bar.voices.push({ index: 1, beats: [{ ...note, start: 0, tick: rest.tick, duration: 1, length: 3840, notes: [{ ...note.notes[0], pitch: 72 }] }] });
    });
    const layout = barLayout(model, model.tracks[0], NOTES[0], 0, true)!;
    const chords = [...layout.chords.values()];
    expect(chords.map((c) => [c.voice, c.up])).toEqual([[0, true], [1, false]]);
    const rest = [...layout.rests.values()][0];
    // C5 sits at position 3; the half rest's bottom is 1 position above it at least.
    expect(rest.position).toBeLessThanOrEqual(2);
  });
});

describe("heads and headers", () => {
  const drum = (black: string | null) => ({ line: 3, heads: { black, half: null, whole: null }, technique: null });
  test.each([
    { name: "a quarter", note: {}, value: 4, drums: false, glyph: "noteheadBlack" },
    { name: "a double whole", note: {}, value: 0.5, drums: false, glyph: "noteheadDoubleWhole" },
    { name: "a dead half", note: { dead: true }, value: 2, drums: false, glyph: "noteheadXHalf" },
    { name: "a natural harmonic whole", note: { harmonic: { kind: "natural", value: 12, above: 0 } }, value: 1, drums: false, glyph: "noteheadDiamondWhole" },
    { name: "a drum head", note: { drum: drum("noteheadXBlack") }, value: 8, drums: true, glyph: "noteheadXBlack" },
    { name: "no drum head for a missing class", note: { drum: drum("noteheadXBlack") }, value: 2, drums: true, glyph: null },
    { name: "no drum head without an articulation", note: { drum: null }, value: 4, drums: true, glyph: null },
  ] as { name: string; note: Partial<NoteModel>; value: number; drums: boolean; glyph: string | null }[])("$name", ({ note, value, drums, glyph }) => {
    const base = modelOf("1.1").tracks[0].staves[0].bars[0].voices[0].beats[0].notes[0];
    expect(headGlyph({ ...base, ...note }, value, drums)).toBe(glyph);
  });

  test.each([
    { name: "three sharps to none shows three naturals", keys: [3, 0], naturals: 3, sharps: 0, flats: 0 },
    { name: "three sharps to one shows the one sharp", keys: [3, 1], naturals: 0, sharps: 1, flats: 0 },
    { name: "six sharps are drawn as six flats", keys: [0, 6], naturals: 0, sharps: 0, flats: 6 },
    { name: "seven sharps are drawn as five flats", keys: [0, 7], naturals: 0, sharps: 0, flats: 5 },
  ])("$name", ({ keys, naturals, sharps, flats }) => {
    const model = modelOf("1.1.1 | 1.1.1", (m) => m.tracks[0].staves[0].bars.forEach((bar, i) => (bar.key = keys[i])));
    const [line] = layOutTrack(model, 0, 5000, measure, NOTES);
    const second = line.bars[1].x;
    const head = Math.min(...music(line, "noteheadWhole").filter((g) => g.x > second).map((g) => g.x));
    const inBar = (name: string) => music(line, name).filter((g) => g.x > second && g.x < head - 12).length;
    expect([inBar("accidentalNatural"), inBar("accidentalSharp"), inBar("accidentalFlat")]).toEqual([naturals, sharps, flats]);
    expect(headerWidth(model.tracks[0], NOTES[0], 1, false, true)).toBeGreaterThan(0);
  });

  test.each([
    { name: "a guitar staff, written an octave above its sound", clef: "G2", octave: 0, transposition: 12, glyph: "gClef8vb" },
    { name: "an untransposed treble staff", clef: "G2", octave: 0, transposition: 0, glyph: "gClef" },
    { name: "a treble staff with its own 8va clef", clef: "G2", octave: 1, transposition: 0, glyph: "gClef8va" },
    { name: "a bass staff written an octave up", clef: "F4", octave: 0, transposition: 12, glyph: "fClef" },
  ] as const)("the clef of $name is $glyph", ({ clef, octave, transposition, glyph }) => {
    const model = modelOf("1.1.1", (m) => {
      const staff = m.tracks[0].staves[0];
      staff.transposition = transposition;
      staff.bars[0].clef = clef;
      staff.bars[0].clefOctave = octave;
    });
    const [line] = layOutTrack(model, 0, 3000, measure, NOTES);
    const clefs = line.glyphs.filter((g) => g.kind === "music" && /Clef/.test(g.name)).map((g) => g.kind === "music" && g.name);
    expect(clefs).toEqual([glyph]);
  });

  test("the header is empty inside a line when nothing changes, and holds the clef at a line start", () => {
    const model = modelOf("1.1.1 | 1.1.1");
    expect(headerWidth(model.tracks[0], NOTES[0], 1, false, true)).toBe(0);
    expect(headerWidth(model.tracks[0], NOTES[0], 1, true, true)).toBeGreaterThan(0);
    expect(headerWidth(model.tracks[0], NOTES[0], 1, true, false)).toBe(0);
  });
});

describe("header reach", () => {
  test("a key of five sharps: the line's top leaves room for the highest sharp's ink", () => {
    const model = modelOf("1.1.1", (m) => (m.tracks[0].staves[0].bars[0].key = 5));
    const [line] = layOutTrack(model, 0, 2000, measure, NOTES);
    const sharps = music(line, "accidentalSharp");
    expect(sharps.length).toBe(5);
    const inkTop = Math.min(...sharps.map((g) => g.y - 1.4 * (g.size / 4)));
    expect(inkTop + line.staffTop).toBeGreaterThanOrEqual(0);
  });
});
