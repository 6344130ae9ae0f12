import { describe, expect, it } from "vitest";
import { createTimelines } from "./timelines";

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    storage: {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    } as unknown as Storage,
  };
}

const CHORDS = "chordova.chordTimeline";
const SCALES = "chordova.scalesTimeline";
const drop = (chord: string, x: number) => ({ type: "drop" as const, chord, bass: null, x });

describe("the Chords and Scales screens' timelines", () => {
  it("acts on the named one only, each kept under its own key", () => {
    const { items, storage } = memoryStorage({ [CHORDS]: JSON.stringify({ blocks: [{ chord: "G:major", bass: null, start: 0, length: 3840 }], held: "p1", bars: 4 }) });
    const t = createTimelines(storage);
    t.dispatchOn("scales", drop("A:minor", 4000));
    t.dispatchOn("scales", { type: "bars", bars: 6 });
    expect(t.stores.chords.get().blocks.map((b) => b.chord)).toEqual(["G:major"]);
    expect(t.stores.scales.get().blocks.map((b) => b.chord)).toEqual(["A:minor"]);

    t.dispatchOn("chords", { type: "undo" });
    expect(t.stores.scales.get().bars).toBe(6);
    expect(t.stores.chords.get().bars).toBe(4);

    const again = createTimelines(storage);
    expect(again.stores.scales.get()).toMatchObject({ blocks: [{ chord: "A:minor", start: 3840, length: 3840 }], held: null, bars: 6 });
    expect(again.stores.chords.get()).toMatchObject({ held: "p1", bars: 4 });
    expect(JSON.parse(items.get(SCALES)!)).toEqual({ blocks: [{ chord: "A:minor", bass: null, start: 3840, length: 3840 }], held: null, bars: 6 });
  });

  it.each([
    ["unreadable text", "{", { blocks: [], held: null, bars: 4 }],
    ["a list", "[1, 2]", { blocks: [], held: null, bars: 4 }],
    [
      "bad fields",
      JSON.stringify({
        blocks: [{ chord: "H:major", bass: null, start: 0, length: 3840 }, { chord: "E:minor", bass: 4, start: 3840, length: 480, frets: [0, 2, 2, 0, 0, 0] }],
        held: 12,
        bars: 99,
      }),
      { blocks: [{ chord: "E:minor", bass: 4, start: 3840, length: 480, frets: [0, 2, 2, 0, 0, 0] }], held: null, bars: 16 },
    ],
    ["blocks past the stored bars", JSON.stringify({ blocks: [{ chord: "C:major", start: 7680, length: 3840 }], held: "x", bars: 1 }),
      { blocks: [{ chord: "C:major", bass: null, start: 7680, length: 3840 }], held: "x", bars: 3 }],
  ])("a stored scales timeline with %s is read field by field", (_, text, wanted) => {
    const t = createTimelines(memoryStorage({ [SCALES]: text }).storage);
    expect(t.stores.scales.get()).toMatchObject({ ...wanted, selected: null, undo: [], redo: [] });
    expect(t.stores.chords.get().blocks).toEqual([]);
  });
});
