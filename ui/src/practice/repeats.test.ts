import { describe, expect, it } from "vitest";
import { expandRepeats, playedBars, type BarRepeat } from "./repeats";

const plain: BarRepeat = { repeatStart: false, repeatCount: 0, endings: [] };
const start: BarRepeat = { ...plain, repeatStart: true };
const close = (count: number, endings: number[] = []): BarRepeat => ({ ...plain, repeatCount: count, endings });
const ending = (...passes: number[]): BarRepeat => ({ ...plain, endings: passes });

// 0 |: 1 2 [1. 3 :|] [2. 4] 5
const withEndings = [plain, start, plain, close(2, [1]), ending(2), plain];
// |: 0 1 2 3 :| x2, 4 5
const twice = [start, plain, plain, close(2), plain, plain];

describe("repeat expansion", () => {
  it.each([
    ["no repeats", [plain, plain, plain], [0, 1, 2]],
    ["a section played twice", twice, [0, 1, 2, 3, 0, 1, 2, 3, 4, 5]],
    ["alternative endings", withEndings, [0, 1, 2, 3, 1, 2, 4, 5]],
    ["a repeat without a start goes back to the top", [plain, close(3), plain], [0, 1, 0, 1, 0, 1, 2]],
    ["a section after a finished repeat", [start, close(2), plain, close(2)], [0, 1, 0, 1, 2, 3, 2, 3]],
  ])("%s", (_, bars, order) => {
    expect(expandRepeats(bars)).toEqual(order);
  });

  it("stops at the cap", () => {
    expect(expandRepeats([start, close(1000)], 7)).toHaveLength(7);
  });
});

describe("played bars of a range", () => {
  it.each([
    ["the whole tab", twice, null, [0, 1, 2, 3, 0, 1, 2, 3, 4, 5]],
    ["part of a section plays once", twice, { first: 3, last: 4 }, [2, 3]],
    ["a whole section inside plays twice", twice, { first: 1, last: 5 }, [0, 1, 2, 3, 0, 1, 2, 3, 4]],
    ["endings as written", withEndings, { first: 2, last: 6 }, [1, 2, 3, 1, 2, 4, 5]],
    ["a section reaching past the range plays once", withEndings, { first: 2, last: 4 }, [1, 2, 3]],
    ["a start past the end is the whole tab", [plain, plain], { first: 5, last: 9 }, [0, 1]],
    ["an end before the start is the start", [plain, plain, plain], { first: 2, last: 1 }, [1]],
  ])("%s", (_, bars, range, order) => {
    expect(playedBars(bars, range)).toEqual(order);
  });
});
