import { describe, expect, test } from "vitest";
import table from "../../../library/data/scales.json";
import { degreesOf, noteNamesOf, POPULAR, popularByName, spelledRoot } from "./scales";

describe("scales", () => {
  test("the popular scales are in the shipped catalogue", () => {
    const ids = new Set(table.scales.map((s) => s.id));
    expect(POPULAR).toHaveLength(19);
    expect(POPULAR.filter((p) => !ids.has(p.key)).map((p) => p.name)).toEqual([]);
    expect(popularByName("Dorian")?.id).toBe("dorian");
  });

  test.each([
    [[0, 3, 5, 6, 7, 10], "R b3 4 b5 5 b7"],
    [[0, 2, 3, 6, 7, 8, 11], "R 2 b3 #4 5 b6 7"],
    [[0, 3, 4, 7, 8, 11], "R b3 3 5 b6 7"],
    [[0, 1, 3, 4, 6, 8, 10], "R b2 #2 3 #4 #5 b7"],
  ])("degrees of %o", (intervals, degrees) => expect(degreesOf(intervals).join(" ")).toBe(degrees));

  test("spelled roots and notes", () => {
    const p = (name: string) => popularByName(name)!;
    expect(noteNamesOf(10, p("Minor Pentatonic"))).toEqual(["Bb", "Db", "Eb", "F", "Ab"]);
    expect(spelledRoot(6, p("Major Pentatonic"))).toBe("F#");
    expect(spelledRoot(1, p("Ionian (Major)"))).toBe("Db");
    expect(noteNamesOf(6, p("Ionian (Major)"))).toEqual(["F#", "G#", "A#", "B", "C#", "D#", "F"]);
  });
});
