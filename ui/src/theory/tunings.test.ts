import { describe, expect, test } from "vitest";
import { allowedOnScreens, guessInstrument, SHIPPED_TUNINGS, shippedTuning, tabTuning, tuningOfTabId, uniformLowering } from "./tunings";

describe("tunings", () => {
  test("the shipped table", () => {
    expect(SHIPPED_TUNINGS).toHaveLength(95);
    expect(shippedTuning("standardE")?.strings).toEqual([40, 45, 50, 55, 59, 64]);
  });

  test.each([
    [[38, 45, 50, 55, 59, 64], 0, "Drop D", 0],
    [[38, 45, 50, 55, 59, 62], 0, "Double Drop D", 0],
    [[40, 45, 50, 55, 59, 64], 14, "Tab: F# B E A C# F#", 0],
    [[67, 60, 64, 69], 0, "Ukulele Standard", 0],
    [[48, 55, 62, 69], 0, "Tenor Banjo", 0],
    [[40, 45, 50, 55, 59, 64], 3, "Standard", 3],
  ])("%o capo %i is %s", (strings, capo, name, outCapo) => {
    const found = tabTuning(strings, capo);
    expect([found?.tuning.name, found?.capo]).toEqual([name, outCapo]);
  });

  test("instrument guesses, tab ids and uniform lowering", () => {
    expect([[55, 62, 69, 76], [67, 50, 55, 59, 62], [28, 33, 38, 43], [40, 45], [40, 45, 50, 55, 59, 64]].map(guessInstrument))
      .toEqual(["mandolin", "banjo", "bass", null, "guitar"]);
    expect(tuningOfTabId("tab:38-45-50-55-59-62")?.id).toBe("guitar-6-double-drop-d");
    expect(tuningOfTabId("tab:37-45-50-55-59-62")?.id).toBe("tab:37-45-50-55-59-62");
    expect(tuningOfTabId("tab:8-45-50")).toBeNull();
    const byId = (id: string) => shippedTuning(id)!;
    expect(["halfStepDown", "fullStepDown", "dropC", "guitar-6-baritone", "guitar-7-whole-step-down", "bass-4-half-step-down"].map((id) => uniformLowering(byId(id))))
      .toEqual([1, 2, 0, 5, 2, 1]);
    expect(["halfStepDown", "fullStepDown", "dropC", "guitar-6-baritone"].map((id) => allowedOnScreens(byId(id)))).toEqual([true, false, true, false]);
  });
});
