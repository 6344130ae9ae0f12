import { describe, expect, it } from "vitest";
import type { ExerciseRecord } from "./collections";
import { createSession } from "./exercise_session";

const engine = new Proxy({}, { get: () => () => Promise.resolve(null) }) as never;

function sessionOn(type: "tab" | "custom") {
  const calls: string[] = [];
  const session = createSession({
    engine,
    run: (async (operation: string) => {
      calls.push(operation);
      return null;
    }) as never,
    log: { error: () => {} } as never,
    now: () => 0,
  });
  const exercise = { id: "e1", name: "Lick", currentBpm: 100, targetBpm: 120, content: { type }, practice: { accents: [true, false, false, false] } } as unknown as ExerciseRecord;
  session.open(exercise, null);
  return { session, played: () => calls.filter((c) => c === "markExercisePlayed").length };
}

describe("exercise session", () => {
  it("a tab exercise is marked played when the tab player it mirrors starts, once per start", () => {
    const { session, played } = sessionOn("tab");
    const mirror = (status: "playing" | "paused" | "stopped") =>
      session.dispatch({ type: "mirror", transport: { status, before: "stopped" }, now: 0, bar: 0 });
    mirror("playing");
    mirror("playing");
    expect(played()).toBe(1);
    mirror("paused");
    expect(played()).toBe(1);
    mirror("playing");
    expect(played()).toBe(2);
  });

  it("an exercise on its own transport is marked played on play, not on pause", () => {
    const { session, played } = sessionOn("custom");
    session.dispatch({ type: "playOrPause", countIn: false, now: 0, bar: 0 });
    expect(played()).toBe(1);
    session.dispatch({ type: "playOrPause", countIn: false, now: 10, bar: 0 });
    expect(played()).toBe(1);
  });
});
