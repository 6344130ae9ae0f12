import { describe, expect, it } from "vitest";
import { builtInContent, builtInProgression, blocksContent, parseKey } from "../theory/progressions";
import { shippedTuning, STANDARD_TUNING } from "../theory/tunings";
import { audibleChannels, progressionNotes, progressionPiece, stringChannel } from "./progression_notes";
import type { SoundPlan } from "./sounds";

const GM: SoundPlan = { slots: [], tracks: [{ track: 0, kind: "gm", program: 27 }] };
const PACK: SoundPlan = {
  slots: [{ pack: "p", instrument: "i" }],
  tracks: [{ track: 0, kind: "pack", slot: 3, instrument: { pack: "p", instrument: "i" }, role: "electric", tone: null, sound: "clean" }],
};
const oneBarC = blocksContent([{ chord: "C:major", bass: null, start: 0, length: 3840 }], 1);

describe("progression notes", () => {
  it("strums on every beat at 90 BPM, each string ending where the next strum reaches it", () => {
    const notes = progressionNotes(oneBarC, STANDARD_TUNING, "beat", 90);
    // x32010: five sounding strings, 36 ticks (25 ms) apart.
    const starts = [...new Set(notes.filter((n) => n.string === 1).map((n) => n.on))];
    expect(starts).toEqual([0, 960, 1920, 2880]);
    expect(notes.filter((n) => n.on < 960).map((n) => [n.string, n.key, n.on, n.off])).toEqual([
      [1, 48, 0, 960], [2, 52, 36, 996], [3, 55, 72, 1032], [4, 60, 108, 1068], [5, 64, 144, 1104],
    ]);
    expect(notes.filter((n) => n.string === 5).at(-1)).toMatchObject({ on: 2880 + 144, off: 3840 });
  });

  it("strums once per chord for the whole span", () => {
    const notes = progressionNotes(oneBarC, STANDARD_TUNING, "bar", 120);
    expect(notes.map((n) => [n.on, n.off])).toEqual([[0, 3840], [48, 3840], [96, 3840], [144, 3840], [192, 3840]]);
  });

  it("walks the strings up and back note by note", () => {
    const notes = progressionNotes(oneBarC, STANDARD_TUNING, "arpeggio", 90);
    expect(notes.map((n) => n.string)).toEqual([1, 2, 3, 4, 5, 4, 3, 2]);
    expect(notes[1]).toMatchObject({ on: 480, off: 480 * 7 });
    expect(notes[4]).toMatchObject({ on: 1920, off: 3840 });
  });
});

describe("the piece", () => {
  const blues = builtInContent(builtInProgression("twelve-bar-blues")!, parseKey("A major")!);

  it("carries tempo, a click a beat with bar accents and a pass a bar", () => {
    const piece = progressionPiece(blues, STANDARD_TUNING, "bar", 100, GM);
    expect(piece).toMatchObject({ ppq: 960, beatTicks: 960, endTick: 12 * 3840, tempos: [[0, 100]], plucks: [], sampled: [] });
    expect(piece.clicks).toHaveLength(48);
    expect(piece.clicks.slice(0, 5)).toEqual([[0, true], [960, false], [1920, false], [2880, false], [3840, true]]);
    expect(piece.passes).toEqual(Array.from({ length: 12 }, (_, i) => i * 3840));
  });

  it("plays General MIDI with a program and a sound-off on each string's channel, offs before ons", () => {
    const piece = progressionPiece(oneBarC, STANDARD_TUNING, "beat", 90, GM);
    expect(piece.events.slice(0, 6)).toEqual([0, 1, 2, 3, 4, 5].map((c) => [0, 192, c, 27, 0]));
    const at960 = piece.events.filter((e) => e[0] === 960 && e[2] === 1);
    expect(at960).toEqual([[960, 176, 1, 120, 0], [960, 144, 1, 48, 100]]);
    for (let i = 1; i < piece.events.length; i++) expect(piece.events[i][0]).toBeGreaterThanOrEqual(piece.events[i - 1][0]);
  });

  it("gives a tenth string channel 10, never the drum channel, and sounds every string's channel", () => {
    expect([0, 8, 9, 10].map(stringChannel)).toEqual([0, 8, 10, 11]);
    const seven = shippedTuning("guitar-7-standard")!;
    const ten = shippedTuning("guitar-10-standard")!;
    expect(audibleChannels(seven, GM)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(audibleChannels(ten, GM)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 10]);
    const piece = progressionPiece(blocksContent([{ chord: "E:minor", bass: null, start: 0, length: 3840 }], 1), ten, "bar", 90, GM);
    const channels = new Set(piece.events.map((e) => e[2]));
    expect(channels.has(9)).toBe(false);
    const programmed = piece.events.filter((e) => e[1] === 192).map((e) => e[2]);
    for (const e of piece.events.filter((x) => x[1] === 144)) expect(programmed).toContain(e[2]);
  });

  it("plays a pack sound as plucks on channel 0, strings counted from the highest", () => {
    const piece = progressionPiece(oneBarC, STANDARD_TUNING, "bar", 90, PACK);
    expect(piece.events).toEqual([]);
    expect(piece.sampled).toEqual([[0, 3]]);
    expect(piece.plucks[0]).toEqual({
      tick: 0, endTick: 3840, channel: 0, string: 5, key: 48, velocity: 100, technique: 0, stroke: 0, cue: "start",
      gain: 1, letRing: false, vibrato: 0, curve: [],
    });
    expect(audibleChannels(STANDARD_TUNING, PACK)).toEqual([0]);
  });
});
