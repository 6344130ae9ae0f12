import { describe, expect, it } from "vitest";
import {
  elapsedMs,
  endedStretch,
  INITIAL_PRACTICE,
  practiceStep,
  tempoInForce,
  timeLeftMs,
  timeLeftText,
  timerText,
  unratedMs,
  type PracticeAction,
  type PracticeState,
} from "./practice_state";

const run = (actions: PracticeAction[], start: PracticeState = INITIAL_PRACTICE) => actions.reduce((s, a) => practiceStep(s, a).state, start);

describe("transport rules of the practice state", () => {
  it("a count-in is not heard: the stretch begins when playing is heard", () => {
    const s = run([
      { type: "playOrPause", countIn: true, now: 0, bar: 0 },
      { type: "heard", playing: true, now: 4000, bar: 0 },
    ]);
    expect([s.transport.status, s.stretchFrom, elapsedMs(s, 4000), elapsedMs(s, 9000)]).toEqual(["playing", 4000, 0, 5000]);
  });

  it.each([
    ["pause keeps the time and the ramp's bar", { type: "playOrPause", countIn: false, now: 12_000, bar: 11 }, { status: "paused", heardMs: 10_000, rampBar: 11, unratedMs: 10_000 }],
    ["stop resets the timer and the ramp; the unrated time stays", { type: "stop", now: 12_000 }, { status: "stopped", heardMs: 0, rampBar: 0, unratedMs: 10_000 }],
    ["the engine no longer playing ends the stretch", { type: "heard", playing: false, now: 7000, bar: 3 }, { status: "paused", heardMs: 5000, rampBar: 3, unratedMs: 5000 }],
    ["the same status only replaces the transport", { type: "heard", playing: true, now: 9000, bar: 5 }, { status: "playing", heardMs: 0, rampBar: 0, unratedMs: 0 }],
  ] as const)("%s", (_, action, expected) => {
    const playing = run([{ type: "playOrPause", countIn: false, now: 2000, bar: 0 }]);
    const s = practiceStep(playing, action as PracticeAction).state;
    expect({ status: s.transport.status, heardMs: s.heardMs, rampBar: s.rampBar, unratedMs: s.unratedMs }).toEqual(expected);
  });

  it("stretches add up over pauses; rating clears only the unrated time", () => {
    const s = run([
      { type: "playOrPause", countIn: false, now: 0, bar: 0 },
      { type: "playOrPause", countIn: false, now: 20_000, bar: 4 },
      { type: "playOrPause", countIn: false, now: 30_000, bar: 4 },
    ]);
    expect([elapsedMs(s, 40_000), unratedMs(s, 40_000)]).toEqual([30_000, 30_000]);
    const rated = run([{ type: "playOrPause", countIn: false, now: 40_000, bar: 6 }, { type: "rated" }], s);
    expect([rated.heardMs, rated.unratedMs]).toEqual([30_000, 0]);
  });

  it.each([
    ["2.9 s", 2900],
    ["3.0 s", 3000],
  ])("a stretch of %s is reported with its length", (_, ms) => {
    const playing = run([{ type: "playOrPause", countIn: false, now: 1000, bar: 0 }]);
    const paused = run([{ type: "playOrPause", countIn: false, now: 1000 + ms, bar: 0 }], playing);
    expect(endedStretch(playing, paused, 1000 + ms)).toEqual({ from: 1000, ms });
  });

  it("leaving stops and starts afresh; a stopped page needs no stop", () => {
    const playing = run([{ type: "playOrPause", countIn: false, now: 0, bar: 0 }]);
    const left = practiceStep(playing, { type: "leave", now: 5000 });
    expect([left.effect, left.state, endedStretch(playing, left.state, 5000)]).toEqual(["stop", INITIAL_PRACTICE, { from: 0, ms: 5000 }]);
    expect(practiceStep(INITIAL_PRACTICE, { type: "leave", now: 0 }).effect).toBeNull();
  });

  it("a round of 60 s is over after 60 s heard", () => {
    const s = run([{ type: "playOrPause", countIn: false, now: 0, bar: 0 }]);
    expect([timeLeftMs(s, 59_001, 60), timeLeftMs(s, 60_000, 60), timeLeftMs(s, 75_000, 60)]).toEqual([999, 0, 0]);
  });
});

describe("shown values", () => {
  it.each([
    [0, "00:00", "0:00"],
    [999, "00:00", "0:01"],
    [65_000, "01:05", "1:05"],
    [3_600_000 + 61_000, "1:01:01", "61:01"],
  ])("%i ms: timer %s, time left %s", (ms, timer, left) => {
    expect([timerText(ms), timeLeftText(ms)]).toEqual([timer, left]);
  });

  it.each([
    [false, 12, 97],
    [true, 0, 80],
    [true, 11, 80 + 2 * 4],
    [true, 12, 80 + 3 * 4],
    [true, 999, 120],
  ])("ramp on %s at bar %i: %i BPM", (on, bar, bpm) => {
    expect(tempoInForce(97, { on, start: 80, target: 120, increase: 4, every: 4 }, bar)).toBe(bpm);
  });
});
