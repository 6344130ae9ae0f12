import { describe, expect, it } from "vitest";
import { DEFAULT_METRONOME, type MetronomeSettings } from "../shell/stored_state";
import { isEdited, openedSettings, presetSettings, presetSummary, saveAction, type PresetRecord } from "./presets";

const preset = (change: Partial<PresetRecord> = {}): PresetRecord => ({
  id: "p1",
  name: "Warm-up",
  favorite: false,
  folderId: null,
  createdAt: 1,
  lastPlayedAt: null,
  ...presetSettings(DEFAULT_METRONOME),
  ...change,
});

describe("a preset's summary line", () => {
  it.each([
    ["the click", {}, "100 BPM · 4 beats · Click"],
    ["eighths", { bpm: 132, beats: 3, subdivision: "eighth" as const }, "132 BPM · 3 beats · 8th notes"],
    ["triplets", { subdivision: "triplet" as const }, "100 BPM · 4 beats · Triplets"],
    ["a ramp", { rampOn: true, ramp: { start: 80, target: 120, increase: 4, every: 4 } }, "Ramp 80 → 120 · 4 beats · Click"],
    ["a groove: its style and name joined by a space", { sound: "hard-rock-crash-quarters" }, "100 BPM · Hard Rock Crash Quarters"],
    ["a groove with a ramp", { sound: "reggaeton-dembow", rampOn: true }, "Ramp 80 → 120 · Reggaeton Dembow"],
  ])("%s", (_, change, text) => expect(presetSummary(preset(change))).toBe(text));
});

describe("edited", () => {
  const s = (change: Partial<MetronomeSettings>): MetronomeSettings => ({ ...DEFAULT_METRONOME, ...change });
  it.each([
    ["nothing changed", s({}), false],
    ["the skip percentage is not part of a preset", s({ skipPercent: 30 }), false],
    ["the tempo", s({ bpm: 101 }), true],
    ["the beat count", s({ beats: 3, accents: [true, false, false] }), true],
    ["an accent", s({ accents: [true, true, false, false] }), true],
    ["the sound", s({ sound: "punk-skate-beat" }), true],
    ["the subdivision", s({ subdivision: "triplet" }), true],
    ["the count-in", s({ countIn: false }), true],
    ["the ramp switch", s({ rampOn: true }), true],
    ["a ramp value", s({ ramp: { ...DEFAULT_METRONOME.ramp, every: 8 } }), true],
  ])("%s", (_, settings, edited) => expect(isEdited(preset(), settings)).toBe(edited));
});

describe("opening a preset", () => {
  it("takes its settings and keeps the skip percentage set before", () => {
    const current = { ...DEFAULT_METRONOME, skipPercent: 30, bpm: 60 };
    const opened = openedSettings(preset({ bpm: 144, countIn: false }), current);
    expect(opened).toEqual({ ...DEFAULT_METRONOME, bpm: 144, countIn: false, skipPercent: 30 });
  });

  it("repairs what the library holds as stored settings are repaired", () => {
    const opened = openedSettings(preset({ bpm: 999, beats: 6, accents: [true], sound: "polka" }), DEFAULT_METRONOME);
    expect(opened.bpm).toBe(300);
    expect(opened.accents).toEqual([true, false, false, false, false, false]);
    expect(opened.sound).toBe("click");
  });
});

describe("the save dialog's action", () => {
  const active = preset({ name: "Shred" });
  it.each([
    ["the active preset's name", "Shred", active, "Update"],
    ["its name with blanks around it", "  Shred  ", active, "Update"],
    ["another name", "Shred 2", active, "Save as new"],
    ["no active preset", "Shred", null, "Save as new"],
  ])("%s", (_, typed, current, action) => expect(saveAction(typed, current)).toBe(action));
});
