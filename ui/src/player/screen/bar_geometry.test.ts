import { describe, expect, it } from "vitest";
import { barAt, type CellRect, linesOf, loopRects } from "./bar_geometry";

// Two lines: bars 0-3 on the first, 4-5 on the second; cells 100 × 50.
const cells: CellRect[] = [0, 1, 2, 3, 4, 5].map((bar) => ({
  bar, left: (bar % 4) * 100, top: bar < 4 ? 0 : 60, width: 100, height: 50,
}));

describe("bar map geometry", () => {
  it("groups cells into lines", () => {
    expect(linesOf(cells)).toEqual([
      { top: 0, height: 50, bars: { first: 0, last: 3 } },
      { top: 60, height: 50, bars: { first: 4, last: 5 } },
    ]);
  });

  it.each<[string, number, number, boolean, number | null]>([
    ["a cell", 250, 10, false, 2],
    ["the gap between lines", 50, 55, false, null],
    ["beside the second line", 350, 70, false, null],
    ["clamped beside the second line", 350, 70, true, 5],
    ["clamped above everything", 150, -40, true, 1],
    ["clamped below everything", -5, 500, true, 4],
    ["clamped in the gap takes the line above", 150, 55, true, 1],
  ])("%s", (_, x, y, clamp, bar) => {
    expect(barAt(cells, x, y, clamp)?.bar ?? null).toBe(bar);
  });

  it("highlights a range over two lines with borders where it begins and ends", () => {
    expect(loopRects(cells, 2, 4)).toEqual([
      { left: 200, top: 0, width: 200, height: 50, begins: true, ends: false },
      { left: 0, top: 60, width: 100, height: 50, begins: false, ends: true },
    ]);
  });
});
