import { describe, expect, test } from "vitest";
import type { Pack, SoundPlan } from "./sounds";
import { tabDescription, type ShownTab } from "./tab_description";

const pack = (id: string, shipped: boolean): Pack => ({ id, broken: null, name: id, version: "1", shipped, instruments: [], tones: [] }) as unknown as Pack;
const onPack = (track: number, id: string) => ({ track, kind: "pack", slot: 0, instrument: { pack: id, instrument: "i" }, role: "electric", tone: null, sound: "clean" });
const plan = { slots: [], tracks: [onPack(0, "shipped-guitars"), onPack(1, "my-bass"), { track: 2, kind: "gm", program: 30 }] } as unknown as SoundPlan;
const state = {
  speed: 50, countIn: true, loop: false, click: true, plan,
  packs: [pack("shipped-guitars", true), pack("my-bass", false)], sampled: new Set([0, 1]),
};
const shown: ShownTab = { artist: "Band", title: "Song", shownTrack: 0, shift: null, tempo: 120.6 };

describe("a tab's practice stretch", () => {
  test("carries the heard tempo at the speed, the transport's settings and the song", () => {
    expect(tabDescription(state, shown)).toEqual({
      what: "tab", bpm: 60, speed: 50, countIn: true, loop: false, click: true,
      song: { artist: "Band", title: "Song" }, soundPack: "shipped-guitars", retuned: false,
    });
  });
  test.each([
    { why: "a shipped pack by its id", shown: shown, soundPack: "shipped-guitars", retuned: false },
    { why: "another pack as own", shown: { ...shown, shownTrack: 1 }, soundPack: "own", retuned: false },
    { why: "no pack on General MIDI", shown: { ...shown, shownTrack: 2 }, soundPack: undefined, retuned: false },
    { why: "a retuning by the same pitch", shown: { ...shown, shift: 0 }, soundPack: "shipped-guitars", retuned: { shift: 0 } },
    { why: "a retuning a step lower", shown: { ...shown, shift: -2 }, soundPack: "shipped-guitars", retuned: { shift: -2 } },
  ])("$why", ({ shown, soundPack, retuned }) => {
    expect(tabDescription(state, shown)).toMatchObject({ soundPack, retuned });
  });
  test("a pack whose slot failed plays no pack; no tempo yet gives no bpm", () => {
    const described = tabDescription({ ...state, sampled: new Set<number>() }, { ...shown, tempo: null });
    expect(described.soundPack).toBeUndefined();
    expect(described.bpm).toBeUndefined();
  });
});
