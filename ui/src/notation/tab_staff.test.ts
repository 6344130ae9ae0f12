import { describe, expect, test } from "vitest";
import { beamGroups, defaultBeaming, split, tupletLabel } from "./beam_groups";
import type { DrawCommand } from "./draw_command";
import { TAB_METRICS as M } from "./layout_metrics";
import type { LaidOutLine } from "./layout_types";
import type { BeatModel, MasterBarModel, NotationModel, NoteModel } from "./model";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { collectTies, fretText, heldAt, mergeCuts } from "./tab_staff";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

function modelOf(tex: string, edit?: (model: NotationModel) => void): NotationModel {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return model;
}

const drawn = (model: NotationModel, width = 2000): LaidOutLine[] => layOutTrack(model, 0, width, measure);
const frets = (line: LaidOutLine) =>
  line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "text" }> => g.kind === "text" && g.part === "fret");
const arcs = (line: LaidOutLine) => line.glyphs.filter((g) => g.kind === "path" && g.fill && g.d.includes("Q"));

function note(edit: Partial<NoteModel>): NoteModel {
  return {
    string: 0, fret: 5, pitch: 45, spelling: null, drum: null, tieFrom: false, tieTo: false, bend: null, slideIn: null,
    slideOut: null, legato: null, legatoFrom: false, slideFrom: null, vibrato: null, trill: null, harmonic: null,
    dead: false, ghost: false, palmMute: false, letRing: false, staccato: false, accent: null, moved: null, ...edit,
  };
}

describe("fretText", () => {
  test.each([
    { name: "a plain fret", edit: {}, first: false, shows: { text: "5", suffix: "" } },
    { name: "a tie destination in the first column", edit: { tieFrom: true }, first: true, shows: { text: "(5)", suffix: "" } },
    { name: "a tie destination later in the bar", edit: { tieFrom: true }, first: false, shows: null },
    { name: "a later tie destination with vibrato", edit: { tieFrom: true, vibrato: "slight" }, first: false, shows: { text: "(5)", suffix: "" } },
    { name: "a later tie destination holding a bend", edit: { tieFrom: true, bend: { kind: "hold", points: [] } }, first: false, shows: null },
    { name: "a later tie destination with a hammer-on", edit: { tieFrom: true, legato: "hammer" }, first: false, shows: { text: "(5)", suffix: "" } },
    { name: "a dead note", edit: { dead: true }, first: false, shows: { text: "X", suffix: "" } },
    { name: "a ghost note", edit: { fret: 7, ghost: true }, first: false, shows: { text: "(7)", suffix: "" } },
    {
      name: "a natural harmonic", edit: { fret: 12, harmonic: { kind: "natural", value: 12, above: 0 } }, first: false,
      shows: { text: "<12>", suffix: "" },
    },
    {
      name: "an artificial harmonic", edit: { fret: 5, harmonic: { kind: "artificial", value: 12, above: 12 } }, first: false,
      shows: { text: "5", suffix: "<17>" },
    },
    ...(["tap", "pinch", "semi", "feedback"] as const).map((kind) => ({
      name: `a ${kind} harmonic shows its fret alone`, edit: { fret: 2, harmonic: { kind, value: 14.7, above: 0 } }, first: false,
      shows: { text: "2", suffix: "" },
    })),
    { name: "a trill", edit: { fret: 5, trill: 7 }, first: false, shows: { text: "5", suffix: "(7)" } },
    { name: "a tied trill has no suffix", edit: { fret: 5, trill: 7, tieFrom: true }, first: true, shows: { text: "(5)", suffix: "" } },
  ] as { name: string; edit: Partial<NoteModel>; first: boolean; shows: { text: string; suffix: string } | null }[])(
    "$name", ({ edit, first, shows }) => expect(fretText(note(edit), first)).toEqual(shows),
  );
});

describe("beam groups", () => {
  test.each([
    [4, true, [2, 2]], [5, true, [3, 2]], [7, true, [3, 2, 2]], [9, true, [3, 3, 3]], [10, true, [3, 3, 3, 1]],
    [10, false, [2, 2, 2, 2, 2]], [11, false, [3, 3, 3, 2]], [13, false, [3, 3, 3, 2, 2]], [1, false, [1]],
  ] as [number, boolean, number[]][])("split(%i, ten %s)", (n, ten, groups) => expect(split(n, ten)).toEqual(groups));

  test.each([
    { sig: [4, 4], unit: 8, groups: [2, 2, 2, 2] },
    { sig: [5, 4], unit: 8, groups: [6, 4] },
    { sig: [2, 2], unit: 8, groups: [4, 4] },
    { sig: [6, 8], unit: 8, groups: [3, 3] },
    { sig: [7, 16], unit: 16, groups: [3, 2, 2] },
    { sig: [9, 16], unit: 16, groups: [3, 3, 3] },
    { sig: [6, 16], unit: 8, groups: [3, 3] },
    { sig: [3, 1], unit: 8, groups: [8, 8, 4, 4] },
    { sig: [40, 4], unit: 8, groups: [2] },
  ])("the default rule of $sig", ({ sig, unit, groups }) => {
    expect(defaultBeaming(sig[0], sig[1])).toEqual({ unit, groups });
  });

  test.each([
    { name: "6/8 eighths in two threes", tex: String.raw`\ts (6 8) :8 3.3 3.3 3.3 3.3 3.3 3.3`, sizes: [3, 3] },
    { name: "4/4 eighths in pairs", tex: ":8 3.3 3.3 3.3 3.3 3.3 3.3 3.3 3.3", sizes: [2, 2, 2, 2] },
    { name: "2/2 eighths in fours", tex: String.raw`\ts (2 2) :8 3.3 3.3 3.3 3.3 3.3 3.3 3.3 3.3`, sizes: [4, 4] },
    { name: "a quarter stands alone", tex: ":8 3.3 3.3 3.3.4 3.3.8 3.3 3.3 3.3", sizes: [2, 1, 2, 2] },
    { name: "a rest breaks a group", tex: ":8 3.3 r 3.3 3.3 3.3 3.3 3.3 3.3", sizes: [1, 1, 2, 2, 2] },
  ])("$name", ({ tex, sizes }) => {
    const model = modelOf(tex);
    const beats = model.tracks[0].staves[0].bars[0].voices[0].beats;
    expect(beamGroups(beats, model.masterBars[0], false).map((g) => g.beats.length)).toEqual(sizes);
  });

  test("rests join a group of their span only with beams over rests, and never open one", () => {
    const model = modelOf(":8 r 3.3 3.3 r 3.3 3.3 3.3 3.3");
    const beats = model.tracks[0].staves[0].bars[0].voices[0].beats;
    expect(beamGroups(beats, model.masterBars[0], true).map((g) => g.beats.length)).toEqual([1, 1, 2, 2, 2]);
    expect(beamGroups(beats, model.masterBars[0], false).map((g) => g.beats.length)).toEqual([1, 1, 1, 1, 2, 2]);
  });

  test.each([
    [{ num: 3, den: 2 }, "3"], [{ num: 5, den: 4 }, "5"], [{ num: 5, den: 3 }, "5:3"], [{ num: 6, den: 4 }, "6"], [{ num: 7, den: 8 }, "7:8"],
  ])("tuplet %o is labelled %s", (tuplet, label) => expect(tupletLabel(tuplet)).toBe(label));

  test("tuplet beats group by label and a new tuplet starts a new group", () => {
    const master = modelOf("3.3").masterBars[0] as MasterBarModel;
    const beat = (start: number, num: number, den: number, starts: boolean): BeatModel => ({
      ...modelOf("3.3.8").tracks[0].staves[0].bars[0].voices[0].beats[0], start, tuplet: { num, den, starts },
    });
    const beats = [beat(0, 3, 2, true), beat(160, 3, 2, false), beat(320, 3, 2, false), beat(480, 3, 2, true), beat(640, 5, 3, false)];
    expect(beamGroups(beats, master, false).map((g) => [g.beats.length, g.tuplet])).toEqual([[3, "3"], [1, "3"], [1, "5:3"]]);
  });
});

describe("ties", () => {
  test("a tie over the bar line shows in the next bar's first column and later ties show nothing", () => {
    const model = modelOf("5.3.2 -.3.4 -.3.4 | -.3.2 -.3.2");
    const [line] = drawn(model);
    expect(frets(line).map((f) => f.text)).toEqual(["5", "(5)"]);
    const ties = collectTies(model.tracks[0]);
    expect(ties.map((t) => [t.from, t.to])).toEqual([
      [{ bar: 0, start: 0 }, { bar: 0, start: 1920 }], [{ bar: 0, start: 1920 }, { bar: 0, start: 2880 }],
      [{ bar: 0, start: 2880 }, { bar: 1, start: 0 }], [{ bar: 1, start: 0 }, { bar: 1, start: 1920 }],
    ]);
    expect(heldAt(ties, 1)).toEqual([]);
    expect(arcs(line)).toHaveLength(4);
  });

  test("a note held through a bar without a note at its start is drawn there in parentheses", () => {
    const model = modelOf("5.3.1 | r.2 -.3.2");
    const ties = collectTies(model.tracks[0]);
    // The rest's bar holds the tie's middle only when the tie skips its start.
    expect(heldAt(ties, 1)).toEqual([{ string: 3, fret: 5, moved: null }]);
    const texts = drawn(model)[0].glyphs.filter((g) => g.kind === "text" && g.text === "(5)");
    expect(texts.length).toBeGreaterThan(0);
  });
});

describe("drawing", () => {
  test("string lines never cross a fret text", () => {
    const [line] = drawn(modelOf("(5.1 7.2 12.3 5.4).4 10.1{h} 12.1.8 3.6{sl} 5.6 (0.1 0.2 0.3 0.4 0.5 0.6).2"));
    const lines = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.paint === "staff");
    for (const f of frets(line)) {
      const half = measure(f.text, { size: f.size }) / 2;
      const crossing = lines.filter((l) => l.y1 === f.y && l.x1 < f.x + half && l.x2 > f.x - half);
      expect(crossing, `${f.text} at ${f.x}`).toEqual([]);
    }
  });

  test("merged cuts join overlaps and keep gaps", () => {
    expect(mergeCuts([[10, 20], [0, 5], [15, 30], [30, 31], [40, 41]])).toEqual([[0, 5], [10, 31], [40, 41]]);
  });

  test("a whole note gets a circle and no stem; a half note a circle and a short stem from 18 below the staff", () => {
    const [line] = drawn(modelOf("3.3.1 | 3.3.2 3.3.2"));
    const H = 5 * M.stringGap;
    const ellipses = line.glyphs.filter((g) => g.kind === "ellipse" && g.width === 0.9);
    expect(ellipses).toHaveLength(3);
    const stems = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.paint === "text" && g.x1 === g.x2);
    const bar0 = line.bars[0];
    expect(stems.filter((s) => s.x1 > bar0.x && s.x1 < bar0.x + bar0.width)).toEqual([]);
    expect(stems.map((s) => [s.y1, s.y2])).toEqual([[H + 18, H + M.stemBelow], [H + 18, H + M.stemBelow]]);
  });

  test("a rest under another voice's note is drawn at the crowded height, else at the staff's middle", () => {
    const restY = (crowd: boolean) => {
      const model = modelOf("r.2 3.3.2", (m) => {
        const bar = m.tracks[0].staves[0].bars[0];
        const [rest, half] = bar.voices[0].beats;
        if (crowd) bar.voices.push({ index: 1, beats: [{ ...half, start: 0, tick: rest.tick, duration: 1, length: 3840 }] });
      });
      const rests = drawn(model)[0].glyphs.filter((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music" && g.name === "restHalf");
      expect(rests).toHaveLength(1);
      return rests[0].y;
    };
    expect(restY(true) - restY(false)).toBeCloseTo(5 * M.stringGap / 2 + 0.55 * M.stemBelow, 9);
  });

  test("two chords joined by hammer-ons on four strings draw two arcs with four labels", () => {
    const [line] = drawn(modelOf("(5.1{h} 5.2{h} 5.3{h} 5.4{h}).4 (7.1 7.2 7.3 7.4).4"));
    expect(arcs(line)).toHaveLength(2);
    expect(line.rows.filter((r) => r.kind === "legato")).toHaveLength(4);
  });

  test.each([
    { name: "in one bar, stems reaching the frets: below the numbers, fret centre to fret centre", tex: "5.5{h} 7.5 r r", stems: true, below: true },
    { name: "in one bar without stems to the frets: between the numbers on the string", tex: "5.5{h} 7.5 r r", stems: false, below: false },
    { name: "across a bar line: between the numbers on the string", tex: "r r r 5.5{h} | 7.5 r r r", stems: true, below: false },
  ])("a hammer-on on a lower string is drawn as its ties are: $name", ({ tex, stems, below }) => {
    const model = modelOf(tex, (m) => (m.style.stemsToFrets = stems));
    const [line] = drawn(model);
    const found = arcs(line);
    expect(found).toHaveLength(1);
    const d = found[0].kind === "path" ? found[0].d : "";
    const [, x1, y1] = d.match(/^M([\d.]+) ([\d.]+)/)!.map(Number);
    const first = frets(line)[0];
    expect(y1).toBeCloseTo(4 * M.stringGap + (below ? M.stemGap : 0), 9);
    const half = measure(first.text, { size: first.size }) / 2;
    expect(x1).toBeCloseTo(below ? first.x : first.x + half + M.arcGap, 1);
  });

  test("eighths are beamed, a lone eighth gets a flag, and a tuplet's label is drawn", () => {
    const [line] = drawn(modelOf(":8 3.3 3.3 3.3.4 3.3.8 r.8 3.3.8{tu 3} 3.3{tu 3} 3.3{tu 3}"));
    const music = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music");
    expect(music.filter((g) => g.name === "flag8thDown")).toHaveLength(1);
    const beams = line.glyphs.filter((g) => g.kind === "rect" && g.h === M.beamThickness);
    expect(beams).toHaveLength(3);
    expect(line.glyphs.filter((g) => g.kind === "text" && g.part === undefined && g.text === "3")).toHaveLength(1);
  });

  test("slides draw a line to the next note and one label", () => {
    const [line] = drawn(modelOf("5.3{sl} 7.3 7.3{ss} 5.3"));
    const strokes = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.paint === "text" && g.x1 !== g.x2);
    const y = 2 * M.stringGap;
    expect(strokes.map((s) => [s.y1 - y, s.y2 - y])).toEqual([[3, -3], [-3, 3]]);
    expect(line.rows.filter((r) => r.kind === "slide")).toHaveLength(2);
  });
});
