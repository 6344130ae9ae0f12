import { model } from "@coderline/alphatab";
import { describe, expect, it } from "vitest";
import {
  audibleChannels,
  countIn,
  loadCounter,
  loopTicks,
  type Status,
  stepSpeed,
  clampSpeed,
  type TransportAction,
  transportStep,
  volumeGain,
} from "./transport";

describe("transport reducer", () => {
  const play = (countIn: boolean): TransportAction => ({ type: "playOrPause", countIn });
  const heard = (playing: boolean): TransportAction => ({ type: "heard", playing });
  it.each<[Status, Status, TransportAction, Status, Status, string | null]>([
    ["playing", "stopped", play(true), "paused", "stopped", "pause"],
    ["countingIn", "paused", play(false), "paused", "paused", "pause"],
    ["stopped", "stopped", play(true), "countingIn", "stopped", "playWithCountIn"],
    ["paused", "stopped", play(true), "countingIn", "paused", "playWithCountIn"],
    ["stopped", "stopped", play(false), "playing", "stopped", "play"],
    ["paused", "stopped", play(false), "playing", "stopped", "play"],
    ["countingIn", "stopped", { type: "cancelCountIn" }, "stopped", "stopped", "pause"],
    ["playing", "stopped", { type: "cancelCountIn" }, "playing", "stopped", null],
    ["playing", "stopped", { type: "stop" }, "stopped", "stopped", "stop"],
    ["countingIn", "paused", { type: "ended" }, "stopped", "paused", "stop"],
    ["stopped", "stopped", { type: "stop" }, "stopped", "stopped", null],
    ["stopped", "stopped", { type: "seek" }, "paused", "stopped", null],
    ["playing", "stopped", { type: "seek" }, "playing", "stopped", null],
    ["playing", "stopped", { type: "restart" }, "playing", "stopped", "play"],
    ["paused", "stopped", { type: "restart" }, "paused", "stopped", null],
    ["countingIn", "stopped", heard(true), "playing", "stopped", null],
    ["countingIn", "stopped", heard(false), "countingIn", "stopped", null],
    ["playing", "stopped", heard(false), "paused", "stopped", null],
    ["paused", "stopped", heard(true), "paused", "stopped", null],
  ])("%s (before %s) on %j → %s (before %s), effect %s", (status, before, action, next, nextBefore, effect) => {
    expect(transportStep({ status, before }, action)).toEqual({ state: { status: next, before: nextBefore }, effect });
  });
});

function bar(n: number, d: number): model.MasterBar {
  const b = new model.MasterBar();
  b.timeSignatureNumerator = n;
  b.timeSignatureDenominator = d;
  return b;
}

describe("count-in", () => {
  const bars = [bar(4, 4), bar(6, 8), bar(0, 4)];
  const passes = [
    { bar: 0, start: 0, end: 3840 },
    { bar: 1, start: 3840, end: 6720 },
    { bar: 2, start: 6720, end: 10560 },
  ];
  it.each([
    ["on a beat: a whole beat of lead", 0, 120, 100, 500, 500],
    ["half-way through a beat", 480, 120, 100, 500, 250],
    ["at half speed twice the spacing", 0, 120, 50, 1000, 1000],
    ["a dotted quarter in 6/8", 3840 + 1440, 120, 100, 750, 750],
    ["a zero signature counts as 4/4", 6720 + 960, 60, 100, 1000, 1000],
  ])("%s", (_, tick, bpm, speed, beatMs, leadMs) => {
    expect(countIn(tick, passes, bars, [[0, bpm]], 960, speed)).toEqual({ beats: 4, beatMs, leadMs });
  });

  it("uses the tempo in force at the tick, and a quarter from 0 without passes", () => {
    expect(countIn(1920, passes, bars, [[0, 120], [1000, 60]], 960, 100).beatMs).toBe(1000);
    expect(countIn(480, [], [], [[0, 120]], 960, 100)).toEqual({ beats: 4, beatMs: 500, leadMs: 250 });
  });
});

describe("speed and volume", () => {
  it.each([
    [52, 1, 55],
    [52, -1, 50],
    [55, 1, 60],
    [55, -1, 50],
    [100, 1, 100],
    [5, -1, 5],
  ] as const)("%d stepped %d is %d", (from, direction, to) => expect(stepSpeed(from, direction)).toBe(to));

  it.each([
    [0, 5],
    [250, 100],
    [42.4, 42],
  ])("speed %d is kept as %d", (given, kept) => expect(clampSpeed(given)).toBe(kept));

  it.each([
    [0, 0],
    [-5, 0],
    [100, 1],
    [50, 0.1],
    [110, 10 ** 0.2],
  ])("volume %d %% is gain %d", (percent, gain) => expect(volumeGain(percent)).toBeCloseTo(gain, 12));
});

describe("audible channels", () => {
  const channels = new Map<number, [number, number]>([[0, [0, 1]], [1, [2, 2]], [2, [9, 9]]]);
  it.each([
    ["all", [], [], [0, 1, 2, 9]],
    ["a muted track is silent", [1], [], [0, 1, 9]],
    ["solo wins over mute", [0], [0, 2], [0, 1, 9]],
  ])("%s", (_, muted, soloed, heard) => {
    const mix = { muted: new Set<number>(muted), soloed: new Set<number>(soloed), volumes: new Map() };
    expect(audibleChannels(mix, channels)).toEqual(heard);
  });
});

describe("loop of a selection", () => {
  // Bars 0 1 0 2 3 0 1 0 4, a quarter each, as a repeat with alternate endings plays them.
  const order = [0, 1, 0, 2, 3, 0, 1, 0, 4];
  const passes = order.map((b, i) => ({ bar: b, start: i * 960, end: (i + 1) * 960 }));
  it.each([
    ["bars 0–1 from the start", { first: 0, last: 1 }, 0, { start: 0, end: 1920 }],
    ["bars 0–1 later in the piece", { first: 0, last: 1 }, 5000, { start: 4800, end: 6720 }],
    ["bars 1–2 read round the repeat", { first: 1, last: 2 }, 0, { start: 960, end: 3840 }],
    ["past the last pass of its end bar, its first", { first: 0, last: 1 }, 8000, { start: 0, end: 1920 }],
    ["bars 3–4", { first: 3, last: 4 }, 0, { start: 3840, end: 8640 }],
    ["a bar never played", { first: 5, last: 5 }, 0, null],
    ["a single bar", { first: 4, last: 4 }, 0, { start: 7680, end: 8640 }],
  ])("%s", (_, selection, position, loop) => expect(loopTicks(selection, passes, position)).toEqual(loop));
});

describe("load counter", () => {
  function memory(initial: Record<string, string> = {}) {
    const data = { ...initial };
    return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
  }

  it("starts from the clock and counts up", () => {
    const next = loadCounter(memory(), () => 2000);
    expect([next(), next()]).toEqual([2_000_001, 2_000_002]);
  });

  it("stays above the last one used when the clock stepped back", () => {
    const storage = memory();
    const first = loadCounter(storage, () => 5000);
    first();
    const afterReload = loadCounter(storage, () => 4000);
    expect(afterReload()).toBe(5_000_003);
  });

  it("ignores a stored value that is not a number", () => {
    expect(loadCounter(memory({ "chordova.loadGeneration": "junk" }), () => 3)()).toBe(3001);
  });
});
