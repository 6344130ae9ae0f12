import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import type { Engine } from "../player/engine";
import type { Anchor } from "../player/follow";
import { readTab } from "../player/gp_reader";
import type { LoadRequest } from "../player/load_request";
import type { Card, PackLine } from "./catalogue";
import { createPreview, previewPiece } from "./preview";

const ROOT = "../../shared/testdata/guitarpro/guitarpro5";
const have = existsSync(`${ROOT}/repeat-close.gp5`);
const fileOf = (name: string) => new Uint8Array(readFileSync(`${ROOT}/${name}`));
const read = (bytes: Uint8Array) => readTab(bytes, { detector: async () => "windows-1252" });

const card = { id: "warm-ups", version: 3, title: "Warm-ups" } as Card;
const line = (item: string, more: Partial<PackLine> = {}): PackLine => ({ name: item, item, target: 90, track: 0, ...more });
const quiet = { error: vi.fn(), warn: vi.fn() };

/** An engine that records every command in order. */
function recordingEngine() {
  const calls: [string, ...unknown[]][] = [];
  const engine = new Proxy({}, {
    get: (_, name) => (...args: unknown[]) => {
      calls.push([String(name), ...args]);
      return Promise.resolve();
    },
  }) as Engine;
  return { engine, calls, named: (name: string) => calls.filter((c) => c[0] === name) };
}

function setUp(fetchFile: (pack: string, item: string) => Promise<Uint8Array>, readScore = read) {
  const { engine, calls, named } = recordingEngine();
  const anchors: ((payload: unknown) => void)[] = [];
  const frames: ((t: number) => void)[] = [];
  let now = 0;
  const deps = {
    engine,
    invoke: vi.fn(async () => null),
    listen: vi.fn(async (_: string, handler: (payload: unknown) => void) => {
      anchors.push(handler);
      return () => undefined;
    }),
    clock: { known: () => 0, offset: async () => 0, forget: () => undefined } as never,
    now: () => now,
    packs: async () => [],
    fetchFile: vi.fn(fetchFile),
    readTab: vi.fn(readScore),
    played: vi.fn(),
    log: { error: vi.fn(), warn: vi.fn() },
    frames: (each: (t: number) => void) => {
      frames.push(each);
      return () => void frames.splice(frames.indexOf(each), 1);
    },
  };
  const anchor = (heardAtMs: number, scoreMs: number, playing: boolean, ended = false): Anchor =>
    ({ source: "piece", heardAtMs, scoreMs, scale: 1, playing, jump: true, ended, bpm: 90, beat: 0, onset: false, countInBeat: 0, bar: 0 });
  return {
    preview: createPreview(deps),
    deps,
    calls,
    named,
    /** Heard positions as the core sends them, then a display frame at `t`. */
    hear(batch: Anchor[], t: number) {
      now = t;
      for (const handler of anchors) handler(batch);
      for (const each of [...frames]) each(t);
    },
    anchor,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe.skipIf(!have)("a line's piece", () => {
  it.each([
    ["a whole tab plays its repeat out", "repeat-close.gp5", undefined, [0, 1, 0, 1, 2]],
    ["a range cutting a repeat plays it once", "repeat-close.gp5", { first: 2, last: 3 }, [1, 2]],
    ["a range of a long tab", "canon.gp5", { first: 5, last: 8 }, [4, 5, 6, 7]],
  ])("%s", async (_, item, bars, played) => {
    const { piece } = previewPiece(await read(fileOf(item)), line(item, { bars, target: 60 }), quiet);
    expect(piece.passes.map((p) => p.bar)).toEqual(played);
    expect(piece.passes[0].start).toBe(0);
    expect(piece.endTick).toBe(played.length * 3840);
    // The tab's own tempo marks are not heard: only the line's target.
    expect(piece.tempos).toEqual([[0, 60]]);
  });

  it("a track the file lacks plays its first", async () => {
    const { tracks } = previewPiece(await read(fileOf("canon.gp5")), line("canon.gp5", { track: 40, along: [2, 40, 2] }), quiet);
    expect(tracks).toEqual([0, 2]);
  });
});

describe.skipIf(!have)("store previews", () => {
  it("loads the line's bars, shows what is heard, and stops with its usage at their end", async () => {
    const { preview, deps, named, hear, anchor } = setUp(async () => fileOf("repeat-close.gp5"));
    void preview.play(card, line("repeat-close.gp5", { bars: { first: 2, last: 3 }, target: 120 }), 1);
    await vi.waitFor(() => expect(named("play")).toHaveLength(1));
    const request = named("load")[0][1] as LoadRequest;
    expect(request).toMatchObject({ endTick: 7680, tempos: [[0, 120]], passes: [0, 3840] });
    expect(named("setSpeed")).toEqual([["setSpeed", 1]]);
    expect(named("setClick")).toEqual([["setClick", false]]);
    expect(named("setClickGain")).toEqual([["setClickGain", 1]]);
    expect(named("seek")).toEqual([]);

    // Two bars at 120 BPM last 4 s; anchors of the piece loaded before are not taken.
    hear([anchor(500, 9000, false)], 600);
    expect(preview.progress.get()).toBe(0);
    hear([anchor(1000, 0, true)], 2000);
    expect(preview.progress.get()).toBeCloseTo(0.25);
    expect(preview.state.get().playing).toBe(1);
    hear([anchor(5000, 4000, false, true)], 5100);
    expect(preview.state.get()).toEqual({ pack: "warm-ups", playing: null, failed: [] });
    expect(deps.played).toHaveBeenCalledWith({ what: "preview", bpm: 120, pack: { id: "warm-ups", version: 3, place: 2 } }, 4);
    await vi.waitFor(() => expect(named("stop")).toEqual([["stop", 0]]));
  });

  it("a new play stops the preview playing, its usage sent, before the next loads", async () => {
    const { preview, deps, calls, named, hear, anchor } = setUp(async (_, item) => fileOf(item));
    void preview.play(card, line("repeat-close.gp5"), 0);
    await vi.waitFor(() => expect(named("play")).toHaveLength(1));
    hear([anchor(1000, 0, true)], 2500);
    void preview.play(card, line("canon.gp5", { bars: { first: 1, last: 1 } }), 1);
    expect(deps.played).toHaveBeenCalledTimes(1);
    expect(deps.played.mock.calls[0][1]).toBeCloseTo(1.5);
    await vi.waitFor(() => expect(named("play")).toHaveLength(2));
    const order = calls.map((c) => c[0]).filter((name) => name === "load" || name === "stop" || name === "play");
    expect(order).toEqual(["load", "play", "stop", "load", "play"]);
    expect(preview.state.get().playing).toBe(1);
  });
});

// These read no file, so they run wherever the test files are missing too.
describe("store previews that fail or give way", () => {
  it("a preview superseded while it loads gives up without a word", async () => {
    const fetches: { item: string; resolve: (b: Uint8Array) => void }[] = [];
    const { preview, deps } = setUp(
      (_, item) => new Promise<Uint8Array>((resolve) => fetches.push({ item, resolve })),
      async () => {
        throw new Error("not a Guitar Pro file Chordova can read");
      },
    );
    void preview.play(card, line("a.gp5"), 0);
    await settle();
    void preview.play(card, line("b.gp5"), 1);
    await settle();
    fetches[0].resolve(new Uint8Array());
    await settle();
    expect(deps.readTab).not.toHaveBeenCalled();
    expect(preview.state.get()).toEqual({ pack: "warm-ups", playing: 1, failed: [] });
    fetches[1].resolve(new Uint8Array());
    await settle();
    expect(deps.log.error).toHaveBeenCalledWith("marketplace", "pack warm-ups: exercise 2 couldn't be played: not a Guitar Pro file Chordova can read");
    expect(preview.state.get()).toEqual({ pack: "warm-ups", playing: null, failed: [1] });
    expect(deps.played).not.toHaveBeenCalled();
    preview.leave();
    expect(preview.state.get().failed).toEqual([]);
  });
});
