import { describe, expect, it } from "vitest";
import { createPracticeTracker, type Played } from "./practice_time";

function tracker() {
  const logs: [Played, number, number][] = [];
  let wall = 1_000_000;
  const t = createPracticeTracker({
    logPractice: async (played, startedAt, seconds) => void logs.push([played, startedAt, seconds]),
    wallNow: () => wall,
    log: { error: () => {} },
  });
  return { t, logs, setWall: (ms: number) => (wall = ms) };
}

const tab: Played = { kind: "tab", id: "t1" };
const metronome: Played = { kind: "metronome", name: "Metronome" };

describe("practice-time tracker", () => {
  it.each([
    ["2.9 s is not logged", 2900, []],
    ["3.0 s is logged as 3 s", 3000, [[tab, 1_000_000, 3]]],
    ["whole seconds", 65_999, [[tab, 1_000_000, 65]]],
  ])("%s", async (_, heard, logs) => {
    const { t, logs: got } = tracker();
    t.report(tab, 500);
    t.report(tab, 1500); // the same thing goes on
    t.report(null, 500 + heard);
    await t.lastWrite();
    expect(got).toEqual(logs);
  });

  it("another thing heard ends the stretch and starts one", async () => {
    const { t, logs, setWall } = tracker();
    t.report(tab, 0);
    setWall(2_000_000);
    t.report(metronome, 4000);
    t.report(null, 10_000);
    await t.lastWrite();
    expect(logs).toEqual([
      [tab, 1_000_000, 4],
      [metronome, 2_000_000, 6],
    ]);
  });

  it("a failed write is logged and the last write still settles", async () => {
    const errors: unknown[] = [];
    const t = createPracticeTracker({
      logPractice: () => Promise.reject("a rating or practice log out of range"),
      wallNow: () => 0,
      log: { error: (_source, value) => void errors.push(value) },
    });
    t.report(tab, 0);
    t.report(null, 5000);
    await t.lastWrite();
    expect(errors).toEqual(["a rating or practice log out of range"]);
  });
});
