import { describe, expect, test } from "vitest";
import { cleanCapo, createTuningChoice, readChoice, REFERENCE_TUNING_KEY, soundingTuning } from "./tuning_choice";
import { fromLibrary, STANDARD_TUNING } from "./tunings";

function memory(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

describe("the reference tuning", () => {
  test.each([
    ['{"tuning":"dropD","capo":3}', { tuning: "dropD", capo: 3 }],
    ['"dropC"', { tuning: "dropC", capo: 0 }],
    ['{"tuning":"dropD","capo":13}', { tuning: "dropD", capo: 0 }],
    ['{"tuning":"dropD","capo":2.5}', { tuning: "dropD", capo: 0 }],
    ['{"tuning":7,"capo":2}', { tuning: "standardE", capo: 0 }],
    ["[1]", { tuning: "standardE", capo: 0 }],
    ["not json", { tuning: "standardE", capo: 0 }],
  ])("stored %s", (text, choice) => {
    const store = createTuningChoice(memory({ [REFERENCE_TUNING_KEY]: text }));
    expect(store.get().id).toBe(choice.tuning);
    expect(store.get().capo).toBe(choice.capo);
  });

  test("a missing key takes the old scales screen's tuning and writes it at once", () => {
    const storage = memory({ "chordova.scalesScreen": '{"tuning":"dropD","root":4}' });
    const store = createTuningChoice(storage);
    expect(store.get().tuning.name).toBe("Drop D");
    expect(JSON.parse(storage.map.get(REFERENCE_TUNING_KEY)!)).toEqual({ tuning: "dropD", capo: 0 });
    const fresh = memory();
    createTuningChoice(fresh);
    expect(JSON.parse(fresh.map.get(REFERENCE_TUNING_KEY)!)).toEqual({ tuning: "standardE", capo: 0 });
  });

  test.each([
    ["fullStepDown", "Standard"],
    ["halfStepDown", "Half Step Down"],
    ["dropC", "Drop C"],
    ["guitar-6-baritone", "Standard"],
    ["nothing", "Standard"],
    ["tab:38-45-50-55-59-62", "Double Drop D"],
    ["tab:39-45-50-55-59-64", "Tab: D# A D G B E"],
  ])("%s is used as %s", (id, name) => {
    expect(createTuningChoice(memory({ [REFERENCE_TUNING_KEY]: JSON.stringify({ tuning: id, capo: 0 }) })).get().tuning.name).toBe(name);
  });

  test("an own tuning is used once the own list arrives; listeners hear only real changes", () => {
    const storage = memory({ [REFERENCE_TUNING_KEY]: '{"tuning":"custom-7","capo":1}' });
    const store = createTuningChoice(storage);
    let told = 0;
    store.subscribe(() => told++);
    expect(store.get().tuning.name).toBe("Standard");
    const mine = fromLibrary({ id: "custom-7", name: "Mine", instrument: "guitar", strings: [38, 43, 50, 55, 59, 64], short: null, flats: false });
    store.ownTunings([mine]);
    expect(store.get().tuning.name).toBe("Mine");
    expect(told).toBe(1);
    store.ownTunings([{ ...mine }]);
    expect(told).toBe(1);
    store.setCapo(14);
    expect(store.get().capo).toBe(0);
    expect(JSON.parse(storage.map.get(REFERENCE_TUNING_KEY)!)).toEqual({ tuning: "custom-7", capo: 0 });
    store.ownTunings([]);
    expect(store.get().tuning.name).toBe("Standard");
    expect(store.get().id).toBe("custom-7");
  });

  test("capos", () => {
    expect([0, 12, -1, 13, 1.5, "3", null].map(cleanCapo)).toEqual([0, 12, 0, 0, 0, 0, 0]);
    expect(readChoice(undefined)).toEqual({ tuning: "standardE", capo: 0 });
  });
});

describe("the tuning under a capo", () => {
  test("raises every string by the capo", () =>
    expect(soundingTuning({ ...STANDARD_TUNING, strings: [38, 43, 48, 53, 57, 62] }, 2).strings).toEqual([40, 45, 50, 55, 59, 64]));
});
