import { expect, test } from "vitest";
import type { TextCommand } from "./draw_command";
import { decimal, placedPath, textRun } from "./vector_element";

test.each([
  { name: "a beam turns one way, moved down", d: "M0 0L10 0L10 3L0 3Z", dy: 5, placed: { d: "M0 5L10 5L10 8L0 8Z", turn: 1 } },
  { name: "an arrowhead turns the other way", d: "M5 0L2 4L8 4Z", dy: 0, placed: { d: "M5 0L2 4L8 4Z", turn: -1 } },
  { name: "a tie over and one under turn apart", d: "M0 10Q5 0 10 10Q5 2 0 10Z", dy: 0, placed: { d: "M0 10Q5 0 10 10Q5 2 0 10Z", turn: 1 } },
  { name: "the tie under", d: "M0 10Q5 20 10 10Q5 18 0 10Z", dy: 0, placed: { d: "M0 10Q5 20 10 10Q5 18 0 10Z", turn: -1 } },
  { name: "numbers are written to a thousandth", d: "M0.1234567 1L2 2.0004L0 3Z", dy: 0.1, placed: { d: "M0.123 1.1L2 2.1L0 3.1Z", turn: 1 } },
  { name: "numbers run together, with commas and exponents", d: "M0-5L1.5.5,1e1 -2E-1Z", dy: 0, placed: { d: "M0 -5L1.5 0.5 10 -0.2Z", turn: -1 } },
  { name: "horizontal moves are not taken", d: "M0 0H10", dy: 1, placed: null },
  { name: "a stray character is not taken", d: "M0 0L1 1#", dy: 0, placed: null },
  { name: "relative lines are not taken", d: "M0 0l10 10", dy: 1, placed: null },
  { name: "an odd count of numbers is not taken", d: "M0 0L10", dy: 1, placed: null },
])("placedPath: $name", ({ d, dy, placed }) => {
  expect(placedPath(d, dy)).toEqual(placed);
});

// Advances of a sans-serif font in brief: "1" is narrower than other digits, "P." is kerned.
const ADVANCES: Record<string, { width: number; starts: number[] }> = {
  "1": { width: 6, starts: [0] },
  "5": { width: 8, starts: [0] },
  "12": { width: 14, starts: [0, 6] },
  X: { width: 8, starts: [0] },
  "(3)": { width: 18, starts: [0, 4, 12] },
  "P.": { width: 9, starts: [0, 5] },
};
const advance = (text: string) => ADVANCES[text];
const fret = (text: string, x: number, y: number, anchor: TextCommand["anchor"] = "middle"): TextCommand =>
  ({ kind: "text", x, y, text, size: 13, bold: false, anchor, paint: "text", part: "fret" });

test.each([
  { name: "a two-digit fret's digits sit where its centred text puts them", texts: [fret("12", 50, 24)], dy: 0, run: { text: "12", xs: "43 49", ys: "24 24", lengths: [2] } },
  {
    name: "texts follow one another without a joining character, each on its own string",
    texts: [fret("5", 10, 0), fret("12", 40, 12), fret("1", 70, 12)], dy: 0,
    run: { text: "5121", xs: "6 33 39 67", ys: "0 12 12 12", lengths: [1, 2, 1] },
  },
  { name: "start and end anchors", texts: [fret("X", 5, 0, "start"), fret("(3)", 40, 0, "end")], dy: 0, run: { text: "X(3)", xs: "5 22 26 34", ys: "0 0 0 0", lengths: [1, 3] } },
  { name: "a kerned pair keeps its kerning", texts: [fret("P.", 20, 0)], dy: 0, run: { text: "P.", xs: "15.5 20.5", ys: "0 0", lengths: [2] } },
  { name: "moved down by dy", texts: [fret("5", 10, 0), fret("1", 30, 12)], dy: 30.5, run: { text: "51", xs: "6 27", ys: "30.5 42.5", lengths: [1, 1] } },
])("textRun: $name", ({ texts, dy, run }) => {
  expect(textRun(texts, advance, dy)).toEqual(run);
});

test.each([
  { value: 0, text: "0" },
  { value: 12, text: "12" },
  { value: -3, text: "-3" },
  { value: 92.28399999999999, text: "92.284" },
  { value: 0.5, text: "0.5" },
  { value: -0.25, text: "-0.25" },
  { value: 10.05, text: "10.05" },
  { value: 3.007, text: "3.007" },
  { value: -1.0004, text: "-1" },
  { value: -0.0004, text: "0" },
  { value: 1.9996, text: "2" },
  { value: 1234567.125, text: "1234567.125" },
])("decimal: $value is written $text", ({ value, text }) => {
  expect(decimal(value)).toBe(text);
});
