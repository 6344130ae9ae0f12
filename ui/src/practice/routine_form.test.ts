import { describe, expect, it } from "vitest";
import { routineFormFor, routineFormStep, stepsSummary, stepsToSave, type RoutineFormAction } from "./routine_form";

const run = (actions: RoutineFormAction[]) => actions.reduce(routineFormStep, routineFormFor(null));

describe("routine form", () => {
  it("adds steps of 5 minutes with their own keys, also for the same exercise", () => {
    const form = run([{ type: "add", exerciseId: "a" }, { type: "add", exerciseId: "a" }, { type: "remove", index: 0 }, { type: "add", exerciseId: "b" }]);
    expect(form.steps).toEqual([
      { key: 1, exerciseId: "a", minutes: 5 },
      { key: 2, exerciseId: "b", minutes: 5 },
    ]);
  });

  it.each([
    [0, 1],
    [2.6, 3],
    [99, 60],
    [Number.NaN, 5],
  ])("minutes %d become %d", (minutes, kept) => {
    expect(run([{ type: "add", exerciseId: "a" }, { type: "setMinutes", index: 0, minutes }]).steps[0].minutes).toBe(kept);
  });

  it("moves are clamped to the list; an edit form keeps the routine's order", () => {
    const form = run(["a", "b", "c"].map((exerciseId) => ({ type: "add", exerciseId }) as RoutineFormAction).concat([{ type: "move", from: 0, to: 9 }]));
    expect(stepsToSave(form).map((s) => s.exerciseId)).toEqual(["b", "c", "a"]);
    const edit = routineFormFor({ name: "Daily", steps: [{ exerciseId: "x", minutes: 10 }, { exerciseId: "y", minutes: 1 }] });
    expect([edit.name, edit.steps.map((s) => s.key), edit.nextKey, stepsSummary(edit.steps)]).toEqual(["Daily", [0, 1], 2, "2 exercises · 11 min"]);
    expect(stepsSummary([{ minutes: 5 }])).toBe("1 exercise · 5 min");
  });
});
