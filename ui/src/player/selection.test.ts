import { describe, expect, it } from "vitest";
import { type PointerAction, selectOrSeek, type Selection } from "./selection";

// Bars 0 1 0 2 played in that order, a whole note each.
const passes = [0, 1, 0, 2].map((bar, i) => ({ bar, start: i * 3840, end: (i + 1) * 3840 }));
const hit = (bar: number, last = bar) => ({ bar, last });

describe("select or seek", () => {
  it.each<[string, PointerAction, Selection | null, boolean, number, ReturnType<typeof selectOrSeek>]>([
    ["a drag right to left", { kind: "drag", from: hit(3), to: hit(1) }, null, false, 0,
      { selection: { first: 1, last: 3 }, loopOn: true, seek: null, clearLoop: false }],
    ["a drag over a multi-bar rest", { kind: "drag", from: hit(1), to: hit(4, 6) }, null, false, 0,
      { selection: { first: 1, last: 6 }, loopOn: true, seek: null, clearLoop: false }],
    ["a shift-click before the selection", { kind: "shiftClick", hit: hit(1), cursor: null }, { first: 3, last: 5 }, false, 0,
      { selection: { first: 1, last: 5 }, loopOn: true, seek: null, clearLoop: false }],
    ["a shift-click after it", { kind: "shiftClick", hit: hit(7, 8), cursor: null }, { first: 3, last: 5 }, false, 0,
      { selection: { first: 3, last: 8 }, loopOn: true, seek: null, clearLoop: false }],
    ["a shift-click without a selection spans the cursor's bar", { kind: "shiftClick", hit: hit(2), cursor: hit(5) }, null, false, 0,
      { selection: { first: 2, last: 5 }, loopOn: true, seek: null, clearLoop: false }],
    ["a click inside keeps the loop and seeks", { kind: "click", hit: hit(1), offset: 960 }, { first: 0, last: 1 }, true, 0,
      { selection: { first: 0, last: 1 }, loopOn: true, seek: 4800, clearLoop: false }],
    ["a click outside turns the loop off", { kind: "click", hit: hit(2), offset: null }, { first: 0, last: 1 }, true, 0,
      { selection: { first: 0, last: 1 }, loopOn: false, seek: 11520, clearLoop: true }],
    ["a click takes the bar's next pass after the reference", { kind: "click", hit: hit(0), offset: 0 }, null, false, 5000,
      { selection: null, loopOn: false, seek: 7680, clearLoop: false }],
    ["past its last pass, the bar's first", { kind: "click", hit: hit(0), offset: 99999 }, null, false, 20000,
      { selection: null, loopOn: false, seek: 3840, clearLoop: false }],
    ["a bar never played does not seek", { kind: "click", hit: hit(9), offset: 0 }, null, false, 0,
      { selection: null, loopOn: false, seek: null, clearLoop: false }],
  ])("%s", (_, action, selection, loopOn, reference, outcome) => {
    expect(selectOrSeek(action, { selection, loopOn }, passes, reference)).toEqual(outcome);
  });
});
