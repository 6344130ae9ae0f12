import { describe, expect, test } from "vitest";
import { createEngine } from "./engine";
import { createClockOffset } from "./follow";
import type { LoadRequest } from "./load_request";
import { anotherPiece, barStartMapper, createPiecePlayer } from "./composed_player";
import type { SoundPlan } from "./sounds";

const flush = () => new Promise((r) => setTimeout(r, 0));
const GM: SoundPlan = { slots: [], tracks: [{ track: 0, kind: "gm", program: 27 }] };

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

function rig(reclaim?: () => Promise<unknown>) {
  const sent: [string, Record<string, unknown>][] = [];
  const logged: [string, string][] = [];
  const holds: ReturnType<typeof deferred>[] = [];
  const settings = { tempo: 90, countIn: false, click: false };
  let generation = 0;
  let time = 0;
  let anchors: ((payload: unknown) => void) | null = null;
  const invoke = async <T,>(command: string, args?: unknown): Promise<T> => {
    sent.push([command, args as Record<string, unknown>]);
    if (command === "engine_load" && holds.length > 0) await holds.shift()!.promise;
    return null as T;
  };
  const practice: unknown[] = [];
  const player = createPiecePlayer<string>({
    name: "progression",
    settings: () => settings,
    sounds: async () => GM,
    build: (content, tempo): LoadRequest => ({
      ppq: 960, beatTicks: 960, endTick: content.length * 3840, tempos: [[0, tempo]], events: [], clicks: [], passes: [0], plucks: [], sampled: [],
    }),
    setUp: () => [(e) => e.setAudibleChannels([0, 1, 2, 3, 4, 5])],
    soundPack: () => null,
    reclaim,
    practice: (played, description) => practice.push(description ? [played, description.bpm] : null),
  }, {
    engine: createEngine(invoke, () => ++generation),
    listen: async (_event, handler) => {
      anchors = handler;
      return () => {};
    },
    clock: createClockOffset(async <T,>() => 0 as T, () => 0),
    now: () => time,
    log: { error: (source, value) => logged.push([source, String(value)]) },
  });
  /** An anchor of the piece heard at `heardAtMs`, the page's clock then standing at `now`. */
  const heard = (a: { heardAtMs: number; playing: boolean; jump: boolean; countInBeat?: number }, now: number) => {
    time = now;
    anchors?.([{ source: "piece", scoreMs: 0, scale: 1, bpm: 90, beat: 0, onset: false, ended: false, bar: 0, countInBeat: 0, ...a }]);
    return player.frame(now);
  };
  return { player, sent, logged, settings, holds, practice, heard, names: () => sent.map(([c]) => c) };
}

describe("piece player", () => {
  test("opening loads at 0 and sets the piece up, looping the whole piece", async () => {
    const r = rig();
    r.player.open(() => "abcd", () => ({ kind: "chords", name: "Four" }));
    await r.player.settled();
    expect(r.sent).toEqual([
      ["engine_load", expect.objectContaining({ generation: 1 })],
      ["engine_set_speed", { scale: 1 }],
      ["engine_set_click", { on: false }],
      ["engine_set_click_subdivision", { subdivision: "none" }],
      ["engine_set_click_gain", { gain: 1 }],
      ["engine_set_audible_channels", { channels: [0, 1, 2, 3, 4, 5] }],
      ["engine_set_loop", { startTick: 0, endTick: 15360 }],
      ["engine_seek", { tick: 0 }],
    ]);
  });

  test("a tempo changed while stopped reloads at the next play; while playing only the speed changes", async () => {
    const r = rig();
    r.player.open(() => "ab", () => null);
    await r.player.settled();
    r.settings.tempo = 120;
    r.sent.length = 0;
    r.player.playOrPause();
    await r.player.settled();
    await flush();
    expect(r.names()[0]).toBe("engine_load");
    expect(r.names().at(-1)).toBe("engine_play");
    r.sent.length = 0;
    r.settings.tempo = 60;
    r.player.tempoChanged();
    await flush();
    expect(r.sent).toEqual([["engine_set_speed", { scale: 0.5 }]]);
  });

  test("a count-in at 90 bpm from the start: four beats of 666.67 ms and a lead of one beat", async () => {
    const r = rig();
    r.settings.countIn = true;
    r.player.open(() => "ab", () => null);
    await r.player.settled();
    r.sent.length = 0;
    r.player.playOrPause();
    await flush();
    const [name, args] = r.sent[0];
    expect(name).toBe("engine_play_with_count_in");
    expect(args.atTick).toBe(0);
    expect(args.beats).toBe(4);
    expect(args.beatMs).toBeCloseTo(666.67, 2);
    expect(args.leadMs).toBeCloseTo(666.67, 2);
    expect(r.player.transport.get().status).toBe("countingIn");
  });

  test("each start first gets the sounds back, and a piece closed meanwhile is not started", async () => {
    let back: () => void = () => {};
    const r = rig(() => {
      r.sent.push(["reclaim", {}]);
      return new Promise<void>((resolve) => (back = resolve));
    });
    const close = r.player.open(() => "ab", () => null);
    await r.player.settled();
    r.sent.length = 0;
    r.settings.countIn = true;
    r.player.playOrPause();
    await flush();
    expect(r.names()).toEqual(["reclaim"]);
    back();
    await flush();
    expect(r.names()).toEqual(["reclaim", "engine_play_with_count_in"]);
    r.player.stop();
    r.settings.countIn = false;
    r.player.playOrPause();
    await flush();
    close();
    back();
    await flush();
    expect(r.names()).not.toContain("engine_play");
  });

  test("another piece opened while one loads: the older stops without a logged error", async () => {
    const r = rig();
    const first = deferred();
    r.holds.push(first);
    let content = "ab";
    r.player.open(() => content, () => null);
    await flush();
    content = "abc";
    const second = r.player.rebuild();
    first.resolve();
    await second;
    await r.player.settled();
    expect(r.names().filter((n) => n === "engine_seek")).toHaveLength(2);
    expect(r.sent.filter(([n]) => n === "engine_set_loop").map(([, a]) => a.endTick)).toEqual([11520]);
    expect(r.logged).toEqual([]);
    expect(anotherPiece("progression")).toBe("another piece was loaded in the progression player");
  });

  test("a sound changed while playing pauses, reloads at the bar's start and plays on", async () => {
    const r = rig();
    r.player.open(() => "abcd", () => null);
    await r.player.settled();
    r.player.seek(3840 + 500);
    r.player.playOrPause();
    await flush();
    r.sent.length = 0;
    await r.player.soundChanged(barStartMapper);
    await r.player.settled();
    await flush();
    const names = r.names();
    expect(names[0]).toBe("engine_pause");
    expect(names.indexOf("engine_load")).toBeGreaterThan(0);
    expect(r.sent.filter(([n]) => n === "engine_seek").at(-1)?.[1]).toEqual({ tick: 3840 });
    expect(names.at(-1)).toBe("engine_play");
    expect(r.player.transport.get().status).toBe("playing");
    expect([barStartMapper(9000, 15360, 11520), barStartMapper(9000, 15360, 7680)]).toEqual([7680, 0]);
  });

  test.each([
    ["without count-in", false],
    ["after a count-in", true],
  ])("practice time runs from the first heard anchor to the stop, %s", async (_, countIn) => {
    const r = rig();
    const four = { kind: "chords", name: "Four" };
    r.player.open(() => "abcd", () => four);
    await r.player.settled();
    r.settings.countIn = countIn;
    r.player.playOrPause();
    await flush();
    expect(r.practice.filter((p) => p !== null)).toEqual([]);
    if (countIn) r.heard({ heardAtMs: 100, playing: false, jump: true, countInBeat: 1 }, 100);
    // Nothing counts before the sound is heard.
    r.heard({ heardAtMs: 3000, playing: true, jump: true }, 2000);
    expect(r.practice.filter((p) => p !== null)).toEqual([]);
    r.player.frame(3000);
    expect(r.practice.at(-1)).toEqual([four, 90]);
    r.player.stop();
    expect(r.practice.at(-1)).toBeNull();
  });

  test("a start heard before the paused anchors of a resting output plays on: their heard times were the rested stream's", async () => {
    const r = rig();
    r.player.open(() => "abcd", () => null);
    await r.player.settled();
    // Stopped, the resting stream heard 60 ms later than the stream the play resumes on.
    r.heard({ heardAtMs: 1060, playing: false, jump: false }, 1000);
    r.player.playOrPause();
    await flush();
    r.heard({ heardAtMs: 1000, playing: true, jump: true }, 990);
    expect(r.heard({ heardAtMs: 1100, playing: true, jump: false }, 1070).tick).toBeGreaterThan(0);
    expect(r.player.transport.get().status).toBe("playing");
  });
});
