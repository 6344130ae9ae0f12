import { describe, expect, it } from "vitest";
import { createTuningChoice, readTuningChoice, REFERENCE_TUNING_KEY, resolveChoice, soundingTuning } from "./tuning_choice";
import type { Tuning } from "./tuning";

function memoryStorage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

const OWN: Tuning = { id: "custom-1", instrument: "guitar", name: "Mine", strings: [38, 43, 48, 53, 57, 62] };

describe("the reference tuning", () => {
  it.each([
    ['"dropD"', { tuning: "dropD", capo: 0 }],
    ['{"tuning": "dadgad", "capo": 3}', { tuning: "dadgad", capo: 3 }],
    ['{"tuning": "dadgad", "capo": 13}', { tuning: "dadgad", capo: 0 }],
    ['{"tuning": "dadgad", "capo": 2.5}', { tuning: "dadgad", capo: 0 }],
    ['{"capo": 3}', { tuning: "standardE", capo: 0 }],
    ["{", { tuning: "standardE", capo: 0 }],
  ])("reads %s", (text, wanted) => expect(readTuningChoice(text)).toEqual(wanted));

  it.each([
    ["fullStepDown", "standardE"],
    ["halfStepDown", "halfStepDown"],
    ["dropC", "dropC"],
    ["guitar-7-whole-step-down", "standardE"],
    ["no-such-tuning", "standardE"],
    ["custom-1", "custom-1"],
    ["custom-2", "standardE"],
    ["tab:38-45-50-55-59-64", "dropD"],
  ])("resolves %s as %s", (id, wanted) => expect(resolveChoice(id, [OWN]).id).toBe(wanted));

  it("takes the old scales screen's tuning when the key is missing, and writes it under the new key", () => {
    const storage = memoryStorage({ "chordova.scalesScreen": '{"tuning": "dropD", "root": 4}' });
    const store = createTuningChoice(storage);
    expect(store.get()).toEqual({ tuning: "dropD", capo: 0 });
    expect(JSON.parse(storage.getItem(REFERENCE_TUNING_KEY)!)).toEqual({ tuning: "dropD", capo: 0 });
    store.set({ tuning: "dadgad", capo: 2 });
    expect(JSON.parse(storage.getItem(REFERENCE_TUNING_KEY)!)).toEqual({ tuning: "dadgad", capo: 2 });
  });

  it("raises every string by the capo", () => expect(soundingTuning(OWN, 2).strings).toEqual([40, 45, 50, 55, 59, 64]));
});
