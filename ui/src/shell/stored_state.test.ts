import { describe, expect, it } from "vitest";
import { createStoredStore } from "./store";
import {
  DEFAULT_METRONOME,
  focusModeKey,
  keyHintsKey,
  libraryEmptyKey,
  metronomeKey,
  progressEntriesKey,
  railedKey,
  routinesColumnKey,
  sidebarCollapsedKey,
  tabsColumnKey,
  tabViewKey,
  volumeKey,
} from "./stored_state";

describe("stored values read back field by field", () => {
  const volumes: [string | null, number][] = [
    [null, 1],
    ["0.25", 0.25],
    ["1.7", 1],
    ["-2", 0],
    ["abc", 1],
    ["", 1],
    ["1abc", 1],
    ["Infinity", 1],
    ["NaN", 1],
    ["1e-1", 0.1],
  ];
  for (const [text, volume] of volumes) it(`volume ${JSON.stringify(text)}`, () => expect(volumeKey.read(text)).toBe(volume));

  const flags: [string, ReturnType<typeof sidebarCollapsedKey.read>, string | null, boolean][] = [
    ["sidebar", sidebarCollapsedKey.read("true"), "true", true],
    ["sidebar TRUE", sidebarCollapsedKey.read("TRUE"), "TRUE", false],
    ["sidebar missing", sidebarCollapsedKey.read(null), null, false],
    ["key hints off", keyHintsKey.read("false"), "false", false],
    ["key hints other", keyHintsKey.read("no"), "no", true],
    ["library intro hidden", libraryEmptyKey("tabs").read("false"), "false", false],
    ["progress entries", progressEntriesKey.read("shown"), "shown", true],
    ["progress entries hidden", progressEntriesKey.read("yes"), "yes", false],
    ["focus mode", focusModeKey.read("true"), "true", true],
    ["railed", railedKey("chords").read('{"railed":true}'), '{"railed":true}', true],
    ["railed truthy", railedKey("chords").read('{"railed":1}'), '{"railed":1}', false],
    ["railed not JSON", railedKey("tracks").read("{"), "{", false],
  ];
  for (const [name, value, , expected] of flags) it(name, () => expect(value).toBe(expected));

  it("names the keys", () => {
    expect([sidebarCollapsedKey.key, libraryEmptyKey("exercises").key, railedKey("details").key, tabsColumnKey.key]).toEqual([
      "chordova.sidebarCollapsed",
      "chordova.libraryEmpty.exercises",
      "chordova.detailsColumn",
      "chordova.tabsColumn",
    ]);
  });

  it("columns: folders with an unknown sort give folders, newest first", () => {
    expect(tabsColumnKey.read('{"tab":"folders","sort":"loudest","collapsed":["f1",2],"railed":"yes","openTabId":7}')).toEqual({
      tab: "folders",
      sort: "newest",
      collapsed: ["f1"],
      railed: false,
      open: null,
    });
    expect(routinesColumnKey.read('{"tab":"folders","openRoutineId":"r1","railed":true}')).toEqual({
      tab: "all",
      sort: "newest",
      collapsed: [],
      railed: true,
      open: "r1",
    });
    expect(JSON.parse(tabsColumnKey.write({ tab: "all", sort: "nameAZ", collapsed: [], railed: false, open: "t1" })!)).toEqual({
      tab: "all",
      sort: "nameAZ",
      collapsed: [],
      railed: false,
      openTabId: "t1",
    });
  });

  const views: [string | null, { notation: string; zoom: number }][] = [
    [null, { notation: "tab", zoom: 1 }],
    ['{"notation":"notes","zoom":1.24}', { notation: "notes", zoom: 1.2 }],
    ['{"notation":"staff","zoom":1.4}', { notation: "tab", zoom: 1 }],
    ['{"zoom":0.66}', { notation: "tab", zoom: 0.7 }],
    ['{"zoom":0.64}', { notation: "tab", zoom: 1 }],
    ["[1]", { notation: "tab", zoom: 1 }],
  ];
  for (const [text, view] of views) it(`tab view ${text}`, () => expect(tabViewKey.read(text)).toEqual(view));

  it("metronome: a tempo of 500 gives 300 and every other field its default", () => {
    expect(metronomeKey.read('{"bpm":500}')).toEqual({ ...DEFAULT_METRONOME, bpm: 300 });
  });

  it("metronome: each field is brought into its range", () => {
    const read = metronomeKey.read(
      JSON.stringify({
        bpm: 20,
        beats: 3,
        accents: [false, true, true, true, true],
        subdivision: "sixteenth",
        sound: "metal-blast-beat",
        skipPercent: 72,
        rampOn: "yes",
        ramp: { start: 200, target: 150, increase: 0, every: 99 },
        countIn: false,
      }),
    );
    expect(read).toEqual({
      bpm: 30,
      beats: 3,
      accents: [false, true, true],
      subdivision: "none",
      sound: "metal-blast-beat",
      skipPercent: 70,
      rampOn: false,
      ramp: { start: 200, target: 200, increase: 1, every: 32 },
      countIn: false,
    });
    expect(metronomeKey.read('{"beats":6,"accents":[true]}').accents).toEqual([true, false, false, false, false, false]);
    expect(metronomeKey.read('{"skipPercent":13}').skipPercent).toBe(15);
  });

  it.each([
    ['{"bpm": 500}', { ...DEFAULT_METRONOME, bpm: 300 }],
    ["not json", DEFAULT_METRONOME],
    [null, DEFAULT_METRONOME],
    [
      '{"beats": 3, "accents": [false, true, true, true], "subdivision": "sixteenth", "sound": "polka", "skipPercent": 33, "ramp": {"start": 150, "target": 90, "increase": 0, "every": 99}, "countIn": "yes"}',
      {
        ...DEFAULT_METRONOME,
        beats: 3,
        accents: [false, true, true],
        skipPercent: 35,
        ramp: { start: 150, target: 150, increase: 1, every: 32 },
      },
    ],
    ['{"beats": 6, "accents": "all"}', { ...DEFAULT_METRONOME, beats: 6, accents: [true, false, false, false, false, false] }],
  ])("metronome: %s is read as its repaired settings", (text, settings) => expect(metronomeKey.read(text)).toEqual(settings));

  it("a stored store writes on change and survives storage that fails", () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    } as unknown as Storage;
    const focus = createStoredStore(focusModeKey, storage);
    focus.set(true);
    expect(items.get("chordova.focusMode")).toBe("true");
    focus.set(false);
    expect(items.has("chordova.focusMode")).toBe(false);

    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    } as unknown as Storage;
    const collapsed = createStoredStore(sidebarCollapsedKey, broken);
    expect(collapsed.get()).toBe(false);
    collapsed.set(true);
    expect(collapsed.get()).toBe(true);
  });
});
