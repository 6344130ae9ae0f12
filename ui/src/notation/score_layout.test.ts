import { describe, expect, test } from "vitest";
import { furnitureAt } from "./bar_plans";
import type { DrawCommand } from "./draw_command";
import { frameDrawerFor } from "./frame_drawer";
import { glyphAdvance } from "./glyphs";
import { stackLanes } from "./lanes";
import type { BarPlan, DrawerFactory, LaidOutLine, Mark } from "./layout_types";
import type { NotationModel } from "./model";
import { toNotationModel } from "./notation_model";
import { lineBreaker } from "./line_breaking";
import { barPlansOf, layOutTrack, trackLayout } from "./score_layout";
import { staffViewsFor, type StaffView } from "./staff_views";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

/** A model with the stylesheet defaults (multi-rests on) unless told otherwise. */
function modelOf(tex: string, edit?: (model: NotationModel) => void): NotationModel {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return model;
}

const TAB = [{ kind: "tab" as const, staff: 0 }];
const plansOf = (model: NotationModel) => barPlansOf(model, model.tracks[0], TAB, [frameDrawerFor(model, model.tracks[0], TAB[0], measure)]);
const lineWidths = (lines: LaidOutLine[]) => lines.map((l) => l.width);
/** Twenty-four bars of eighths. */
const long = () => Array.from({ length: 24 }, (_, i) => `${i % 5}.3.8 `.repeat(8)).join("| ");

function expectOrderedBars(lines: LaidOutLine[], count: number): void {
  const bars = lines.flatMap((l) => l.bars);
  const covered = bars.flatMap((b) => Array.from({ length: b.last - b.index + 1 }, (_, i) => b.index + i));
  expect(covered).toEqual(Array.from({ length: count }, (_, i) => i));
  for (const line of lines) {
    line.bars.forEach((bar, i) => {
      if (i > 0) expect(bar.x).toBeCloseTo(line.bars[i - 1].x + line.bars[i - 1].width, 9);
    });
  }
}

test.each([
  { name: "a stringed track shows tablature", notation: "tab", edit: {}, views: [{ kind: "tab", staff: 0 }] },
  { name: "the notes setting shows notation", notation: "notes", edit: {}, views: [{ kind: "standard", staff: 0 }] },
  { name: "a track without strings shows notation", notation: "tab", edit: { strings: [] }, views: [{ kind: "standard", staff: 0 }] },
  { name: "a percussion track shows its drum staff", notation: "tab", edit: { percussion: true }, views: [{ kind: "percussion", staff: 0 }] },
  {
    name: "two staves show both as notation", notation: "tab", edit: { staves: [{}, {}] },
    views: [{ kind: "standard", staff: 0 }, { kind: "standard", staff: 1 }],
  },
] as const)("staffViewsFor: $name", ({ notation, edit, views }) => {
  const track = { ...modelOf("3.3").tracks[0], ...edit } as NotationModel["tracks"][number];
  expect(staffViewsFor(notation, track)).toEqual(views);
});

describe("furniture", () => {
  test("widths of repeat signs, end lines and time signatures", () => {
    const model = modelOf(String.raw`3.3.1 | \ro 3.3.1 | \rc 2 3.3.1 | \ts (12 8) 3.3.1 | \section "B" 3.3.1 | 3.3.1`);
    const furniture = model.masterBars.map((_, i) => furnitureAt(model.masterBars, i, 30));
    expect(furniture.map((f) => [f.end, f.tail])).toEqual([
      ["single", 0], ["single", 0], ["repeat", 13.2], ["double", 4], ["single", 0], ["final", 6],
    ]);
    expect(furniture.map((f) => f.repeat)).toEqual([0, 16.2, 0, 0, 0, 0]);
    const four = glyphAdvance("timeSig4", 30);
    const twelve = glyphAdvance("timeSig1", 30) + glyphAdvance("timeSig2", 30);
    expect(furniture.map((f) => f.time)).toEqual([8 + four, 0, 0, 8 + twelve, 0, 0]);
    expect(furniture[1].lead).toBeCloseTo(16.2, 10);
  });

  test("digits and repeat dots where the bar line drawing puts them", () => {
    const lines = layOutTrack(modelOf(String.raw`\ro 3.3.1 | \rc 2 3.3.1`), 0, 2000, measure, TAB, frameDrawerFor);
    const [line] = lines;
    const first = line.bars[0];
    const ellipses = line.glyphs.filter((g) => g.kind === "ellipse");
    expect(ellipses.map((e) => [e.cx, e.cy])).toEqual([
      [first.x + 11.6, 18], [first.x + 11.6, 42],
      [line.bars[1].x + line.bars[1].width - 11.6, 18], [line.bars[1].x + line.bars[1].width - 11.6, 42],
    ]);
    const digits = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "music" }> => g.kind === "music");
    expect(digits.map((d) => [d.name, d.x, d.y, d.size])).toEqual([
      ["timeSig4", 16.2 + 4, 30 - 7.5, 30], ["timeSig4", 16.2 + 4, 30 + 7.5, 30],
    ]);
    // A line that opens with a repeat has no plain opening line.
    expect(line.glyphs.some((g) => g.kind === "line" && g.x1 === 0.5 && g.paint === "barLine")).toBe(false);
  });
});

describe("column spacing", () => {
  test.each([
    { name: "quarters in one voice are one unit each", tex: "3.3.4 3.3 3.3 3.3", natural: [34, 34, 34, 34] },
    {
      name: "a half beside sixteenths", tex: "3.3.2 3.3.16 3.3 3.3 3.3 3.3 3.3 3.3 3.3",
      natural: [34 * 0.25 ** 0.1 * 8 ** 0.5, ...Array(8).fill(34 * 0.25 ** 0.1)],
    },
    {
      name: "two voices space linearly", tex: String.raw`\voice 3.3.2 3.3.2 \voice 5.1.4 5.1 5.1 5.1`,
      natural: [34, 34, 34, 34],
    },
    {
      name: "two halves over a whole: the shortest is the half", tex: String.raw`\voice 3.3.2 3.3.2 \voice 5.1.1`,
      natural: [34 * 2 ** 0.1, 34 * 2 ** 0.1],
    },
  ])("$name", ({ tex, natural }) => {
    const [plan] = plansOf(modelOf(tex));
    plan.natural.forEach((n, k) => expect(n).toBeCloseTo(natural[k], 9));
  });

  test("grace clusters go right to left before their column", () => {
    const model = modelOf(String.raw`3.3{gr} 5.2{gr} 7.3{gr} 5.3.4 3.3 3.3 3.3`);
    const drawer: DrawerFactory = (m, t, v, me) => ({
      ...frameDrawerFor(m, t, v, me),
      measureColumns: (_bar, columns) =>
        columns.map((c) => ({ left: 5, right: 5, graces: c.graces.map((_, g) => [10, 14, 6][g]), least: 0 })),
    });
    const plans = barPlansOf(model, model.tracks[0], TAB, [drawer(model, model.tracks[0], TAB[0], measure)]);
    const column = plans[0].columns[0];
    expect(column.graces.map((g) => g.beat.notes[0].fret)).toEqual([3, 5, 7]);
    // 3 and 5 share a cluster (strings 3 and 2, 14 wide); 7 uses string 3 again and starts the next one.
    expect(column.graceX).toEqual([-(5 + 6 + 7), -(5 + 6 + 7), -(5 + 3)]);
    expect(column.left).toBe(5 + 6 + 14);
  });
});

describe("multi-bar rests", () => {
  const rests = (middle: string) => String.raw`3.3.1 | r.1 | ${middle} r.1 | r.1 | 3.3.1`;

  test.each([
    { name: "three whole rests join", tex: rests(""), style: true, plans: [[0, undefined], [1, 3], [4, undefined]] },
    { name: "a tempo in the middle bar splits the group", tex: rests(String.raw`\tempo 90`), style: true, plans: [[0, undefined], [1, undefined], [2, 2], [4, undefined]] },
    { name: "a section in the middle bar splits the group", tex: rests(String.raw`\section "B"`), style: true, plans: [[0, undefined], [1, undefined], [2, 2], [4, undefined]] },
    { name: "without multi-rests nothing joins", tex: rests(""), style: false, plans: [[0, undefined], [1, undefined], [2, undefined], [3, undefined], [4, undefined]] },
  ])("$name", ({ tex, style, plans }) => {
    const model = modelOf(tex, (m) => (m.style.multirests = style));
    expect(plansOf(model).map((p) => [p.index, p.rest])).toEqual(plans);
  });

  test("a joined rest is one placed bar numbered by its first bar", () => {
    const [line] = layOutTrack(modelOf(rests("")), 0, 3000, measure);
    expect(line.bars.map((b) => [b.index, b.last])).toEqual([[0, 0], [1, 3], [4, 4]]);
    const numbers = line.glyphs.filter((g) => g.kind === "text" && g.part === "barNumber");
    expect(numbers.map((g) => g.kind === "text" && g.text)).toEqual(["1", "2", "5"]);
    expect(line.rows.filter((r) => r.kind === "multirest")).toHaveLength(1);
    expect(line.beats.map((b) => b.bar)).toEqual([0, 4]);
  });
});

describe("line breaking and justification", () => {
  /** Plans whose natural width is `width` (barStart 10 included) wherever they stand. */
  const plans = (...widths: number[]) => widths.map((width, index) => ({
    ...plansOf(modelOf("3.3.1"))[0], index, lead: 0, startLead: 0, tail: 0, natural: [width - 10], least: [0],
  }));

  const startsOf = (all: BarPlan[], width: number) => {
    const breaker = lineBreaker((i) => all[i], width);
    breaker.fix(Infinity);
    return breaker.lines.map(([first]) => first);
  };

  test.each([
    { name: "equal costs keep the latest start", widths: [100, 100, 100], width: 250, starts: [0, 2] },
    { name: "a lone plan may overflow, several may not", widths: [300, 50, 50], width: 250, starts: [0, 1] },
    { name: "the cheapest split over the whole piece", widths: [100, 60, 60, 100], width: 230, starts: [0, 2] },
    { name: "everything on one line when it fits", widths: [50, 50, 50], width: 150, starts: [0] },
  ])("$name", ({ widths, width, starts }) => {
    expect(startsOf(plans(...widths), width)).toEqual(starts);
  });

  /** The cheapest breaks found with every plan known: the line starts read back from the last plan. */
  function wholePieceStarts(widths: number[], width: number): number[] {
    const cost = [0, ...widths.map(() => Infinity)];
    const from = cost.map(() => 0);
    for (let j = 1; j <= widths.length; j++) {
      for (let s = j - 1, used = 0; s >= 0; s--) {
        used += widths[s];
        if (used > width && j - s > 1) break;
        const total = cost[s] + Math.max(0, width - used) ** 2 + width * width;
        if (total < cost[j]) [cost[j], from[j]] = [total, s];
      }
    }
    const starts: number[] = [];
    for (let j = widths.length; j > 0; j = from[j]) starts.unshift(from[j]);
    return starts;
  }

  test("lines fixed while plans are read are those of the whole piece", () => {
    let seed = 7;
    const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    for (let piece = 0; piece < 40; piece++) {
      const widths = Array.from({ length: 120 }, () => Math.round(40 + next() * (piece % 4 === 0 ? 400 : 160)));
      const all = plans(...widths);
      for (const width of [150, 260, 333, 500, 777, 1200]) {
        const wanted = wholePieceStarts(widths, width);
        const breaker = lineBreaker((i) => all[i], width);
        expect(breaker.fix(0)).toBe(true);
        expect(breaker.lines[0]).toEqual([0, wanted[1] ?? widths.length]);
        // Fixing the rest at once or line by line gives the same lines.
        if (piece % 2) breaker.fix(Infinity);
        for (let l = 1; breaker.fix(l); l++) expect(breaker.lines[l][0]).toBe(wanted[l]);
        expect(breaker.complete).toBe(true);
        expect(breaker.lines.map(([first]) => first)).toEqual(wanted);
        expect(breaker.lines.at(-1)![1]).toBe(widths.length);
      }
    }
  });

  test.each([300, 500, 800, 1400])("lines fill %i units but the last, bars in order", (width) => {
    const lines = layOutTrack(modelOf(long()), 0, width, measure);
    expectOrderedBars(lines, 24);
    lines.slice(0, -1).forEach((line) => expect(Math.abs(line.width - width)).toBeLessThanOrEqual(0.5));
    expect(lines[lines.length - 1].width).toBeLessThanOrEqual(width + 0.5);
    lines.forEach((line, i) => expect(line.top).toBe(i === 0 ? 0 : lines[i - 1].top + lines[i - 1].height));
  });

  test("a one-line piece keeps its spacing below 90 % of the width and fills it from there", () => {
    const model = modelOf("3.3.4 3.3 3.3 3.3 | 3.3.4 3.3 3.3 3.3");
    const [natural] = layOutTrack(model, 0, 100_000, measure);
    const below = natural.width / 0.9 + 1;
    const reaching = natural.width / 0.9 - 1;
    expect(lineWidths(layOutTrack(model, 0, below, measure))).toEqual([natural.width]);
    expect(layOutTrack(model, 0, reaching, measure)[0].width).toBeCloseTo(reaching, 9);
  });

  test("a short last line keeps the stretch of the line before", () => {
    const model = modelOf(`${"3.3.16 ".repeat(32)}| 3.3.1`);
    const plans = plansOf(model);
    const columns = (k: number) => plans[k].natural.reduce((a, b) => a + b, 0);
    const fixed = (k: number) => plans[k].startLead + 10 + plans[k].columns[0].left + plans[k].tail;
    const width = (fixed(0) + columns(0)) / 0.97;
    const lines = layOutTrack(model, 0, width, measure, TAB, frameDrawerFor);
    expect(lines.map((l) => l.bars.map((b) => b.index))).toEqual([[0], [1]]);
    const stretch = (k: number) => (lines[k].bars[0].width - fixed(k)) / columns(k);
    expect(lines[0].width).toBeCloseTo(width, 9);
    expect(stretch(0)).toBeGreaterThan(1.01);
    expect(stretch(1)).toBeCloseTo(stretch(0), 9);
  });

  test("a lone bar wider than the line is squeezed toward its least widths, and overflows when even those do not fit", () => {
    const dense = modelOf(`${"3.3.32 ".repeat(32)}| 3.3.1`);
    const wide = plansOf(dense)[0];
    const least = wide.columns.reduce((sum, _, k) => sum + wide.least[k], 0);
    const fixed = wide.startLead + 10 + wide.columns[0].left + wide.tail;
    const natural = fixed + wide.natural.reduce((a, b) => a + b, 0);
    const room = (fixed + least + natural) / 2;
    const squeezed = layOutTrack(dense, 0, room, measure, TAB, frameDrawerFor);
    expect(squeezed[0].bars).toHaveLength(1);
    expect(squeezed[0].width).toBeCloseTo(room, 9);
    const tooNarrow = layOutTrack(dense, 0, fixed + least - 50, measure, TAB, frameDrawerFor);
    expect(tooNarrow[0].width).toBeCloseTo(fixed + least, 9);
    expectOrderedBars(tooNarrow, 2);
  });
});

describe("lines laid out on demand", () => {
  const piano = String.raw`\track "Piano" \staff {score} ${Array(8).fill("C4.4 C4 C4 C4").join(" | ")} \staff {score} ${Array(8).fill("C3.1").join(" | ")}`;
  const furnished = String.raw`\ro 3.3.4 3.3 5.3 3.3 | \rc 2 3.3.8 `.repeat(1) + "| r.1 | r.1 | r.1 | " + String.raw`\ts (3 4) 3.3.4 3.3 3.3 | `.repeat(6) + "5.3.2 5.3";
  const kinds = [":8 3.3 5.3 7.3 5.3 3.3 5.3 7.3 5.3", ":4 (3.3 5.2) (5.3 7.2) :8 7.1 5.1 :4 5.2", ":16 " + "5.2 7.2 8.2 7.2 ".repeat(3) + ":4 7.1", ":2 (3.4 5.3) :4 r 3.6"];
  const varied = Array.from({ length: 64 }, (_, i) => kinds[i % 4]).join(" | ");
  type Ask = ["upTo" | "barsOf" | "lineOfBar", number];
  test.each<{ name: string; tex: string; width: number; views: StaffView[]; asks: Ask[] }>([
    { name: "repeats, joined rests and a signature change, a far bar first", tex: furnished, width: 420, views: TAB, asks: [["lineOfBar", 9], ["upTo", 1], ["barsOf", 3], ["upTo", 99]] },
    { name: "a long piece, the first line and then the rest", tex: long(), width: 300, views: TAB, asks: [["upTo", 0], ["lineOfBar", 20], ["upTo", 99]] },
    { name: "two notation staves, the bars of the last line first", tex: piano, width: 500, views: [{ kind: "standard", staff: 0 }, { kind: "standard", staff: 1 }], asks: [["barsOf", 99], ["upTo", 99]] },
    { name: "a lone bar wider than the line", tex: "3.3.4 | " + ":32 3.3 ".repeat(48) + "| 3.3.4", width: 200, views: TAB, asks: [["upTo", 1], ["lineOfBar", 2], ["upTo", 2]] },
    { name: "varied bars, the first lines before the rest is measured", tex: varied, width: 700, views: TAB, asks: [["upTo", 2], ["barsOf", 3], ["upTo", Infinity], ["lineOfBar", 63]] },
  ])("$name: the same lines as laying out all", ({ tex, width, views, asks }) => {
    const all = layOutTrack(modelOf(tex), 0, width, measure, views);
    const barsOf = (i: number) => all[i]?.bars.map(({ index, last }) => ({ index, last })) ?? [];
    // A fresh model, so no bar plans are kept from the full layout.
    const layout = trackLayout(modelOf(tex), 0, width, measure, views);
    expect([layout.known, layout.lines.length]).toEqual([0, 0]);
    for (const [ask, at] of asks) {
      if (ask === "upTo") expect(layout.upTo(at)).toEqual(all.slice(0, Math.max(at + 1, layout.lines.length)));
      if (ask === "barsOf") expect(layout.barsOf(at)).toEqual(barsOf(at));
      if (ask === "lineOfBar") expect(layout.lineOfBar(at)).toBe(all.findIndex((line) => line.bars.some((b) => b.index <= at && at <= b.last)));
      expect(layout.estimatedCount).toBeGreaterThanOrEqual(layout.known);
    }
    expect([layout.known, layout.complete, layout.estimatedCount]).toEqual([all.length, true, all.length]);
    all.forEach((line, i) => {
      expect(layout.barsOf(i)).toEqual(barsOf(i));
      for (const bar of line.bars) for (let b = bar.index; b <= bar.last; b++) expect(layout.lineOfBar(b)).toBe(i);
    });
    expect([layout.lineOfBar(1000), layout.lineOfBar(-1), layout.barsOf(all.length)]).toEqual([-1, -1, []]);
    expect(layout.lines).toEqual(all);
  });

  test("the first lines of a long piece of varied bars are laid out before its last bars are measured", () => {
    const layout = trackLayout(modelOf(varied), 0, 700, measure);
    expect(layout.upTo(1)).toHaveLength(2);
    expect(layout.complete).toBe(false);
    const covered = layout.barsOf(layout.known - 1).at(-1)!.last + 1;
    expect(covered).toBeLessThan(32);
    // The estimate counts the lines of the bars not broken yet at the bars per line so far.
    expect(layout.estimatedCount).toBe(layout.known + Math.round(((64 - covered) * layout.known) / covered));
  });
});

describe("bar numbers and systems", () => {
  test("lineStart numbers only each line's first bar, anchored at its start", () => {
    const model = modelOf(Array(12).fill("3.3.4 3.3 3.3 3.3").join(" | "), (m) => (m.style.barNumbers = "lineStart"));
    const lines = layOutTrack(model, 0, 400, measure);
    expect(lines.length).toBeGreaterThan(1);
    for (const line of lines) {
      const numbers = line.glyphs.filter((g) => g.kind === "text" && g.part === "barNumber");
      expect(numbers).toEqual([expect.objectContaining({ text: String(line.bars[0].index + 1), x: 0, anchor: "start", paint: "muted", y: -5.2 })]);
    }
    const all = layOutTrack(modelOf("3.3.1 | 3.3.1"), 0, 1000, measure)[0];
    expect(all.glyphs.filter((g) => g.kind === "text" && g.part === "barNumber").map((g) => g.kind === "text" && g.anchor)).toEqual(["start", "middle"]);
  });

  test.each(["all", "lineStart", "none"] as const)("with %s numbers, nothing above the staff, the numbers stay inside the line", (mode) => {
    const [line] = layOutTrack(modelOf("3.3.4 3.3 3.3 3.3 | 3.3.1", (m) => (m.style.barNumbers = mode)), 0, 1000, measure);
    const numbers = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "text" }> => g.kind === "text" && g.part === "barNumber");
    expect(numbers).toHaveLength(mode === "all" ? 2 : mode === "lineStart" ? 1 : 0);
    // A number is drawn centred on its y: half its size up, with the line's top at -staffTop.
    for (const n of numbers) expect(n.y - 0.65 * n.size).toBeGreaterThanOrEqual(-line.staffTop);
    expect(line.staffTop).toBe(mode === "none" ? 3 : 10.4);
  });

  test("two notation staves get a brace on every line, and bar lines through the gap when asked", () => {
    const tex = String.raw`\track "Piano" \staff {score} ${Array(8).fill("C4.4 C4 C4 C4").join(" | ")} \staff {score} ${Array(8).fill("C3.1").join(" | ")}`;
    const views = [{ kind: "standard" as const, staff: 0 }, { kind: "standard" as const, staff: 1 }];
    for (const through of [false, true]) {
      const model = modelOf(tex, (m) => (m.style.barLinesThrough = through));
      const lines = layOutTrack(model, 0, 500, measure, views, frameDrawerFor);
      expect(lines.length).toBeGreaterThan(1);
      for (const line of lines) {
        const height = line.staves[1].top + line.staves[1].height;
        expect(line.staves[1].top).toBe(32 + 16);
        const braces = line.glyphs.filter((g) => g.kind === "music" && g.name === "brace");
        expect(braces).toEqual([{ kind: "music", name: "brace", x: -4 - glyphAdvance("brace", height), y: height, size: height, paint: "text" }]);
        const crossing = line.glyphs.filter((g) => g.kind === "line" && g.y1 === 32 && g.y2 === 48);
        expect(crossing).toHaveLength(through ? line.bars.length + 1 : 0);
      }
    }
  });
});

describe("stackLanes", () => {
  const mark = (kind: string, x: number, w: number, h: number): Mark => ({
    kind, x, w, h, draw: (top) => [{ kind: "rect", x, y: top, w, h, paint: "text" }],
  });

  test("marks pack into rows per lane, nearest lane first, centred in their row", () => {
    const marks = [mark("chord", 0, 20, 10), mark("chord", 21, 10, 6), mark("chord", 22, 10, 8), mark("tempo", 0, 5, 4)];
    const above = stackLanes("above", [["chord"], ["tempo"]], marks, -2);
    // chord rows: [0..20, 21..31? no: 20 + 2 > 21] -> row 0 holds the first and the third (22 >= 22).
    expect(above.boxes.map((b) => [b.kind, b.row, b.x, b.y])).toEqual([
      ["chord", 0, 0, -2 - 12 - 10], ["chord", 0, 22, -2 - 12 - 9], ["chord", 1, 21, -24 - 2 - 6], ["tempo", 2, 0, -32 - 2 - 4],
    ]);
    expect(above.extent).toBe(36);
    const below = stackLanes("below", [["pickStroke"]], [mark("pickStroke", 0, 5, 7)], 60);
    expect(below.boxes.map((b) => b.y)).toEqual([63]);
    expect(below.extent).toBe(10);
    expect(stackLanes("below", [["pickStroke"]], [], 60).extent).toBe(0);
  });
});
