import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { model } from "@coderline/alphatab";
import { readTab } from "../player/gp_reader";
import { generate, makePiece, playableTracks, type MidiPiece, type SoundRouting } from "../player/load_request";
import { toNotationModel } from "../notation/notation_model";
import {
  allowedPasses, buildExercisePiece, CORRUPTED, placeOf, playedTracks, tickOf, wantedPasses, writtenBars,
  type BarSignature, type BuildSettings,
} from "./exercise_passes";
import { playedBars } from "./repeats";
import { tabFileOf } from "./tab_file";

const ROOT = "../../shared/testdata/guitarpro/guitarpro5";
const have = existsSync(`${ROOT}/canon.gp5`);
const scores = new Map<string, model.Score>();
async function score(name: string) {
  if (!scores.has(name)) scores.set(name, await readTab(new Uint8Array(readFileSync(`${ROOT}/${name}`)), { detector: async () => "windows-1252" }));
  return scores.get(name)!;
}
const repeatsOf = (s: model.Score) => tabFileOf(s, null, "x").repeats;

/** The tab's own playback of its first track, and the played bars of a range. */
async function setup(name: string, range: { first: number; last: number } | null) {
  const s = await score(name);
  const source = generate(s, new Set([0]));
  return { s, source, played: playedBars(repeatsOf(s), range) };
}
const quiet = { warn: () => {} };
const plain = (bpm: number): BuildSettings => ({ bpm, ramp: null, bars: null });

describe("passes and caps", () => {
  it.each([
    ["no ramp", null, 4, 1],
    ["80 to 120 by 4 every 2 over 4 bars", { start: 80, target: 120, increase: 4, every: 2 }, 4, 6],
    ["a target below the start plays one pass", { start: 100, target: 80, increase: 4, every: 2 }, 4, 1],
    ["an increase of 0 counts as 1", { start: 80, target: 82, increase: 0, every: 1 }, 1, 3],
  ])("%s", (_, ramp, bars, passes) => {
    expect(wantedPasses(ramp, bars)).toBe(passes);
  });

  it.each([
    ["events bound", 1000, 4, 200],
    ["bars bound", 10, 1000, 20],
    ["no events: bars alone", 0, 4, 5000],
    ["never below one", 500_000, 4, 1],
  ])("allowed: %s", (_, events, bars, allowed) => {
    expect(allowedPasses(events, bars)).toBe(allowed);
  });

  it("a tab with no bars is refused as corrupted", () => {
    const empty: MidiPiece = { tracks: new Set(), channels: new Map(), messages: [], notes: [], passes: [], tempos: [[0, 120]], clicks: [], endTick: 0, plucks: new Map() };
    expect(() => buildExercisePiece(empty, [], [], plain(120), quiet)).toThrow(CORRUPTED);
  });

  it("plays the exercise's track first, then along tracks that exist", () => {
    expect(playedTracks([0, 1, 2, 3], 2, [2, 9, 0, 3])).toEqual([2, 0, 3]);
    expect(playedTracks([0, 1], 7, [])).toEqual([0]);
  });
});

describe.skipIf(!have)("tab exercise pieces of real tabs", () => {
  it.each([
    ["repeat-close.gp5 bars 2–3: the section reaching outside plays once", "repeat-close.gp5", { first: 2, last: 3 }, [1, 2]],
    ["repeat-close.gp5 bars 3–4: clipped to the tab", "repeat-close.gp5", { first: 3, last: 4 }, [2]],
    ["repeat-close.gp5 whole: the section twice", "repeat-close.gp5", null, [0, 1, 0, 1, 2]],
    ["repeat-close-alternate-endings.gp5 bars 1–5: endings as written", "repeat-close-alternate-endings.gp5", { first: 1, last: 5 }, [0, 1, 3, 0, 2, 3, 0, 1, 3, 0, 3, 4]],
    ["repeat-close-alternate-endings.gp5 bars 2–5: the section reaching outside plays once", "repeat-close-alternate-endings.gp5", { first: 2, last: 5 }, [1, 2, 3, 4]],
  ])("%s", async (_, name, range, bars) => {
    const { s, source, played } = await setup(name, range);
    expect(played).toEqual(bars);
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, plain(100), quiet);
    expect(piece.passes.map((p) => p.bar)).toEqual(bars);
    // End to end, each as long as the bar's first pass in the tab.
    piece.passes.forEach((p, i) => {
      expect(p.start).toBe(i === 0 ? 0 : piece.passes[i - 1].end);
      const own = source.passes.find((q) => q.bar === p.bar)!;
      expect(p.end - p.start).toBe(own.end - own.start);
    });
    expect(piece.loop).toEqual({ start: 0, end: piece.endTick });
    expect(piece.tempos).toEqual([[0, 100]]);
  });

  it("a 60 BPM exercise on a 90 BPM tab plays at 60 without the tab's tempo changes", async () => {
    const { s, source, played } = await setup("canon.gp5", { first: 1, last: 16 });
    expect(source.tempos[0][1]).toBe(90);
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, plain(60), quiet);
    expect(piece.tempos).toEqual([[0, 60]]);
    expect(piece.ramped).toBe(false);
  });

  it("the 6-pass ramp reaches 120 at the 21st bar and loops its last pass", async () => {
    const { s, source, played } = await setup("canon.gp5", { first: 5, last: 8 });
    const ramp = { start: 80, target: 120, increase: 4, every: 2 };
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, { bpm: 100, ramp, bars: null }, quiet);
    expect(piece.passes).toHaveLength(24);
    const bar21 = piece.passes[20].start;
    expect(piece.tempos.find(([, bpm]) => bpm === 120)![0]).toBe(bar21);
    expect(piece.tempos.at(-1)).toEqual([bar21, 120]);
    expect(piece.tempos[0]).toEqual([0, 80]);
    expect(piece.loop).toEqual({ start: bar21, end: piece.endTick });
    expect(piece.ramped && !piece.capped).toBe(true);
  });

  it("a long ramp over the whole tab is capped with its warning and still loops", async () => {
    const s = await score("canon.gp5");
    const source = generate(s, new Set(s.tracks.map((t) => t.index)));
    const played = playedBars(repeatsOf(s), null);
    const warnings: string[] = [];
    const ramp = { start: 30, target: 300, increase: 1, every: 32 };
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, { bpm: 100, ramp, bars: null }, { warn: (_, m) => warnings.push(m) });
    const wanted = wantedPasses(ramp, played.length);
    expect(piece.capped).toBe(true);
    const allowed = piece.passes.length / played.length;
    expect(warnings).toEqual([`a ramp of ${wanted} passes is held after ${allowed}`]);
    expect(piece.messages.length + piece.notes.length).toBeLessThanOrEqual(200_000 + 64 * 130);
    expect(piece.loop.end).toBe(piece.endTick);
  });

  it("program and controller state reaches tick 0; bends reset where the bars jump back", async () => {
    const { s, source } = await setup("canon.gp5", null);
    const played = [4, 5, 6, 7, 4, 5, 6, 7];
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, plain(90), quiet);
    const programs = piece.messages.filter((m) => m[1] === 192 && m[0] === 0);
    expect(programs.length).toBeGreaterThan(0);
    const jump = piece.passes[4].start;
    const resets = piece.messages.filter((m) => m[1] === 224 && m[3] === 8192 && m[0] === jump);
    expect(resets.map((m) => m[2]).sort()).toEqual([...new Set([...source.channels.values()].flat())].sort());
    expect(piece.messages.filter((m) => m[1] === 224 && m[0] === piece.passes[1].start && m[3] === 8192)).toEqual([]);
  });

  it("notes and ties are cut at the range's end, and kept between consecutive bars", async () => {
    const s = await score("canon.gp5");
    const notation = toNotationModel(s);
    const track = notation.tracks[0];
    // The first bar whose last note on a string ties into the next bar.
    const tiedBar = track.bars.findIndex((bar, i) => i + 1 < track.bars.length && bar.voices.some((v) => v.beats.at(-1)?.notes.some((n) => n.tieTo)));
    expect(tiedBar).toBeGreaterThanOrEqual(0);
    const range = { first: Math.max(1, tiedBar - 2), last: tiedBar + 1 };
    const played = playedBars(repeatsOf(s), range);
    const written = writtenBars(notation, played, 0);
    expect(written.tracks).toHaveLength(1);
    expect(written.masterBars.map((m) => m.start)).toEqual(played.map((b) => notation.masterBars[b].start - notation.masterBars[played[0]].start));
    const lastNotes = written.tracks[0].bars.at(-1)!.voices.flatMap((v) => v.beats.at(-1)?.notes ?? []);
    expect(lastNotes.some((n) => n.tieTo || n.legato)).toBe(false);
    // One bar more: the tie into it stays.
    const longer = writtenBars(notation, playedBars(repeatsOf(s), { ...range, last: range.last + 1 }), 0);
    const inner = longer.tracks[0].bars.at(-2)!.voices.flatMap((v) => v.beats.at(-1)?.notes ?? []);
    expect(inner.some((n) => n.tieTo)).toBe(true);

    const source = generate(s, new Set([0]));
    const piece = buildExercisePiece(source, s.masterBars as BarSignature[], played, plain(90), quiet);
    const end = piece.loop.end;
    expect(piece.notes.every((n) => n.end <= end)).toBe(true);
  });

  it("a rebuild keeps the bar, the offset and the pass round", async () => {
    const { s, source, played } = await setup("canon.gp5", { first: 5, last: 8 });
    const bars = s.masterBars as BarSignature[];
    const ramp = { start: 80, target: 120, increase: 4, every: 2 };
    const old = buildExercisePiece(source, bars, played, { bpm: 100, ramp, bars: null }, quiet);
    const next = buildExercisePiece(source, bars, played, { bpm: 100, ramp: { ...ramp, target: 100 }, bars: null }, quiet);
    const tick = old.passes[9].start + 500;
    const place = placeOf(old, tick)!;
    expect(place).toEqual({ bar: old.passes[9].bar, offset: 500, round: 2 });
    // The shorter ramp has 4 passes: a later round is its last.
    expect(tickOf(next, place)).toBe(next.passes[9].start + 500);
    expect(tickOf(next, { ...place, round: 5 })).toBe(next.passes[13].start + 500);
    expect(tickOf(next, { ...place, offset: 1e9 })).toBe(next.passes[9].end);
    expect(placeOf(old, null)).toEqual({ bar: played[0], offset: 0, round: 0 });
    expect(placeOf(old, old.endTick + 10)!.round).toBe(5);
  });
});

/** What the engine is handed for a piece, and the piece's own fields, as one short digest. */
function digestOf(piece: ReturnType<typeof buildExercisePiece>, routing: SoundRouting | null, plucked: number | null) {
  const request = makePiece(piece, routing, (track) => (track === plucked ? [{ pluck: track }] : null)).piece;
  const { passes, loop, bars, ramped, capped } = piece;
  return createHash("sha256").update(JSON.stringify({ request, passes, loop, bars, ramped, capped })).digest("hex").slice(0, 16);
}

describe.skipIf(!have)("the engine gets the same events for a piece", () => {
  const ROOT_ALL = "../../shared/testdata/guitarpro";
  const long = { start: 40, target: 300, increase: 1, every: 32 };
  const six = { start: 80, target: 120, increase: 4, every: 2 };
  type Case = {
    name: string;
    file: string;
    tracks: "all" | number[];
    range?: { first: number; last: number } | null;
    played?: number[];
    settings: BuildSettings;
    routing?: { programs: [number, number][]; slots: [number, number][]; plucked: number };
    digest: string;
  };
  const cases: Case[] = [
    { name: "a long capped ramp over the whole of canon.gp5", file: "guitarpro5/canon.gp5", tracks: "all", settings: { bpm: 120, ramp: long, bars: null }, digest: "0decf1a771e0dd86" },
    { name: "the 6-pass ramp over bars 5–8", file: "guitarpro5/canon.gp5", tracks: [0], range: { first: 5, last: 8 }, settings: { bpm: 100, ramp: six, bars: null }, digest: "ae888d426b9eddf5" },
    { name: "a loop selection, programs and a plucked track", file: "guitarpro5/canon.gp5", tracks: "all", settings: { bpm: 90, ramp: six, bars: { first: 10, last: 20 } }, routing: { programs: [[0, 30], [2, 41]], slots: [[1, 0]], plucked: 1 }, digest: "44cf83aab35161f1" },
    { name: "bars that jump back", file: "guitarpro5/canon.gp5", tracks: "all", played: [4, 5, 6, 7, 4, 5, 6, 7], settings: { bpm: 90, ramp: null, bars: null }, digest: "58357adf2c832adf" },
    { name: "a selection whose pass runs on into the next", file: "guitarpro5/repeat-close-alternate-endings.gp5", tracks: "all", settings: { bpm: 60, ramp: { start: 60, target: 70, increase: 2, every: 1 }, bars: { first: 2, last: 4 } }, digest: "45038d198e52c796" },
    { name: "repeats over the whole tab", file: "guitarpro5/repeat-close.gp5", tracks: "all", settings: { bpm: 100, ramp: null, bars: null }, digest: "4ab6d1836708ed94" },
    { name: "drums and all tracks of fade-to-black.gp4", file: "guitarpro4/fade-to-black.gp4", tracks: "all", settings: { bpm: 90, ramp: null, bars: null }, digest: "36ad46895c049e02" },
    { name: "a ramp over bars 20–40 of fade-to-black.gp4", file: "guitarpro4/fade-to-black.gp4", tracks: "all", range: { first: 20, last: 40 }, settings: { bpm: 90, ramp: six, bars: null }, digest: "4329f1ce00d659c2" },
    { name: "a pickup bar", file: "guitarpro7/anacrusis.gp", tracks: "all", settings: { bpm: 100, ramp: six, bars: null }, digest: "60e65027d14a77dc" },
    { name: "grace notes before the first beat", file: "guitarpro5/grace.gp5", tracks: "all", settings: { bpm: 100, ramp: null, bars: null }, digest: "5fd6bcb58a6ed7bf" },
    { name: "bends in a range", file: "guitarpro5/bends.gp5", tracks: "all", range: { first: 2, last: 3 }, settings: { bpm: 100, ramp: six, bars: null }, digest: "d0189fc782ffb893" },
    { name: "vocals left out of nightwish.gp5", file: "guitarpro5/nightwish.gp5", tracks: "all", range: { first: 10, last: 30 }, settings: { bpm: 140, ramp: null, bars: null }, digest: "58f7d927790bfefb" },
  ];
  it.each(cases)("$name", async ({ file, tracks, range, played, settings, routing, digest }) => {
    const s = await readTab(new Uint8Array(readFileSync(`${ROOT_ALL}/${file}`)), { detector: async () => "windows-1252", warn: () => {} });
    const set = tracks === "all" ? playableTracks(s) : tracks;
    const bars = played ?? playedBars(repeatsOf(s), range ?? null);
    const piece = buildExercisePiece(generate(s, new Set(set)), s.masterBars as BarSignature[], bars, settings, quiet);
    const route = routing ? { programs: new Map(routing.programs), slots: new Map(routing.slots) } : null;
    expect(digestOf(piece, route, routing?.plucked ?? null)).toBe(digest);
    // The events written straight from the tab's rows are those of the piece's lists.
    const plucksOf = (track: number) => (track === routing?.plucked ? [] : null);
    const fromLists = makePiece({ ...piece, writeEvents: undefined }, route, plucksOf).piece.events;
    expect(makePiece(piece, route, plucksOf).piece.events).toEqual(fromLists);
  });
});

describe("the events of a piece laid out of the tab's bars", () => {
  const note = (track: number, channel: number, key: number, start: number, end: number) => ({ track, channel, key, velocity: 90, start, end });
  // Two 4/4 bars as the tab's playback lists them (not in order of start):
  // a note running on from bar 1 into bar 2, two notes starting together.
  const source = (ticks = 0): MidiPiece => ({
    tracks: new Set([0]),
    channels: new Map([[0, [0, 1]]]),
    messages: [[0, 192, 0, 25, 0, 0]],
    notes: [note(0, 0, 60, 4800, 9000), note(0, 0, 62, 0, 960), note(0, 0, 65, 3840, 4000), note(0, 0, 62, 3840, 4000), note(0, 0, 60, 960 + ticks, 5000)],
    passes: [{ bar: 0, start: 0, end: 3840 }, { bar: 1, start: 3840, end: 7680 }],
    tempos: [[0, 120]],
    clicks: [],
    endTick: 7680,
    plucks: new Map(),
  });
  const signatures = [0, 1].map(() => ({ timeSignatureNumerator: 4, timeSignatureDenominator: 4, isAnacrusis: false }));
  const twoPasses = { bpm: 100, ramp: { start: 100, target: 104, increase: 4, every: 2 }, bars: null };
  const noteEvents = (piece: MidiPiece) => makePiece(piece).piece.events.filter((e) => e[1] === 144 || e[1] === 128);

  it("trims a note that runs on, orders notes of one start as the tab does, and cuts at the pass's end", () => {
    const piece = buildExercisePiece(source(), signatures, [0, 1], twoPasses, quiet);
    expect(piece.passes.map((p) => p.start)).toEqual([0, 3840, 7680, 11520]);
    const pass = (shift: number, lastEnd: number) => [
      [shift, 144, 0, 62, 90], [shift + 960, 128, 0, 62, 0],
      // Runs on into the next bar, until its key sounds again.
      [shift + 960, 144, 0, 60, 90], [shift + 4800, 128, 0, 60, 0],
      // Key 62 came first in the piece: it goes before key 65 at one start.
      [shift + 3840, 144, 0, 62, 90], [shift + 4000, 128, 0, 62, 0],
      [shift + 3840, 144, 0, 65, 90], [shift + 4000, 128, 0, 65, 0],
      [shift + 4800, 144, 0, 60, 90], [lastEnd, 128, 0, 60, 0],
    ];
    expect(noteEvents(piece)).toEqual([...pass(0, 7680), ...pass(7680, 15360)]);
    expect(noteEvents({ ...piece, writeEvents: undefined })).toEqual(noteEvents(piece));
  });

  it("a tab whose ticks are not whole plays them as they are", () => {
    const piece = buildExercisePiece(source(0.5), signatures, [0, 1], twoPasses, quiet);
    expect(noteEvents(piece).filter((e) => e[3] === 60 && e[1] === 144).map((e) => e[0])).toEqual([960.5, 4800, 8640.5, 12480]);
  });
});
