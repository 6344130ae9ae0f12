import { describe, expect, it } from "vitest";
import type { Block } from "./progressions";
import { EMPTY_TIMELINE, readTimeline, type TimelineAction, type TimelineState, timelineStep, UNDO_STEPS } from "./timeline";

const run = (actions: TimelineAction[], from: TimelineState = EMPTY_TIMELINE) => actions.reduce(timelineStep, from);
const spans = (s: TimelineState) => s.blocks.map((b) => [b.chord, b.start, b.start + b.length]);
const drop = (chord: string, x: number): TimelineAction => ({ type: "drop", chord, bass: null, x });

describe("timeline gestures", () => {
  it.each([
    [5000, [["C:major", 4800, 8640]]],
    [15000, [["C:major", 14880, 15360]]],
    [-300, [["C:major", 0, 3840]]],
  ])("drops a chord at tick %i", (x, wanted) => {
    const s = run([drop("C:major", x)]);
    expect(spans(s)).toEqual(wanted);
    expect(s.selected).toBe(0);
  });

  it("splits a longer block that a new one lands inside", () => {
    const s = run([drop("C:major", 0), drop("G:major", 960)]);
    expect(spans(s)).toEqual([["C:major", 0, 960], ["G:major", 960, 4800]]);
    const inside = run([{ type: "open", blocks: [{ chord: "C:major", bass: null, start: 0, length: 7680 }], held: null, bars: 4 }, drop("G:major", 1920)]);
    expect(spans(inside)).toEqual([["C:major", 0, 1920], ["G:major", 1920, 5760], ["C:major", 5760, 7680]]);
    expect(inside.selected).toBe(1);
  });

  it("moves, copies and resizes on the 480 grid within the bars", () => {
    const start = run([drop("C:major", 0), drop("G:major", 3840)]);
    const moved = timelineStep(start, { type: "move", index: 0, grab: 100, x: 7900, copy: false });
    expect(spans(moved)).toEqual([["G:major", 3840, 7680], ["C:major", 7680, 11520]]);
    const copied = timelineStep(start, { type: "move", index: 0, grab: 0, x: 1900, copy: true });
    expect(spans(copied)).toEqual([["C:major", 0, 1920], ["C:major", 1920, 5760], ["G:major", 5760, 7680]]);
    const tooFar = timelineStep(start, { type: "move", index: 1, grab: 0, x: 99999, copy: false });
    expect(spans(tooFar)).toEqual([["C:major", 0, 3840], ["G:major", 11520, 15360]]);
    const longer = timelineStep(start, { type: "resize", index: 0, edge: "end", x: 5000 });
    expect(spans(longer)).toEqual([["C:major", 0, 4800], ["G:major", 4800, 7680]]);
    const shortest = timelineStep(start, { type: "resize", index: 1, edge: "start", x: 9000 });
    expect(spans(shortest)).toEqual([["C:major", 0, 3840], ["G:major", 7200, 7680]]);
  });

  it("cuts and drops blocks when bars are removed, within 1..16", () => {
    const s = run([drop("C:major", 0), drop("G:major", 3840 + 1920), drop("D:major", 3 * 3840), { type: "bars", bars: 1.4 }]);
    expect(s.bars).toBe(1);
    expect(spans(s)).toEqual([["C:major", 0, 3840]]);
    expect(run([{ type: "bars", bars: 0 }]).bars).toBe(1);
    expect(run([{ type: "bars", bars: 40 }]).bars).toBe(16);
  });
});

describe("undo, redo and holding", () => {
  it("undoes and redoes changes, a change clearing redo", () => {
    const s = run([drop("C:major", 0), drop("G:major", 3840), { type: "undo" }]);
    expect(spans(s)).toEqual([["C:major", 0, 3840]]);
    expect(s.selected).toBeNull();
    expect(spans(timelineStep(s, { type: "redo" }))).toHaveLength(2);
    expect(timelineStep(s, drop("A:minor", 7680)).redo).toEqual([]);
  });

  it("keeps 50 steps", () => {
    const many = run(Array.from({ length: 60 }, (_, i) => ({ type: "bars", bars: (i % 15) + 2 }) as TimelineAction));
    expect(many.undo).toHaveLength(UNDO_STEPS);
  });

  it("only selects when a change leaves everything as it was", () => {
    const s = run([drop("C:major", 0)]);
    const same = timelineStep(s, { type: "change", blocks: [...s.blocks], select: null });
    expect(same.undo).toHaveLength(1);
    expect(same.selected).toBeNull();
    expect(timelineStep(s, { type: "remove" }).blocks).toEqual([]);
    expect(timelineStep({ ...s, selected: null }, { type: "remove" })).toEqual({ ...s, selected: null });
  });

  it("rewrites the held id through the history when saved as new", () => {
    const s = run([{ type: "open", blocks: [], held: "p1", bars: 4 }, drop("C:major", 0), { type: "hold", id: "p2" }, { type: "undo" }]);
    expect(s.held).toBe("p2");
    expect(s.undo.map((x) => x.held)).toEqual([null]);
  });
});

describe("the stored timeline", () => {
  const block = (start: number, length: number, extra: Partial<Block> & Record<string, unknown> = {}) => ({ chord: "C:major", bass: null, start, length, ...extra });

  it("drops each bad block and keeps the rest", () => {
    const text = JSON.stringify({
      blocks: [
        block(0, 3840),
        block(1920, 1920),
        block(3840, 1000),
        block(3840, 960, { chord: "H:major" }),
        block(3840, 960, { bass: 12 }),
        block(3840, 960, { frets: [1, 2] }),
        block(3840, 960, { frets: [null, 3, 2, 0, 1, 25] }),
        block(60000, 1920),
        block(7680, 960, { bass: 4, frets: [null, 3, 2, 0, 1, 0] }),
      ],
      held: 7,
      bars: 1,
    });
    const s = readTimeline(text);
    expect(s.blocks).toEqual([block(0, 3840), block(7680, 960, { bass: 4, frets: [null, 3, 2, 0, 1, 0] })]);
    expect(s.held).toBeNull();
    expect(s.bars).toBe(3);
  });

  it.each([null, "{", "[]", '{"bars": "x"}', '{"bars": 99}'])("reads %j without throwing", (text) => {
    const s = readTimeline(text);
    expect(s.blocks).toEqual([]);
    expect([4, 16]).toContain(s.bars);
  });
});
