import { describe, expect, test } from "vitest";
import { railedForRoom, type RailColumn } from "./room";

const none = { sidebar: false, library: false, tracks: false };

describe("columns folded for the score's room", () => {
  const cases: { width: number; stored?: Partial<Record<RailColumn, boolean>>; folded: RailColumn[] }[] = [
    { width: 2400, folded: [] },
    { width: 1920, folded: ["sidebar"] },
    { width: 1600, folded: ["sidebar", "library"] },
    { width: 1280, folded: ["sidebar", "library"] },
    { width: 1024, folded: ["sidebar", "library", "tracks"] },
    // A column stored as folded already gives its room.
    { width: 1600, stored: { sidebar: true }, folded: ["library"] },
    { width: 1920, stored: { tracks: true }, folded: [] },
    { width: 1024, stored: { tracks: true }, folded: ["sidebar"] },
  ];
  test.each(cases)("$width px with $stored folds $folded", ({ width, stored, folded }) => {
    expect([...railedForRoom(width, { ...none, ...stored })]).toEqual(folded);
  });
});
