/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { deflateRawSync } from "node:zlib";
import { importer, model, Settings } from "@coderline/alphatab";
import { describe, expect, it, vi } from "vitest";
import {
  drumKey,
  fillDrumKeys,
  INFLATED_LIMIT,
  nonAsciiTextBytes,
  readPass,
  readTab,
  REFUSAL_TEXT,
  tidyTempos,
  titleAndArtist,
  zipInflatedBytes,
} from "./gp_reader";

const ROOT = "../../shared/testdata/guitarpro";
const load = (path: string) => new Uint8Array(readFileSync(`${ROOT}/${path}`));
const allFiles = readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`));

function shape(score: model.Score) {
  return {
    title: score.title,
    bars: score.masterBars.length,
    tracks: score.tracks.map((t) => [t.name, t.staves.length, t.staves[0].bars.length]),
    beats: score.tracks.flatMap((t) => t.staves.flatMap((s) => s.bars.map((b) => b.voices[0].beats.length))),
  };
}

function neverAsked(): Promise<string> {
  throw new Error("the detector was asked");
}

describe("reading through the guarded source", () => {
  it("knows every test file", () => expect(allFiles.length).toBe(171));

  it.each(allFiles)("%s reads as alphaTab's loader reads it", async (path) => {
    const bytes = load(path);
    const settings = new Settings();
    const expected = importer.ScoreLoader.loadScoreFromBytes(bytes, settings);
    const { score } = await readPass(bytes, "windows-1252");
    expect(shape(score)).toEqual(shape(expected));
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8, 9])("refuses serenade.gp5 cut at %d tenths", async (tenths) => {
    const bytes = load("guitarpro5/serenade.gp5");
    const cut = bytes.subarray(0, Math.floor((bytes.length * tenths) / 10));
    await expect(readTab(cut, { detector: neverAsked })).rejects.toThrow(REFUSAL_TEXT);
  });

  it("refuses bytes that no importer knows", async () => {
    await expect(readPass(new TextEncoder().encode("<score-partwise/>"), "windows-1252")).rejects.toThrow(REFUSAL_TEXT);
  });
});

function zipOf(entries: Uint8Array[]): Uint8Array {
  const parts: Uint8Array[] = [];
  entries.forEach((data, i) => {
    const name = new TextEncoder().encode(`e${i}`);
    const header = new DataView(new ArrayBuffer(30));
    header.setUint32(0, 0x04034b50, true);
    header.setUint16(8, 8, true);
    header.setUint32(18, data.length, true);
    header.setUint32(22, 64 * 1024 * 1024, true);
    header.setUint16(26, name.length, true);
    parts.push(new Uint8Array(header.buffer), name, data);
  });
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe("inflated size of a .gp zip", () => {
  it("counts what the entries inflate to", async () => {
    const small = deflateRawSync(Buffer.alloc(1000, 7));
    expect(await zipInflatedBytes(zipOf([small, small, small]))).toBe(3000);
  });

  it("counts entries whose header lies about the sizes", async () => {
    const entry = deflateRawSync(Buffer.alloc(1000, 7));
    const bytes = zipOf([entry, entry]);
    new DataView(bytes.buffer).setUint32(18, 0, true);
    new DataView(bytes.buffer).setUint32(18 + 30 + 2 + entry.length, 0xffffffff, true);
    expect(await zipInflatedBytes(bytes)).toBe(2000);
  });

  it("refuses a file that would inflate past the limit", async () => {
    const bomb = new Uint8Array(deflateRawSync(Buffer.alloc(1024 * 1024)));
    const bytes = zipOf([bomb, bomb, bomb]);
    expect(await zipInflatedBytes(bytes, 4 * 1024 * 1024)).toBe(3 * 1024 * 1024);
    expect(await zipInflatedBytes(bytes, 2 * 1024 * 1024)).toBeGreaterThan(2 * 1024 * 1024);
    await expect(readTab(bytes, { detector: neverAsked, inflatedLimit: 2 * 1024 * 1024 })).rejects.toThrow(REFUSAL_TEXT);
    expect(INFLATED_LIMIT).toBe(256 * 1024 * 1024);
  });
});

/** score-info.gp5 with its title replaced by `title` in windows-1251. */
function withCyrillicTitle(title: string): { file: Uint8Array; titleBytes: Uint8Array } {
  const decoder = new TextDecoder("windows-1251");
  const table = new Map<string, number>();
  for (let b = 0; b < 256; b++) table.set(decoder.decode(new Uint8Array([b])), b);
  const titleBytes = new Uint8Array([...title].map((c) => table.get(c)!));
  const original = load("guitarpro5/score-info.gp5");
  // The title follows the 31-byte version block: an int32 of length + 1, a length byte, the bytes.
  expect(new TextDecoder().decode(original.subarray(0x24, 0x29))).toBe("Title");
  const head = new Uint8Array(5);
  new DataView(head.buffer).setInt32(0, titleBytes.length + 1, true);
  head[4] = titleBytes.length;
  const file = new Uint8Array([...original.subarray(0, 0x1f), ...head, ...titleBytes, ...original.subarray(0x29)]);
  return { file, titleBytes };
}

describe("text encoding of Guitar Pro 3-5 texts", () => {
  const cyrillic = "Очи чёрные, очи страстные и прекрасные";

  it("reads a windows-1251 title a second time with the told encoding", async () => {
    const { file, titleBytes } = withCyrillicTitle(cyrillic);
    const detector = vi.fn(async () => "WINDOWS-1251");
    const score = await readTab(file, { detector });
    expect(detector).toHaveBeenCalledTimes(1);
    expect(detector.mock.calls[0]).toEqual([titleBytes]);
    expect(score.title).toBe(cyrillic);
  });

  it.each([
    ["an answer of windows-1252 in any case", async () => "Windows-1252", null],
    ["a failed detection", async () => Promise.reject(new Error("no detector")), "tab text not told, read as windows-1252: no detector"],
    ["a label the decoder refuses", async () => "x-klingon", "tab text told as x-klingon, which cannot be decoded here; read as windows-1252"],
  ])("keeps windows-1252 after %s", async (_, detector, warning) => {
    const { file } = withCyrillicTitle(cyrillic);
    const warn = vi.fn();
    const score = await readTab(file, { detector, warn });
    expect(score.title).toBe(new TextDecoder("windows-1252").decode(withCyrillicTitle(cyrillic).titleBytes));
    if (warning) expect(warn).toHaveBeenCalledWith("tab reader", warning);
    else expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ["guitarpro4/fade-to-black.gp4", true],
    ["guitarpro5/nightwish.gp5", true],
    ["guitarpro5/score-info.gp5", false],
    ["guitarpro6/score-info.gpx", false],
    ["guitarpro7/score-info.gp", false],
    ["guitarpro6/lyrics-template.gpx", false],
    ["guitarpro7/beat-lyrics.gp", false],
  ])("%s reaches the detector: %s", async (path, asked) => {
    const detector = vi.fn(async () => "windows-1252");
    await readTab(load(path), { detector });
    expect(detector.mock.calls.length > 0).toBe(asked);
  });

  it("gives the detector at most 65,536 bytes, passing over a text that does not fit", () => {
    const score = new model.Score();
    score.title = "é".repeat(65_000);
    score.subTitle = "ü".repeat(600);
    score.artist = "ñ";
    score.album = "plain";
    const bytes = nonAsciiTextBytes(score)!;
    expect(bytes.length).toBe(65_002);
    expect(bytes.subarray(64_999)).toEqual(new Uint8Array([0xe9, 10, 0xf1]));
  });

  it("drops characters without a windows-1252 byte and gives nothing for ASCII texts", () => {
    const score = new model.Score();
    score.title = "AÿЯ";
    expect(nonAsciiTextBytes(score)).toEqual(new Uint8Array([0x41, 0xff]));
    score.title = "only ascii";
    expect(nonAsciiTextBytes(score)).toBeNull();
  });
});

describe("drum keys", () => {
  it.each([
    ["Ride", 51],
    ["Acoustic Kick Drum", 35],
    ["Surdo", 86],
    ["Kazoo", 38],
    ["toString", 38],
  ])("%s plays key %d", (type, key) => expect(drumKey(type)).toBe(key));

  it("fills only missing keys", () => {
    const score = new model.Score();
    const track = new model.Track();
    track.percussionArticulations = [
      new model.InstrumentArticulation("Ride", 0, 0),
      new model.InstrumentArticulation("Kazoo", 0, -1),
      new model.InstrumentArticulation("Ride", 0, 59),
    ];
    score.addTrack(track);
    fillDrumKeys(score);
    expect(track.percussionArticulations.map((a) => a.outputMidiNumber)).toEqual([51, 38, 59]);
  });

  it("every articulation of percussion-all.gp5 has a key", async () => {
    const { score } = await readPass(load("guitarpro5/percussion-all.gp5"), "windows-1252");
    const keys = score.tracks.flatMap((t) => t.percussionArticulations.map((a) => a.outputMidiNumber));
    for (const key of keys) expect(key).toBeGreaterThan(0);
  });
});

describe("tempo tidy", () => {
  const tempo = (value: number, ratio: number) => model.Automation.buildTempoAutomation(true, ratio, value, 0);
  const tidied = (bars: model.Automation[][]) => {
    const score = new model.Score();
    for (const automations of bars) {
      const bar = new model.MasterBar();
      bar.tempoAutomations = automations;
      score.addMasterBar(bar);
    }
    tidyTempos(score);
    return score.masterBars.map((b) => b.tempoAutomations.map((a) => [a.value, a.ratioPosition, a.isLinear]));
  };

  it.each([
    ["a first bar returning to its first tempo loses the last", [[tempo(120, 0), tempo(90, 0.3), tempo(120, 0.6)]], [[[120, 0, false], [90, 0.3, false]]]],
    ["the last of one position remains", [[tempo(100, 0)], [tempo(80, 0.5), tempo(70, 0.5), tempo(60, 0.75)]], [[[100, 0, false]], [[70, 0.5, false], [60, 0.75, false]]]],
    ["a later bar returning keeps both", [[tempo(100, 0)], [tempo(80, 0), tempo(80, 0.5)]], [[[100, 0, false]], [[80, 0, false], [80, 0.5, false]]]],
  ])("%s", (_, bars, expected) => expect(tidied(bars)).toEqual(expected));
});

describe("title and artist", () => {
  const score = (title = "", artist = "") => Object.assign(new model.Score(), { title, artist });
  it.each([
    [score(), "Band - Song (live).gp5", { title: "Song", artist: "Band" }],
    [score(), ".gp5", { title: ".gp5", artist: "" }],
    [score(" Own ", " Maker "), "Band - Song.gp5", { title: "Own", artist: "Maker" }],
    [score(), "Band - (live).gp5", { title: "Band - (live)", artist: "" }],
    [score(), "a.b.gp", { title: "a.b", artist: "" }],
    [score(), " - Song.gp5", { title: "- Song", artist: "" }],
  ])("%#: %s", (s, name, expected) => expect(titleAndArtist(s, name)).toEqual(expected));
});
