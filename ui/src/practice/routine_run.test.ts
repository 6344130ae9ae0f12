import { describe, expect, it } from "vitest";
import { abandoned, newRun, percentOfTarget, runStep, runTotals, type Run, type RunEffect, type RunEvent } from "./routine_run";

function play(events: RunEvent[], run: Run = newRun(4)) {
  const effects: RunEffect[] = [];
  for (const event of events) {
    const out = runStep(run, event);
    run = out.run;
    effects.push(...out.effects);
  }
  return { run, effects };
}

const rateGood: RunEvent = { type: "rate", rating: "good", bpm: 100, seconds: 60 };
const next = (unratedMs: number, status: "playing" | "paused" | "stopped" = "paused"): RunEvent => ({ type: "next", bpm: 100, status, unratedMs });

describe("routine run events", () => {
  it("next after play asks for a rating first, pausing a playing step", () => {
    const { run, effects } = play([{ type: "played" }, next(40_000, "playing")]);
    expect([run.index, run.gate, effects]).toEqual([0, { bpm: 100, ended: false }, [{ kind: "pause" }]]);
    const rated = play([rateGood], run);
    expect([rated.run.index, rated.run.results[0], rated.effects]).toEqual([1, { rating: "good", bpm: 100, seconds: 60 }, [{ kind: "record", step: 0, rating: "good", bpm: 100, seconds: 60 }]]);
  });

  it("going back to a rated step and pressing next without playing moves on without asking", () => {
    const { run } = play([next(5000), rateGood, { type: "previous", status: "stopped" }, next(0)]);
    expect([run.index, run.gate]).toEqual([1, null]);
  });

  it("next on a step never played moves on without asking and leaves it without a result", () => {
    const { run, effects } = play([next(0), next(0, "stopped")]);
    expect([run.index, run.gate, run.results, effects]).toEqual([2, null, [null, null, null, null], []]);
  });

  it("go to step 4 from step 1 after playing asks, then goes to step 4", () => {
    const { run, effects } = play([{ type: "played" }, { type: "goTo", index: 3, bpm: 90, status: "countingIn", unratedMs: 1000 }, { type: "dontTrack", bpm: 90, seconds: 1 }]);
    expect([run.index, run.results[0], effects]).toEqual([3, { rating: null, bpm: 90, seconds: 1 }, [{ kind: "cancelCountIn" }]]);
  });

  it.each([
    ["closing after the countdown ran out stops the step", { type: "dismiss" }, [{ kind: "stop" }]],
    ["repeat stops the step so its countdown starts again", { type: "repeat" }, [{ kind: "stop" }]],
  ] as const)("%s", (_, event, effects) => {
    const { run } = play([{ type: "ended", bpm: 100 }]);
    const out = runStep(run, event);
    expect([out.run.gate, out.effects, out.run.index]).toEqual([null, effects, 0]);
  });

  it("closing a gate that came from next does not stop", () => {
    const { run } = play([next(40_000)]);
    expect(runStep(run, { type: "dismiss" }).effects).toEqual([]);
  });

  it("previous is refused on the first step, while playing, and under a gate", () => {
    const second = play([next(1000), rateGood]).run;
    expect(runStep(newRun(3), { type: "previous", status: "stopped" }).run.index).toBe(0);
    expect(runStep(second, { type: "previous", status: "playing" }).run.index).toBe(1);
    expect(runStep(play([{ type: "ended", bpm: 1 }], second).run, { type: "previous", status: "paused" }).run.index).toBe(1);
  });

  it("finishing the last step ends the run; skipped steps have no result; nothing happens after", () => {
    const { run, effects } = play([{ type: "played" }, next(1000), rateGood, { type: "goTo", index: 2, bpm: 80, status: "stopped", unratedMs: 0 }, next(30_000), { type: "rate", rating: "bad", bpm: 80, seconds: 30 }], newRun(3));
    expect([run.finished, run.results[1], runTotals(run), effects.at(-1), abandoned(run)]).toEqual([true, null, { seconds: 90, done: 2 }, { kind: "finished" }, false]);
    expect(runStep(run, next(1000)).run).toBe(run);
  });

  it("a played run left before its end is abandoned", () => {
    expect([abandoned(play([{ type: "played" }]).run), abandoned(newRun(2))]).toEqual([true, false]);
  });
});

describe("the summary's percent of target", () => {
  it.each([
    ["any rating at the target", 120, 120, 100],
    ["a slower go, rounded", 100, 120, 83],
    ["faster than the target", 150, 140, 107],
    ["no target", 100, 0, 0],
  ])("%s", (_, bpm, target, percent) => expect(percentOfTarget(bpm, target)).toBe(percent));
});
