import { describe, expect, test } from "vitest";
import type { NotationModel } from "./model";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import {
  canZoomIn, canZoomOut, cursorSpot, follow, hitAt, lineOfBar, loopRects, nextFramePeriod, type Pass, readViewSetting, zoomBy,
} from "./score_geometry";
import { scoreFromTex } from "./test_scores";

const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

function setup(tex: string, width = 3000, edit?: (m: NotationModel) => void) {
  const model = toNotationModel(scoreFromTex(tex), new Map(), []);
  edit?.(model);
  return { model, lines: layOutTrack(model, 0, width, measure) };
}

describe("view setting and zoom", () => {
  test.each([
    [null, { notation: "tab", zoom: 1 }],
    ['{"notation":"notes","zoom":1.25}', { notation: "notes", zoom: 1.3 }],
    ['{"notation":"staff","zoom":1.5}', { notation: "tab", zoom: 1 }],
    ['{"zoom":0.7}', { notation: "tab", zoom: 0.7 }],
    ['{"zoom":"1.2"}', { notation: "tab", zoom: 1 }],
    ["[1]", { notation: "tab", zoom: 1 }],
    ["not json", { notation: "tab", zoom: 1 }],
  ])("%s reads as %o", (stored, setting) => expect(readViewSetting(stored)).toEqual(setting));

  test("zoom steps stay within 0.7 to 1.3", () => {
    expect(zoomBy(1.2, "in")).toBe(1.3);
    expect(canZoomIn(1.3)).toBe(false);
    expect(zoomBy(1.3, "in")).toBe(1.3);
    expect(zoomBy(0.8, "out")).toBe(0.7);
    expect(canZoomOut(0.7)).toBe(false);
    expect(zoomBy(0.7, "reset")).toBe(1);
    expect(nextFramePeriod(1000 / 60, 100)).toBe(1000 / 60);
    expect(nextFramePeriod(20, 10)).toBeCloseTo(19.5, 9);
  });
});

describe("cursor spot", () => {
  const tex = "3.3.4 3.3 3.3 3.3 | 3.3.2 3.3.2";
  const straight: Pass[] = [{ bar: 0, start: 0, end: 3840 }, { bar: 1, start: 3840, end: 7680 }];
  const { model, lines } = setup(tex);
  const beatX = (bar: number, tick: number) => lines[0].beats.find((b) => b.bar === bar && b.tick === tick)!.x;

  test.each([
    { name: "on a beat", tick: 960, x: () => beatX(0, 960) },
    { name: "between two beats", tick: 480, x: () => (beatX(0, 0) + beatX(0, 960)) / 2 },
    { name: "after the bar's last beat, toward the next bar's first", tick: 2880 + 480, x: () => (beatX(0, 2880) + beatX(1, 3840)) / 2 },
    { name: "after the last bar's last beat, toward its edge", tick: 3840 + 1920 + 960, x: () => (beatX(1, 5760) + lines[0].bars[1].x + lines[0].bars[1].width) / 2 },
  ])("$name", ({ tick, x }) => {
    const spot = cursorSpot(tick, straight, model.masterBars, lines)!;
    expect(spot.x).toBeCloseTo(x(), 9);
    expect(spot.top).toBeCloseTo(lines[0].top + lines[0].staffTop - 6, 9);
    expect(spot.height).toBeCloseTo(lines[0].staves[0].height + 12, 9);
  });

  test("a repeated bar takes the written position of its pass; a jump back goes to the bar's edge", () => {
    const repeated: Pass[] = [{ bar: 0, start: 0, end: 3840 }, { bar: 0, start: 3840, end: 7680 }, { bar: 1, start: 7680, end: 11520 }];
    expect(cursorSpot(3840 + 480, repeated, model.masterBars, lines)!.x).toBeCloseTo((beatX(0, 0) + beatX(0, 960)) / 2, 9);
    const edge = lines[0].bars[0].x + lines[0].bars[0].width;
    expect(cursorSpot(2880 + 480, repeated, model.masterBars, lines)!.x).toBeCloseTo((beatX(0, 2880) + edge) / 2, 9);
  });

  test("no pass, no line or a tick that is not a number gives no spot", () => {
    expect(cursorSpot(100, [], model.masterBars, lines)).toBeNull();
    expect(cursorSpot(Number.NaN, straight, model.masterBars, lines)).toBeNull();
    expect(cursorSpot(100, [{ bar: 9, start: 0, end: 10 }], model.masterBars, lines)).toBeNull();
  });

  test("on a multi-bar rest the cursor moves across the bar's share", () => {
    const rests = setup("r.1 | r.1 | r.1 | r.1 | 3.3.1");
    const bar = rests.lines[0].bars[0];
    expect(bar.last).toBe(3);
    const passes: Pass[] = [0, 1, 2, 3, 4].map((b) => ({ bar: b, start: b * 3840, end: (b + 1) * 3840 }));
    expect(cursorSpot(2 * 3840 + 1920, passes, rests.model.masterBars, rests.lines)!.x).toBeCloseTo(bar.x + bar.width * (2.5 / 4), 9);
    expect(hitAt(rests.lines, bar.x + 5, rests.lines[0].top + 10, false)).toEqual({ bar: 0, last: 3, tick: null });
  });
});

describe("hits, loops and following", () => {
  const { lines } = setup(Array(8).fill("3.3.4 3.3 3.3 3.3").join(" | "), 600);

  test("a hit takes the nearest beat, and clamping takes the nearest line and bar", () => {
    expect(lines.length).toBeGreaterThan(2);
    const line = lines[1];
    const beat = line.beats[1];
    expect(hitAt(lines, beat.x + 1, line.top + 5, false)).toEqual({ bar: beat.bar, last: beat.bar, tick: beat.tick });
    expect(hitAt(lines, -50, line.top + 5, false)).toBeNull();
    expect(hitAt(lines, -50, line.top + 5, true)!.bar).toBe(line.bars[0].index);
    expect(hitAt(lines, 10_000, -100, true)!.bar).toBe(lines[0].bars[lines[0].bars.length - 1].index);
    const last = lines[lines.length - 1];
    expect(hitAt(lines, 10_000, 1e6, true)!.bar).toBe(last.bars[last.bars.length - 1].last);
  });

  test("a drag from bar 5 back to bar 2 highlights bars 2 to 5 with borders where the range starts and ends", () => {
    const rects = loopRects(lines, 4, 1);
    const covered = rects.flatMap((r) => lines[r.line].bars.filter((b) => b.x >= r.x - 1e-9 && b.x + b.width <= r.x + r.width + 1e-9).map((b) => b.index));
    expect(covered).toEqual([1, 2, 3, 4]);
    expect(rects[0].begins).toBe(true);
    expect(rects[rects.length - 1].ends).toBe(true);
    if (rects.length > 1) expect([rects[0].ends, rects[rects.length - 1].begins]).toEqual([false, false]);
    expect(lineOfBar(lines, 4)).toBe(rects[rects.length - 1].line);
  });

  test.each([
    { name: "a new line while playing scrolls", state: { line: 1, landing: null }, line: 2, playing: true, scroll: 2, after: { line: 2, landing: null } },
    { name: "the first line seen does not scroll", state: { line: null, landing: null }, line: 2, playing: true, scroll: null, after: { line: 2, landing: null } },
    { name: "a pending landing suppresses following", state: { line: 1, landing: 5 }, line: 2, playing: true, scroll: null, after: { line: 2, landing: 5 } },
    { name: "reaching the landing clears it without scrolling", state: { line: 4, landing: 5 }, line: 5, playing: true, scroll: null, after: { line: 5, landing: null } },
    { name: "no scrolling while paused", state: { line: 1, landing: null }, line: 2, playing: false, scroll: null, after: { line: 2, landing: null } },
  ])("$name", ({ state, line, playing, scroll, after }) => {
    expect(follow(state, line, playing)).toEqual({ state: after, scrollTo: scroll });
  });
});
