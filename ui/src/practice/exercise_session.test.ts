import { describe, expect, it } from "vitest";
import type { Anchor } from "../player/follow";
import type { Transport } from "../player/transport";
import type { ExerciseRecord } from "./collections";
import { createSession, type TabDriver } from "./exercise_session";

type Kind = "tab" | "custom" | "chordChange";

function sessionOn(type: Kind, options: { round?: number | null; run?: boolean } = {}) {
  const calls: { operation: string; args: unknown }[] = [];
  const engineCalls: string[] = [];
  const played: { about: Record<string, unknown>; seconds: number }[] = [];
  const ratings: unknown[] = [];
  const clock = { t: 0 };
  const engine = new Proxy({}, { get: (_, name) => () => (engineCalls.push(String(name)), Promise.resolve(null)) }) as never;
  const session = createSession({
    engine,
    run: (async (operation: string, args: unknown) => {
      calls.push({ operation, args });
      return null;
    }) as never,
    log: { error: () => {} },
    now: () => clock.t,
    played: (about, seconds) => played.push({ about: about as unknown as Record<string, unknown>, seconds }),
    rated: (rating, facts) => ratings.push({ rating, ...facts }),
  });
  const exercise = { id: "e1", name: "Lick", currentBpm: 100, targetBpm: 120, content: { type }, practice: { accents: [true, false, false, false], countIn: false } } as unknown as ExerciseRecord;
  session.open(exercise, options.round ?? null, options.run ?? false);
  const driverCalls: string[] = [];
  const driver: TabDriver & { heard: boolean } = {
    heard: true,
    playOrPause: () => driverCalls.push("playOrPause"),
    stop: () => driverCalls.push("stop"),
    cancelCountIn: () => driverCalls.push("cancelCountIn"),
    stale: () => !driver.heard,
    loop: () => false,
  };
  const at = (t: number) => {
    clock.t = t;
    return session;
  };
  const mirror = (status: Transport["status"], t = clock.t) => at(t).dispatch({ type: "mirror", transport: { status, before: "stopped" }, now: t, bar: 0 });
  const logs = () => calls.filter((c) => c.operation === "logPractice").map((c) => (c.args as { seconds: number }).seconds);
  const marks = () => calls.filter((c) => c.operation === "markExercisePlayed").length;
  const entries = () => calls.filter((c) => c.operation === "addProgressEntry").map((c) => c.args);
  return { session, at, mirror, driver, driverCalls, engineCalls, logs, marks, played, ratings, entries };
}

/** The first heard beat of a metronome start, heard at `t`. */
const heardStart = (t: number): Anchor => ({
  source: "metronome", heardAtMs: t, scoreMs: 0, scale: 1, playing: true, jump: true, bpm: 100, beat: 0, onset: true, ended: false, countInBeat: 0, bar: 0,
});

describe("exercise session", () => {
  it("a tab exercise is marked played when the tab player it mirrors starts, once per start", () => {
    const { mirror, marks } = sessionOn("tab");
    mirror("playing");
    mirror("playing");
    expect(marks()).toBe(1);
    mirror("paused");
    expect(marks()).toBe(1);
    mirror("playing");
    expect(marks()).toBe(2);
  });

  it("an exercise on its own transport is marked played on play, not on pause", () => {
    const { session, marks } = sessionOn("custom");
    session.playOrPause(false);
    expect(marks()).toBe(1);
    session.playOrPause(false);
    expect(marks()).toBe(1);
  });

  it.each([
    ["play", "playing" as const, (s: ReturnType<typeof createSession>) => s.playOrPause(true), "playOrPause"],
    ["stop", "paused" as const, (s: ReturnType<typeof createSession>) => s.stop(), "stop"],
    ["cancel the count-in", "countingIn" as const, (s: ReturnType<typeof createSession>) => s.cancelCountIn(), "cancelCountIn"],
    ["hold while playing", "playing" as const, (s: ReturnType<typeof createSession>) => s.hold(), "playOrPause"],
    ["hold while counting in", "countingIn" as const, (s: ReturnType<typeof createSession>) => s.hold(), "cancelCountIn"],
  ])("%s reaches the tab player of a tab exercise, not the metronome", (_, status, command, expected) => {
    const { session, mirror, driver, driverCalls, engineCalls } = sessionOn("tab");
    session.attachTab(driver);
    mirror(status);
    command(session);
    expect(driverCalls).toEqual([expected]);
    expect(engineCalls.filter((c) => c.startsWith("metronome"))).toEqual([]);
    // The practice state follows the tab player, never runs ahead of it.
    expect(session.state.get().transport.status).toBe(status);
  });

  it("a tab step of a run ends on time: the tab player stops, the runner is told, the countdown holds 0", () => {
    const { session, at, mirror, driver, driverCalls } = sessionOn("tab", { round: 60, run: true });
    session.attachTab(driver);
    const ended: number[] = [];
    session.onRoundEnd((bpm) => ended.push(bpm));
    mirror("playing", 1000);
    session.showHeard(90);
    at(60_999).tick();
    expect(driverCalls).toEqual([]);
    driver.heard = false;
    at(61_000).tick();
    expect(driverCalls).toEqual([]);
    driver.heard = true;
    at(61_000).tick();
    expect([driverCalls, ended, session.shown.get().roundEnded]).toEqual([["stop"], [90], true]);
    mirror("stopped");
    at(61_100).tick();
    expect([driverCalls.length, ended.length, session.shown.get().roundEnded]).toEqual([1, 1, true]);
    // Playing again starts the countdown afresh.
    mirror("playing", 70_000);
    expect(session.shown.get().roundEnded).toBe(false);
  });

  it("a chord-change round outside a run stops by itself and resets its timer, keeping the unrated minute", () => {
    const { session, at, engineCalls } = sessionOn("chordChange", { round: 60 });
    const ended: number[] = [];
    session.onRoundEnd((bpm) => ended.push(bpm));
    at(0).playOrPause(false);
    session.anchors([heardStart(0)]);
    for (let t = 0; t <= 60_000; t += 1000) session.anchors([{ ...heardStart(t), jump: false, scoreMs: t }]);
    at(60_000).tick();
    expect(session.state.get().transport.status).toBe("stopped");
    expect([session.shown.get().roundEnded, session.shown.get().elapsedMs, ended, engineCalls.includes("metronomeStop")]).toEqual([false, 0, [], true]);
    expect(session.unrated()).toBe(60_000);
  });

  it.each([
    [2999, []],
    [3000, [3]],
    [3499, [3]],
  ])("a stretch heard for %i ms logs %j seconds", (ms, logged) => {
    const { session, at, logs, played } = sessionOn("custom");
    at(0).playOrPause(false);
    session.anchors([heardStart(0)]);
    at(ms).playOrPause(false);
    expect(logs()).toEqual(logged);
    expect(played.map((p) => [p.seconds, p.about.what, p.about.exercise, p.about.routine])).toEqual(logged.map((s) => [s, "exercise", "custom", false]));
  });

  it("without a count-in the time starts when the first beat is heard, not at the press", () => {
    const { session, at, logs } = sessionOn("custom");
    at(0).playOrPause(false);
    at(800).tick();
    expect(session.shown.get().elapsedMs).toBe(0);
    session.anchors([heardStart(1000)]);
    at(3999).playOrPause(false);
    expect([logs(), session.unrated()]).toEqual([[], 2999]);
  });

  it.each([
    ["a rating outside a run", false, "good" as const, { rating: "good", routine: false }, [{ id: "e1", bpm: 300, rating: "good", seconds: 40 }], 0],
    ["Don't Track outside a run keeps the unrated time", false, null, { rating: "none", routine: false }, [], 40_000],
    ["Don't Track in a run clears it; the run records nothing", true, null, { rating: "none", routine: true }, [], 0],
    ["a rating in a run is left to the run to record", true, "bad" as const, { rating: "bad", routine: true }, [], 0],
  ])("%s: reported as rated", (_, run, rating, reported, recorded, unrated) => {
    const { session, at, ratings, entries } = sessionOn("custom", { run });
    at(0).playOrPause(false);
    session.anchors([heardStart(0)]);
    at(40_000).playOrPause(false);
    expect(session.answer(rating, 420)).toBe(40);
    expect(ratings).toEqual([{ ...reported, exercise: "custom", bpm: 300, seconds: 40, pack: undefined }]);
    expect([entries(), session.unrated()]).toEqual([recorded, unrated]);
  });
});
