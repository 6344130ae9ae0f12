import { describe, expect, it } from "vitest";
import { type Choice, type Pack, REFERENCE_TRACK, soundMenu } from "../player/sounds";
import { referenceMenuShown, usageOption } from "./reference_menu";

const guitarPack: Pack = {
  id: "g", broken: null, name: "Guitar", version: "1",
  instruments: [{ id: "electric", name: "Electric Guitar", role: "electric", uses: ["clean", "crunch", "high_gain"] }],
  tones: [{ id: "clean", name: "Clean", use: "clean" }],
};

describe("the reference sound's menu", () => {
  it.each<[string, Choice, Pack[], string, string | null]>([
    ["no packs: General MIDI's clean electric guitar", "file", [], "Electric Guitar (clean)", "Electric Guitar (clean)"],
    ["a pack: its clean sound", "file", [guitarPack], "Clean", null],
    ["a chosen pack sound", { sound: "distortion" }, [guitarPack], "Distortion", null],
    ["Acoustic, listed among the sounds", { program: 25 }, [], "Acoustic", null],
    ["a program only in the submenu", { program: 40 }, [guitarPack], "Violin", "Violin"],
    ["a pack sound with no pack left", { sound: "bass" }, [], "Electric Guitar (clean)", "Electric Guitar (clean)"],
  ])("shows %s", (_, choice, packs, label, program) => {
    expect(referenceMenuShown(soundMenu(REFERENCE_TRACK, choice, packs))).toEqual({ label, program });
  });

  it("offers every General MIDI program, and the reference track's own sound chooses the stored default", () => {
    const menu = soundMenu(REFERENCE_TRACK, "file", []);
    const families = menu.generalMidi as { family: string; items: { value: string; label: string; choice: Choice }[] }[];
    expect(families.map((f) => f.family)).toEqual([
      "Piano", "Chromatic Percussion", "Organ", "Guitar", "Bass", "Strings", "Ensemble", "Brass",
      "Reed", "Pipe", "Synth Lead", "Synth Pad", "Synth Effects", "Ethnic", "Percussive", "Sound Effects",
    ]);
    const items = families.flatMap((f) => f.items);
    expect(items.map((i) => i.value)).toEqual(Array.from({ length: 128 }, (_, p) => `gm:${p}`));
    expect([items[0].label, items[27].label, items[127].label]).toEqual(["Acoustic Grand Piano", "Electric Guitar (clean)", "Gunshot"]);
    expect(items[27].choice).toBe("file");
    expect(items[40].choice).toEqual({ program: 40 });
  });

  it.each([
    ["distortion", true, "distortion"],
    ["bass", true, "bass"],
    ["gm:25", true, "acoustic"],
    ["gm:25", false, "gm"],
    ["gm:0", false, "gm"],
  ])("counts %s (among the sounds: %s) as %s", (value, inSounds, option) => {
    expect(usageOption(value, inSounds)).toBe(option);
  });
});
