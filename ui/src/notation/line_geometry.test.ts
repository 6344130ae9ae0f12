import { expect, test } from "vitest";
import type { LaidOutLine } from "./layout_types";
import { barSpan, hitAt, lineLabel, linesFinite } from "./line_geometry";

function line(top: number, bars: [number, number, number, number][], width = 300): LaidOutLine {
  return {
    top, height: 100, width, staffTop: 20, staves: [{ top: 0, height: 60 }],
    bars: bars.map(([index, last, x, w]) => ({ index, last, x, width: w })), beats: [], glyphs: [], rows: [],
  };
}

const lines = [line(0, [[0, 0, 0, 100], [1, 3, 100, 200]]), line(100, [[4, 4, 0, 300]])];

test.each([
  { name: "several bars", line: lines[0], label: "Bars 1\u20134" },
  { name: "one bar", line: lines[1], label: "Bar 5" },
  { name: "one multi-bar rest", line: line(0, [[6, 9, 0, 300]]), label: "Bars 7\u201310" },
])("label of $name", ({ line: shown, label }) => expect(lineLabel(shown)).toBe(label));

test.each([
  { name: "a bar", x: 50, y: 50, clamp: false, hit: { bar: 0, last: 0, tick: null } },
  { name: "a multi-bar rest", x: 150, y: 99, clamp: false, hit: { bar: 1, last: 3, tick: null } },
  { name: "the next line", x: 10, y: 100, clamp: false, hit: { bar: 4, last: 4, tick: null } },
  { name: "right of the bars", x: 301, y: 50, clamp: false, hit: null },
  { name: "below the lines", x: 10, y: 250, clamp: false, hit: null },
  { name: "right of the bars, clamped", x: 900, y: 50, clamp: true, hit: { bar: 1, last: 3, tick: null } },
  { name: "above the lines, clamped", x: -5, y: -40, clamp: true, hit: { bar: 0, last: 0, tick: null } },
  { name: "below the lines, clamped", x: 5, y: 900, clamp: true, hit: { bar: 4, last: 4, tick: null } },
])("hit on $name", ({ x, y, clamp, hit }) => expect(hitAt(lines, x, y, clamp)).toEqual(hit));

test("spans of bar ranges and finite lines", () => {
  expect(barSpan(lines[0], 2, 2)).toEqual({ x: 100, width: 200 });
  expect(barSpan(lines[0], 0, 7)).toEqual({ x: 0, width: 300 });
  expect(barSpan(lines[1], 0, 3)).toBeNull();
  expect(linesFinite(lines)).toBe(true);
  expect(linesFinite([...lines, line(200, [[5, 5, 0, 10]], Infinity)])).toBe(false);
  expect(linesFinite([{ ...lines[0], height: NaN }])).toBe(false);
});
