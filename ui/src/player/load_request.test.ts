/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { model } from "@coderline/alphatab";
import { describe, expect, it } from "vitest";
import { readPass } from "./gp_reader";
import {
  beatOfBar,
  clicks,
  generate,
  makePiece,
  type MidiPiece,
  planChannels,
  playableTracks,
  shownTrack,
  trackName,
  trimNotes,
} from "./load_request";

const ROOT = "../../shared/testdata/guitarpro";
const scoreOf = async (path: string) =>
  (await readPass(new Uint8Array(readFileSync(`${ROOT}/${path}`)), "windows-1252")).score;

async function pieceOf(path: string) {
  const score = await scoreOf(path);
  return { score, piece: generate(score, new Set(playableTracks(score))) };
}

describe("passes and clicks from test files", () => {
  it("time-signatures.gp5 clicks each beat of 4/4, 3/4, 2/4, 1/4 and 20/32", async () => {
    const { piece } = await pieceOf("guitarpro5/time-signatures.gp5");
    expect(piece.passes.map((p) => [p.bar, p.start, p.end])).toEqual([
      [0, 0, 3840], [1, 3840, 6720], [2, 6720, 8640], [3, 8640, 9600], [4, 9600, 12000], [5, 12000, 14400],
    ]);
    const starts = piece.clicks.filter(([, start]) => start).map(([tick]) => tick);
    expect(starts).toEqual([0, 3840, 6720, 8640, 9600, 12000]);
    expect(piece.clicks.slice(0, 11).map(([tick]) => tick)).toEqual([0, 960, 1920, 2880, 3840, 4800, 5760, 6720, 7680, 8640, 9600]);
    expect(piece.clicks.filter(([tick]) => tick >= 9600).length).toBe(40);
    expect(piece.endTick).toBe(14400);
    expect(piece.tempos).toEqual([[0, 120]]);
  });

  it("anacrusis.gp clicks the pickup's inner beats, none marked as a bar start", async () => {
    const { piece } = await pieceOf("guitarpro7/anacrusis.gp");
    expect(piece.passes.map((p) => [p.bar, p.start, p.end])).toEqual([[0, 0, 1920], [1, 1920, 5760]]);
    expect(piece.clicks).toEqual([[0, false], [960, false], [1920, true], [2880, false], [3840, false], [4800, false]]);
  });

  it("repeat-close-alternate-endings.gp5 plays its bars in repeat order", async () => {
    const { piece } = await pieceOf("guitarpro5/repeat-close-alternate-endings.gp5");
    expect(piece.passes.map((p) => p.bar)).toEqual([0, 1, 0, 2, 3, 0, 1, 0, 4]);
    expect(piece.passes.map((p) => p.start)).toEqual([0, 960, 1920, 2880, 3840, 4800, 5760, 6720, 7680]);
    expect(piece.clicks.every(([, start]) => start)).toBe(true);
    expect(makePiece(piece).piece.passes).toEqual([0, 960, 1920, 2880, 3840, 4800, 5760, 6720, 7680]);
  });

  it("nightwish.gp5 drops its vocal tracks", async () => {
    const { score, piece } = await pieceOf("guitarpro5/nightwish.gp5");
    expect(score.tracks.slice(0, 2).map((t) => t.name)).toEqual(["Anette voice", "Marco voice"]);
    expect([...piece.channels.keys()]).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(new Set(piece.notes.map((n) => n.track)).has(0)).toBe(false);
    expect(shownTrack(score, 0)).toBe(2);
    expect(shownTrack(score, 5)).toBe(5);
  });

  it("fade-to-black.gp4 gives a loadable piece: ticks whole, data in range, drums without note-offs", async () => {
    const { piece } = await pieceOf("guitarpro4/fade-to-black.gp4");
    const { piece: request } = makePiece(piece);
    expect(request.tempos[0]).toEqual([0, 116]);
    const bad = request.events.filter(
      ([tick, status, channel, d1, d2]) =>
        !(Number.isInteger(tick) && tick >= 0) ||
        ![128, 144, 176, 192, 224].includes(status) ||
        !(channel >= 0 && channel < 63) ||
        !(d1 >= 0 && d1 <= (status === 224 ? 16383 : 127)) ||
        !(d2 >= 0 && d2 <= 127),
    );
    expect(bad).toEqual([]);
    const drum = piece.channels.get(9)![0];
    expect(drum).toBe(9);
    expect(request.events.some(([, s, c]) => s === 144 && c === drum)).toBe(true);
    expect(request.events.some(([, s, c]) => s === 128 && c === drum)).toBe(false);
    expect(request.endTick).toBeGreaterThanOrEqual(piece.passes[piece.passes.length - 1].end);
  });
});

describe("every test file", () => {
  const files = readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`));
  it.each(files)("%s gives passes end to end and no negative tick", async (path) => {
    const { piece } = await pieceOf(path);
    const { piece: request } = makePiece(piece);
    const gaps = piece.passes.filter((p, i) => i > 0 && p.start !== piece.passes[i - 1].end);
    expect(gaps).toEqual([]);
    expect(request.tempos[0][0]).toBe(0);
    expect(request.events.filter(([tick]) => !(Number.isInteger(tick) && tick >= 0))).toEqual([]);
    expect(request.clicks.filter(([tick]) => tick < 0 || tick > request.endTick)).toEqual([]);
  });

  it("shifts a grace note at the very start so that no tick is negative", async () => {
    const { score, piece } = await pieceOf("guitarpro5/grace.gp5");
    const first = score.tracks[0].staves[0].bars[0].voices[0].beats[0];
    expect(Math.min(...piece.notes.map((n) => n.start))).toBe(0);
    expect(first.playbackStart).toBe(-120);
    expect(piece.passes[0].start).toBe(120);
    expect(piece.clicks[0]).toEqual([120, true]);
  });
});

describe("channel plan", () => {
  const all = (flags: boolean[]) => planChannels(flags, new Set(flags.map((_, i) => i)));
  const melodic = (n: number) => Array<boolean>(n).fill(false);

  it("gives 29 melodic tracks two channels each from the free ones", () => {
    const plan = all(melodic(29));
    const used = [...plan.values()].flat();
    expect(new Set(used).size).toBe(58);
    expect(used.some((c) => c % 16 === 9 || c === 63)).toBe(false);
    expect(plan.get(0)).toEqual([0, 1]);
    expect(plan.get(4)).toEqual([8, 10]);
  });

  it("gives each of 30 melodic tracks one channel", () => {
    const plan = all(melodic(30));
    for (const [first, second] of plan.values()) expect(first).toBe(second);
    expect(plan.get(29)).toEqual([31, 31]);
  });

  it("reuses 62 once the free channels run out", () => {
    const plan = all(melodic(61));
    expect(plan.get(58)).toEqual([62, 62]);
    expect(plan.get(60)).toEqual([62, 62]);
  });

  it("puts five drum tracks on 9, 25, 41, 57 and 57 again, melodic ones between", () => {
    const plan = all([true, false, true, true, true, true]);
    expect([0, 2, 3, 4, 5].map((t) => plan.get(t)![0])).toEqual([9, 25, 41, 57, 57]);
    expect(plan.get(1)).toEqual([0, 1]);
  });

  it("plans only the tracks of the set", () => {
    const plan = planChannels([false, false, true], new Set([1, 2]));
    expect([...plan.entries()]).toEqual([[1, [0, 1]], [2, [9, 9]]]);
  });
});

function masterBar(n: number, d: number, anacrusis = false): model.MasterBar {
  const bar = new model.MasterBar();
  bar.timeSignatureNumerator = n;
  bar.timeSignatureDenominator = d;
  bar.isAnacrusis = anacrusis;
  return bar;
}

describe("beat of a bar", () => {
  it.each([
    [6, 8, 1440, 2],
    [9, 8, 1440, 3],
    [12, 8, 1440, 4],
    [3, 8, 480, 3],
    [7, 8, 480, 7],
    [2, 2, 1920, 2],
    [4, 4, 960, 4],
    [0, 4, 960, 4],
    [-3, 4, 960, 4],
    [4, 0, 960, 4],
  ])("%d/%d beats every %d ticks, %d clicks a bar", (n, d, beat, count) => {
    const bar = masterBar(n, d);
    const length = n > 0 && d > 0 ? (n * 3840) / d : 3840;
    const pass = { bar: 0, start: 0, end: length };
    expect(beatOfBar(pass, bar).beat).toBe(beat);
    expect(clicks([pass], [bar]).length).toBe(count);
  });

  it("starts a pickup a full bar before its end", () => {
    const pass = { bar: 0, start: 0, end: 1440 };
    expect(beatOfBar(pass, masterBar(3, 4, true))).toEqual({ beat: 960, barStart: -1440 });
    expect(clicks([pass], [masterBar(3, 4, true)])).toEqual([[480, false]]);
  });
});

function pieceWith(notes: MidiPiece["notes"], messages: MidiPiece["messages"] = []): MidiPiece {
  return {
    tracks: new Set([0]), channels: new Map([[0, [0, 1]]]), messages, notes, passes: [], tempos: [[0, 120]],
    clicks: [], endTick: 0, plucks: new Map(),
  };
}

describe("events of a piece", () => {
  const note = (channel: number, key: number, start: number, end: number) => ({ track: 0, channel, key, velocity: 90, start, end });

  it("cuts a note where the next of its key and channel starts", () => {
    const trimmed = trimNotes([note(0, 60, 0, 1000), note(0, 60, 500, 900), note(1, 60, 100, 2000), note(0, 62, 200, 3000)]);
    expect(trimmed.map((n) => [n.channel, n.key, n.start, n.end])).toEqual([
      [0, 60, 0, 500], [1, 60, 100, 2000], [0, 62, 200, 3000], [0, 60, 500, 900],
    ]);
  });

  it("sends messages first, then note-ons and note-offs, drums without note-offs", () => {
    const { piece } = makePiece(pieceWith([note(0, 60, 0, 480), note(9, 36, 0, 240)], [[0, 192, 0, 25, 0, 0]]));
    expect(piece.events).toEqual([
      [0, 192, 0, 25, 0], [0, 144, 0, 60, 90], [480, 128, 0, 60, 0], [0, 144, 9, 36, 90],
    ]);
    expect(piece).toMatchObject({ ppq: 960, beatTicks: 960, plucks: [], sampled: [] });
  });

  it("replaces a program change by the routing's program for that track", () => {
    const source = pieceWith([], [[0, 192, 0, 25, 0, 0], [0, 176, 0, 7, 100, 0]]);
    const { piece } = makePiece(source, { programs: new Map([[0, 33]]) });
    expect(piece.events).toEqual([[0, 192, 0, 33, 0], [0, 176, 0, 7, 100]]);
  });
});

describe("track names", () => {
  it.each([
    ["  Lead  ", 0, "Lead"],
    ["   ", 2, "Track 3"],
  ])("%j at %d is %s", (name, index, expected) => {
    const score = new model.Score();
    for (let i = 0; i <= index; i++) {
      const track = new model.Track();
      track.name = i === index ? name : "x";
      score.addTrack(track);
    }
    expect(trackName(score, index)).toBe(expected);
  });

  it.each(["Lead Vocals", "VOX", "Backing voice", "Singer", "Gesang 2"])("%s is not playable", (name) => {
    const score = new model.Score();
    const track = new model.Track();
    track.name = name;
    score.addTrack(track);
    expect(playableTracks(score)).toEqual([]);
    expect(shownTrack(score, 0)).toBe(0);
  });
});
