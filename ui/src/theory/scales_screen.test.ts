import { describe, expect, test } from "vitest";
import { cyclePosition, DEFAULT_SCALES_SCREEN, readScalesScreen, rootAfterTuning, scaleExerciseDraft, scalesScreenKey, withPattern } from "./scales_screen";
import { patternById } from "./scales";
import { shippedTuning, STANDARD_TUNING } from "./tunings";

describe("the scales screen's settings", () => {
  test.each([
    [null, DEFAULT_SCALES_SCREEN],
    ["not json", DEFAULT_SCALES_SCREEN],
    ['{"root":4,"pattern":"dorian","position":7,"labels":"notes","colours":true,"degree":3}',
      { ...DEFAULT_SCALES_SCREEN, root: 4, pattern: "dorian", position: 7, labels: "notes", colours: true, degree: 3 }],
    ['{"root":12,"pattern":"nope","position":6,"fiveToneShape":"box","sevenToneShape":"x","labels":1,"colours":"yes","degree":8}',
      { ...DEFAULT_SCALES_SCREEN, fiveToneShape: "box" }],
    ['{"pattern":"minorPentatonic","position":6}', DEFAULT_SCALES_SCREEN],
    ['{"pattern":"s:0-2-3-5-7-9-10","position":2.5,"root":-1}', { ...DEFAULT_SCALES_SCREEN, pattern: "s:0-2-3-5-7-9-10" }],
    ["[3]", DEFAULT_SCALES_SCREEN],
  ])("stored %s", (text, settings) => expect(scalesScreenKey.read(text)).toEqual(settings));

  test("a root on the lowest string follows the tuning", () => {
    const dropD = shippedTuning("dropD")!;
    expect(rootAfterTuning(4, STANDARD_TUNING, dropD)).toBe(2);
    expect(rootAfterTuning(9, STANDARD_TUNING, dropD)).toBe(9);
    // The banjo's short string is not its lowest.
    expect(rootAfterTuning(2, shippedTuning("banjo-5-open-g")!, STANDARD_TUNING)).toBe(4);
  });

  test("picking a pattern keeps a position it has", () => {
    const s = { ...DEFAULT_SCALES_SCREEN, position: 5 };
    expect(withPattern(s, patternById("dorian")!).position).toBe(5);
    expect(withPattern({ ...s, position: 6 }, patternById("blues")!).position).toBeNull();
    expect(withPattern(s, patternById("wholeTone")!)).toMatchObject({ pattern: "wholeTone", position: null });
  });

  test("Left and Right cycle through All and the positions", () => {
    expect(cyclePosition(null, 5, 1)).toBe(1);
    expect(cyclePosition(5, 5, 1)).toBeNull();
    expect(cyclePosition(null, 5, -1)).toBe(5);
    expect(cyclePosition(1, 5, -1)).toBeNull();
  });

  test("the exercise draft: instructions only at a shown position, frets with the capo", () => {
    const s = { ...readScalesScreen({}), position: 1 };
    expect(scaleExerciseDraft(s, STANDARD_TUNING, 2)).toEqual({
      mode: "scale", root: 9, pattern: "minorPentatonic", tuning: "standardE", strings: [40, 45, 50, 55, 59, 64],
      instructions: "Position 1 of 5, frets 5 to 8.",
    });
    expect(scaleExerciseDraft({ ...s, position: null }, STANDARD_TUNING, 0).instructions).toBe("");
  });
});
