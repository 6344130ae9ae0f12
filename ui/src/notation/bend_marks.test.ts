import { describe, expect, test } from "vitest";
import { bendKind, bendLabel, bendShape, chainLevels, H0, whammyHeight, whammyLabel } from "./bend_marks";
import type { DrawCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import type { NotationModel } from "./model";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

function lineOf(tex: string, edit?: (model: NotationModel) => void): LaidOutLine {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return layOutTrack(model, 0, 3000, measure)[0];
}

const texts = (line: LaidOutLine) => line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "text" }> => g.kind === "text" && g.part === undefined);
const arrowheads = (line: LaidOutLine) =>
  line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "path" }> => g.kind === "path" && g.fill === true && !g.d.includes("Q"));
const points = (values: number[]) => values.map((value, i) => ({ offset: (i * 60) / Math.max(1, values.length - 1), value }));

describe("bend shapes", () => {
  test.each([
    { values: [0, 4], tied: false, shape: { o: 0, m: 50, d: 100 }, kind: "bend" },
    { values: [4, 4], tied: false, shape: { o: 100, m: 100, d: 100 }, kind: "prebend" },
    { values: [4, 4], tied: true, shape: { o: 100, m: 100, d: 100 }, kind: "hold" },
    { values: [2, 4], tied: false, shape: { o: 50, m: 75, d: 100 }, kind: "prebendBend" },
    { values: [4, 0], tied: true, shape: { o: 100, m: 50, d: 0 }, kind: "release" },
    { values: [4, 0], tied: false, shape: { o: 100, m: 50, d: 0 }, kind: "prebendRelease" },
    { values: [0, 4, 0], tied: false, shape: { o: 0, m: 100, d: 0 }, kind: "bendRelease" },
    { values: [4, 0, 4], tied: false, shape: { o: 100, m: 0, d: 100 }, kind: null },
    { values: [0, -4, 0], tied: false, shape: null, kind: null },
    { values: [0, -4], tied: false, shape: null, kind: null },
  ])("$values (tied $tied)", ({ values, tied, shape, kind }) => {
    const made = bendShape(points(values));
    expect(made).toEqual(shape);
    if (made) expect(bendKind(made, tied)).toBe(kind);
  });

  test.each([[100, "full"], [150, "1½"], [200, "2"], [50, "½"], [25, "¼"], [75, "¾"], [30, ""], [275, "2¾"]])(
    "%i reads %s", (amount, label) => expect(bendLabel(amount)).toBe(label),
  );

  test("levels stay finite and at least the base level apart", () => {
    const levels = chainLevels([0, 25]);
    expect(levels.get(25)! - levels.get(0)!).toBeCloseTo(H0, 9);
    expect(H0).toBeCloseTo(7.95, 9);
    for (const amounts of [[0], [0, 1], [0, 50, 100, 150], [-50, 0]]) {
      const values = [...chainLevels(amounts).values()];
      values.forEach((v, i) => {
        expect(Number.isFinite(v)).toBe(true);
        if (i > 0) expect(v - values[i - 1]).toBeGreaterThanOrEqual(H0 - 1e-9);
      });
    }
  });
});

describe("bend marks on the tablature", () => {
  test("a whole-tone bend tied to a hold and a release: one full label, a dashed hold, a falling arrow to the fret top", () => {
    const line = lineOf(":4 7.3{b (0 4)} -.3{b (4 4)} -.3{b (4 0)} r");
    expect(texts(line).map((t) => t.text).filter((t) => t === "full")).toHaveLength(1);
    expect(line.glyphs.filter((g) => g.kind === "line" && g.dashed)).toHaveLength(1);
    const heads = arrowheads(line);
    expect(heads).toHaveLength(2);
    // The release tip lands on the fret top of the third note.
    const tip = Number(heads[1].d.slice(1).split(/[ L]/)[1]);
    expect(tip).toBeCloseTo(2 * 12 - 0.275 * 13, 6);
  });

  test("a chord bent ½ and full ends both arrows at the ½ level with labels 12 apart", () => {
    const line = lineOf(":4 (7.3{b (0 2)} 7.2{b (0 4)}) r r r");
    const heads = arrowheads(line).map((h) => Number(h.d.slice(1).split(/[ L]/)[1]));
    expect(heads).toHaveLength(2);
    expect(heads[0]).toBeCloseTo(heads[1], 9);
    const labels = texts(line).filter((t) => t.text === "½" || t.text === "full");
    expect(labels.map((l) => l.text).sort()).toEqual(["full", "½"]);
    expect(Math.abs(labels[0].y - labels[1].y)).toBeCloseTo(12, 9);
  });

  test("a single quarter bend's tip stands 7.95 above the mark's base", () => {
    const line = lineOf(":4 7.3{b (0 1)} r r r");
    const box = line.rows.find((r) => r.kind === "bend")!;
    const tip = Number(arrowheads(line)[0].d.slice(1).split(/[ L]/)[1]);
    expect(box.y + box.h - tip).toBeCloseTo(H0, 9);
  });

  test("a bend whose amounts are all below 0 draws nothing and stays finite", () => {
    const line = lineOf(":4 7.3{b (0 4)} r r r", (m) => {
      m.tracks[0].staves[0].bars[0].voices[0].beats[0].notes[0].bend!.points = points([0, -4, -2]);
    });
    expect(line.rows.filter((r) => r.kind === "bend")).toEqual([]);
    expect(line.glyphs.some((g) => g.kind === "path" && /NaN/.test(g.d))).toBe(false);
  });
});

describe("whammy", () => {
  test.each([[0, 0], [-1, -11.89], [-0.5, -9.78], [1, 11.89], [-0.05, -3.5]])("height of %f", (v, h) => expect(whammyHeight(v)).toBeCloseTo(h, 1));
  test.each([[-1, "-1"], [-0.5, "-½"], [-0.25, "-¼"], [1.5, "1½"], [2, "2"], [0, ""], [-2.75, "-2¾"]])("%f reads %s", (v, text) => expect(whammyLabel(v)).toBe(text));

  test("a dive from 0 to -1 falls 11.9 below its base with the label at its end", () => {
    const line = lineOf(":4 7.3 r r r", (m) => {
      m.tracks[0].staves[0].bars[0].voices[0].beats[0].whammy = { kind: "dive", points: points([0, -4]) };
    });
    const box = line.rows.find((r) => r.kind === "whammy")!;
    const drop = line.glyphs.filter((g): g is Extract<DrawCommand, { kind: "line" }> => g.kind === "line" && g.y1 !== g.y2 && g.x1 !== g.x2);
    expect(drop).toHaveLength(1);
    expect(drop[0].y2 - drop[0].y1).toBeCloseTo(11.89, 1);
    const label = texts(line).find((t) => t.text === "-1")!;
    expect(label.x).toBeCloseTo(drop[0].x2, 9);
    expect(box.h).toBeGreaterThan(11.89);
  });
});
