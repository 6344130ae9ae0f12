import { describe, expect, test } from "vitest";
import { dropIndex, moveItem } from "./row_drag";

describe("reordering rows", () => {
  test.each([
    ["down by one", 0, 1, ["b", "a", "c", "d"]],
    ["up to the top", 3, 0, ["d", "a", "b", "c"]],
    ["past the end is the end", 1, 9, ["a", "c", "d", "b"]],
    ["before the start is the start", 2, -4, ["c", "a", "b", "d"]],
    ["a fraction rounds", 0, 1.6, ["b", "c", "a", "d"]],
    ["an index outside the list changes nothing", 4, 0, ["a", "b", "c", "d"]],
  ])("moving %s", (_, from, to, expected) => {
    expect(moveItem(["a", "b", "c", "d"], from, to)).toEqual(expected);
  });

  // Rows 20 px high, their middles at 10, 30, 50 and 70.
  const middles = [10, 30, 50, 70];
  test.each([
    ["the first row held in place", 0, 12, 0],
    ["the first row past the second's middle", 0, 31, 1],
    ["the first row below all", 0, 200, 3],
    ["the last row above all", 3, -5, 0],
    ["the last row between the first two", 3, 20, 1],
    ["a middle row over its own place", 2, 49, 2],
  ])("%s lands where the other middles say", (_, from, y, to) => {
    expect(dropIndex(middles, from, y)).toBe(to);
  });

  test("a drop index taken by moveItem puts the row under the pointer", () => {
    const rows = ["a", "b", "c", "d"];
    expect(moveItem(rows, 0, dropIndex(middles, 0, 55))).toEqual(["b", "c", "a", "d"]);
    expect(moveItem(rows, 3, dropIndex(middles, 3, 25))).toEqual(["a", "d", "b", "c"]);
  });
});
