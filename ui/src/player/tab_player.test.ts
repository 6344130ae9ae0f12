/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { createEngine } from "./engine";
import { type Anchor, createClockOffset } from "./follow";
import { readPass } from "./gp_reader";
import type { TabPractice } from "./practice";
import type { LoadRequest } from "./load_request";
import type { PluckJson } from "./plucks";
import { type Pack, SUPERSEDED, type TrackSound } from "./sounds";
import { createTabPlayer, passAt, resetLines } from "./tab_player";

const ROOT = "../../shared/testdata/guitarpro";
// Read once: the player only reads the score.
let serenade: ReturnType<typeof readPass> | null = null;
const score = async () =>
  (await (serenade ??= readPass(new Uint8Array(readFileSync(`${ROOT}/guitarpro5/serenade.gp5`)), "windows-1252"))).score;

const flush = () => new Promise((r) => setTimeout(r, 0));

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** A player on a recording engine; `hold` makes a command wait until released. */
function rig(sounds: { packs?: Pack[]; prepare?: (args: { slots: unknown[] }) => unknown } = {}) {
  const sent: [string, Record<string, unknown>][] = [];
  const held = new Map<string, ReturnType<typeof deferred>[]>();
  const refusals = new Map<string, string>();
  const logged: [string, string][] = [];
  const writes: TabPractice[] = [];
  let writeGate: ReturnType<typeof deferred> | null = null;
  let handler: ((payload: unknown) => void) | null = null;
  let generation = 0;
  const invoke = async <T,>(command: string, args?: unknown): Promise<T> => {
    sent.push([command, args as Record<string, unknown>]);
    const waiting = held.get(command)?.shift();
    if (waiting) await waiting.promise;
    const refusal = refusals.get(command);
    if (refusal) throw refusal;
    if (command === "packs_prepare") {
      const a = args as { slots: unknown[] };
      return (sounds.prepare ? sounds.prepare(a) : a.slots.map(() => null)) as T;
    }
    return null as T;
  };
  const stored: [string, TrackSound][] = [];
  const player = createTabPlayer({
    engine: createEngine(invoke, () => ++generation),
    setPractice: async (_, practice) => {
      writes.push(practice);
      if (writeGate) await writeGate.promise;
    },
    markPlayed: async () => {},
    refreshTabs: () => {},
    log: { error: (source, value) => logged.push([source, String(value)]) },
    listen: async (_, h) => {
      handler = h;
      return () => (handler = null);
    },
    clock: createClockOffset(async <T,>() => 0 as T, () => 0),
    now: () => 0,
    ...(sounds.packs ? { packs: async () => sounds.packs!, invoke: (c: string, a?: unknown) => invoke(c, a), setTrackSound: async (id: string, t: TrackSound) => stored.push([id, t]) } : {}),
  });
  return {
    player,
    stored,
    sent,
    logged,
    writes,
    names: () => sent.map(([c]) => c),
    hold(command: string) {
      const d = deferred();
      held.set(command, [...(held.get(command) ?? []), d]);
      return d;
    },
    refuse: (command: string, text: string) => refusals.set(command, text),
    gateWrites: () => (writeGate = deferred()),
    emit: (anchors: Partial<Anchor>[]) => handler?.(anchors.map((a) => ({ source: "piece", scale: 1, playing: false, jump: false, countInBeat: 0, ended: false, scoreMs: 0, heardAtMs: 0, ...a }))),
  };
}

const practice = (over: Partial<TabPractice> = {}): TabPractice => ({
  speedPercent: 100, countIn: false, click: false, loopOn: false, loopBars: null, trackVolumes: [], clickVolume: 100, ...over,
});

describe("tab player", () => {
  it("sends every command after the load settles, in order", async () => {
    const r = rig();
    const s = await score();
    const load = r.hold("engine_load");
    r.player.openSettings("t1", practice({ speedPercent: 80 }));
    void r.player.openScore("t1", s);
    r.player.setSpeed(60);
    r.player.playOrPause();
    await flush();
    expect(r.names()).toEqual(["engine_load"]);
    load.resolve();
    await r.player.settled();
    await flush();
    const names = r.names();
    expect(names.indexOf("engine_set_speed")).toBeGreaterThan(0);
    // The load's own speed is the one set meanwhile; the later commands follow the seek.
    expect(r.sent.find(([c]) => c === "engine_set_speed")?.[1]).toEqual({ scale: 0.6 });
    expect(names.indexOf("engine_play")).toBeGreaterThan(names.indexOf("engine_seek"));
    expect(r.sent[0][1].generation).toBe(1);
  });

  it("stops an older load at its next step when another tab opens, without logging it", async () => {
    const r = rig();
    const s = await score();
    const first = r.hold("engine_load");
    r.player.openSettings("t1", practice());
    void r.player.openScore("t1", s);
    await flush();
    r.player.openSettings("t2", practice());
    const second = r.player.openScore("t2", s);
    first.resolve();
    await second;
    const loads = r.sent.filter(([c]) => c === "engine_load").map(([, a]) => a.generation);
    expect(loads).toEqual([1, 2]);
    // The first tab's after-load commands never went out: one seek, the second's.
    expect(r.names().filter((c) => c === "engine_seek").length).toBe(1);
    expect(r.logged).toEqual([]);
  });

  it("logs other engine refusals under the tab player and carries on", async () => {
    const r = rig();
    r.refuse("engine_play", "no audio output");
    r.player.openSettings("t1", practice());
    await r.player.openScore("t1", await score());
    r.player.playOrPause();
    r.player.setClick(true);
    await r.player.settled();
    await flush();
    expect(r.logged).toEqual([["tab player", "no audio output"]]);
    expect(r.names().at(-1)).toBe("engine_set_click");
    expect(r.player.state.get().transport.status).toBe("playing");
  });

  it("writes practice one at a time, the newest waiting", async () => {
    const r = rig();
    r.player.openSettings("t1", practice());
    const gate = r.gateWrites();
    r.player.setSpeed(90);
    r.player.setSpeed(80);
    r.player.setSpeed(70);
    await flush();
    expect(r.writes.map((w) => w.speedPercent)).toEqual([90]);
    gate.resolve();
    await flush();
    expect(r.writes.map((w) => w.speedPercent)).toEqual([90, 70]);
    r.player.closeSettings("t1");
    r.player.setCountIn(true);
    await flush();
    expect(r.writes.length).toBe(2);
  });

  it("reads stored practice within range and does not write it back unchanged", async () => {
    const r = rig();
    r.player.openSettings("t1", { speedPercent: 400, loopOn: true, loopBars: [3, 1], clickVolume: -3 });
    const s = r.player.state.get();
    expect([s.speed, s.selection, s.loop, s.clickVolume]).toEqual([100, { first: 1, last: 3 }, true, 0]);
    await flush();
    expect(r.writes).toEqual([]);
  });

  it("loops a dragged selection and stops on the loop's start", async () => {
    const r = rig();
    r.player.openSettings("t1", practice());
    await r.player.openScore("t1", await score());
    const passes = r.player.passes();
    const bar = (n: number) => ({ bar: n, last: n, tick: null });
    expect(r.player.selectOrSeek({ type: "drag", from: bar(3), to: bar(2) })).toBeNull();
    const start = passes.find((p) => p.bar === 2)!.start;
    const end = passes.find((p) => p.bar === 3)!.end;
    r.player.playOrPause();
    r.player.stop();
    await r.player.settled();
    await flush();
    expect(r.sent.find(([c]) => c === "engine_set_loop")?.[1]).toEqual({ startTick: start, endTick: end });
    expect(r.sent.find(([c]) => c === "engine_stop")?.[1]).toEqual({ toTick: start });
    expect(r.player.position(0)).toBe(start);
    expect(r.player.state.get().selection).toEqual({ first: 2, last: 3 });

    // Played on: the position does not run past the loop's end before the engine's jump is heard.
    r.player.followAnchors();
    await flush();
    r.player.playOrPause();
    const msOf = (tick: number) => (tick * 60000) / (94 * 960);
    r.emit([{ heardAtMs: 1000, scoreMs: msOf(end) - 100, playing: true, jump: true }]);
    r.player.frame(1000);
    expect(r.player.position(1050)).toBeCloseTo(end - (50 * 94 * 960) / 60000, 3);
    expect(r.player.position(1150)).toBeCloseTo(start + (50 * 94 * 960) / 60000, 3);
  });

  it("counts in from the held position at the speed, and the gate ignores the old position", async () => {
    const r = rig();
    r.player.openSettings("t1", practice({ countIn: true, speedPercent: 50 }));
    const s = await score();
    await r.player.openScore("t1", s);
    r.player.followAnchors();
    await flush();
    r.player.playOrPause();
    await r.player.settled();
    await flush();
    const bpm = r.player.frame(0).tempo!;
    // serenade.gp5 is in 6/8: a beat is a dotted quarter, at half speed twice as long.
    const beatMs = ((1.5 * 60000) / bpm) * 2;
    expect(r.sent.find(([c]) => c === "engine_play_with_count_in")?.[1]).toEqual({ atTick: 0, beats: 4, beatMs, leadMs: beatMs });
    // An anchor of the old position is not taken; count-in beat 1 opens the gate at its time.
    r.emit([{ heardAtMs: 10, scoreMs: 9000 }]);
    expect(r.player.frame(20).countInBeat).toBeNull();
    r.emit([{ heardAtMs: 100, countInBeat: 1 }]);
    expect(r.player.frame(50).countInBeat).toBeNull();
    expect(r.player.frame(100).countInBeat).toBe(1);
    r.emit([{ heardAtMs: 200, playing: true, jump: true, scoreMs: 0, scale: 0.5 }]);
    expect(r.player.frame(300).countInBeat).toBeNull();
    expect(r.player.state.get().transport.status).toBe("playing");
    expect(r.player.position(1200)).toBeCloseTo((500 * bpm * 960) / 60000, 3);
  });

  it("sends mixer changes as small commands, and a reset puts the engine back to its defaults", async () => {
    const r = rig();
    r.player.openSettings("t1", practice({ trackVolumes: [[1, 50]], click: true }));
    await r.player.openScore("t1", await score());
    const channels = r.player.loadedPiece()!.channels;
    const from = r.sent.length;
    r.player.mix({ kind: "volume", track: 0, percent: 110 });
    r.player.mix({ kind: "volume", track: 0, percent: 110.2 });
    r.player.mix({ kind: "solo", track: 2 });
    r.player.mix({ kind: "mute", track: 2 });
    await r.player.settled();
    await flush();
    const [a, b] = channels.get(0)!;
    const bass = [...new Set(channels.get(2)!)];
    expect(r.sent.slice(from)).toEqual([
      ["engine_set_channel_gain", { channel: a, gain: 10 ** ((10 * 0.4) / 20) }],
      ["engine_set_channel_gain", { channel: b, gain: 10 ** ((10 * 0.4) / 20) }],
      ["engine_set_audible_channels", { channels: bass }],
      ["engine_set_audible_channels", { channels: bass }],
    ]);
    expect(r.player.canReset()).toBe(true);
    const before = r.sent.length;
    r.player.reset();
    await r.player.settled();
    await flush();
    const names = r.sent.slice(before).map(([c, args]) => `${c} ${JSON.stringify(args)}`);
    expect(names.slice(0, 3)).toEqual(['engine_set_speed {"scale":1}', 'engine_set_click {"on":false}', 'engine_set_click_gain {"gain":1}']);
    const all = [...new Set([...channels.values()].flat())].sort((x, y) => x - y);
    expect(r.sent.slice(before)[3]).toEqual(["engine_set_audible_channels", { channels: all }]);
    expect(names.filter((n) => n.startsWith("engine_set_channel_gain")).length).toBe(all.length);
    expect(r.player.canReset()).toBe(false);
    expect(r.writes.at(-1)).toEqual(practice());
  });

  it("a replaced score loads where the tab is, paused or playing as before, with its mix, loop and speed", async () => {
    const fresh = async () => (await readPass(new Uint8Array(readFileSync(`${ROOT}/guitarpro5/serenade.gp5`)), "windows-1252")).score;
    for (const playing of [false, true]) {
      const r = rig();
      r.player.openSettings("t1", practice({ speedPercent: 70, loopOn: true, loopBars: [1, 4], trackVolumes: [[1, 40]] }));
      await r.player.openScore("t1", await score());
      const passes = r.player.passes();
      const at = passes[2].start + 100;
      r.player.seek(at);
      r.player.mix({ kind: "solo", track: 0 });
      r.player.mix({ kind: "mute", track: 1 });
      if (playing) r.player.playOrPause();
      await r.player.settled();
      const loopArgs = r.sent.filter(([c]) => c === "engine_set_loop").at(-1)![1];
      r.sent.length = 0;
      await r.player.replaceScore("t1", await fresh(), -2);
      await r.player.settled();
      await flush();
      const names = r.names();
      const after = r.sent.slice(names.indexOf("engine_load"));
      const channels = r.player.loadedPiece()!.channels;
      expect(names).not.toContain("engine_stop");
      expect(after).toContainEqual(["engine_seek", { tick: at }]);
      expect(after).toContainEqual(["engine_set_speed", { scale: 0.7 }]);
      expect(after).toContainEqual(["engine_set_loop", loopArgs]);
      expect(after).toContainEqual(["engine_set_audible_channels", { channels: [...new Set(channels.get(0)!)] }]);
      expect(after).toContainEqual(["engine_set_channel_gain", { channel: channels.get(1)![0], gain: 10 ** ((-60 * 0.4) / 20) }]);
      const s = r.player.state.get();
      expect([s.transport.status, [...s.mix.soloed], [...s.mix.muted], s.speed, s.loop]).toEqual([playing ? "playing" : "paused", [0], [1], 70, true]);
      if (playing) {
        expect(names.indexOf("engine_pause")).toBeLessThan(names.indexOf("engine_load"));
        expect(names.lastIndexOf("engine_play")).toBeGreaterThan(names.indexOf("engine_seek"));
      } else expect(r.player.position(0)).toBe(at);
    }
  });

  it.each([
    ["nothing changed", {}, []],
    ["a chosen sound", { choices: new Map([[2, { program: 33 }]]) }, ["Instrument Tracks"]],
    ["a muted track and a loop", { mix: { muted: new Set([1]), soloed: new Set<number>(), volumes: new Map() }, selection: { first: 1, last: 1 }, loop: true }, ["Loop bar 2", "Instrument Tracks"]],
  ])("a reset lists what it undoes: %s", (_, change, lines) => {
    const r = rig();
    expect(resetLines({ ...r.player.state.get(), ...change } as never, null)).toEqual(lines);
  });

  it("answers the pass holding a tick", () => {
    const passes = [0, 1, 0].map((bar, i) => ({ bar, start: i * 100, end: (i + 1) * 100 }));
    expect([passAt(passes, 0), passAt(passes, 150), passAt(passes, 999)].map((p) => p?.start)).toEqual([0, 100, 200]);
    expect(passAt([], 5)).toBeNull();
  });
});

const PACKS: Pack[] = [
  { id: "g", broken: null, name: "Guitar", version: "1", instruments: [{ id: "electric", name: "Electric Guitar", role: "electric", uses: ["clean", "crunch", "high_gain"] }], tones: [{ id: "hg", name: "High Gain", use: "high_gain" }, { id: "clean", name: "Clean", use: "clean" }] },
  { id: "b", broken: null, name: "Bass", version: "1", instruments: [{ id: "bass", name: "Electric Bass", role: "bass", uses: ["bass"] }], tones: [] },
  { id: "d", broken: null, name: "Kit", version: "1", instruments: [{ id: "kit", name: "Kit", role: "drums", uses: [] }], tones: [] },
];
let canon: ReturnType<typeof readPass> | null = null;
const canonScore = async () =>
  (await (canon ??= readPass(new Uint8Array(readFileSync(`${ROOT}/guitarpro5/canon.gp5`)), "windows-1252"))).score;

describe("tab player sounds", () => {
  const lastLoad = (r: ReturnType<typeof rig>) => r.sent.filter(([c]) => c === "engine_load").at(-1)?.[1].piece as LoadRequest;

  it("plays pack tracks as plucks on their slots, and a failed slot on the file's program", async () => {
    const r = rig({ packs: PACKS, prepare: ({ slots }) => slots.map((s) => ((s as { pack: string }).pack === "b" ? "missing sample" : null)) });
    const s = await canonScore();
    r.player.openSettings("t1", practice());
    await r.player.openScore("t1", s);
    const prep = r.sent.find(([c]) => c === "packs_prepare")![1];
    expect(prep.owner).toBe("tab");
    const plan = r.player.state.get().plan!;
    const piece = lastLoad(r);
    const channels = r.player.loadedPiece()!.channels;
    const packTracks = plan.tracks.filter((t) => t.kind === "pack" && t.instrument.pack !== "b").map((t) => t.track);
    const bassTracks = plan.tracks.filter((t) => t.kind === "pack" && t.instrument.pack === "b").map((t) => t.track);
    expect(packTracks.length).toBeGreaterThan(0);
    const sampledChannels = new Set(piece.sampled.map(([c]) => c));
    for (const t of packTracks) expect(sampledChannels.has(channels.get(t)![0])).toBe(true);
    for (const t of bassTracks) expect(sampledChannels.has(channels.get(t)![0])).toBe(false);
    const plucked = new Set((piece.plucks as PluckJson[]).map((p) => p.channel));
    const guitar = packTracks.find((t) => !s.tracks[t].isPercussion)!;
    const guitarChannel = channels.get(guitar)![0];
    expect(plucked.has(guitarChannel)).toBe(true);
    // A plucked track sends no notes or bends; the bass that failed sends notes.
    expect(piece.events.some(([, status, channel]) => (status === 144 || status === 224) && channel === guitarChannel)).toBe(false);
    if (bassTracks.length > 0) expect(piece.events.some(([, status, channel]) => status === 144 && channel === channels.get(bassTracks[0])![0])).toBe(true);
    expect(r.logged.some(([source, text]) => source === "track sounds" && text.includes("missing sample"))).toBe(true);
  });

  it("a reset puts chosen sounds back to the file's and loads the packs' sounds again", async () => {
    const r = rig({ packs: PACKS });
    r.player.openSettings("t1", practice());
    await r.player.openScore("t1", await canonScore());
    const guitar = r.player.state.get().plan!.tracks.find((t) => t.kind === "pack" && t.role === "electric")!.track;
    await r.player.chooseSound(guitar, { program: 0 });
    expect(r.player.canReset()).toBe(true);
    r.stored.length = 0;
    r.sent.length = 0;
    r.player.reset();
    await r.player.settled();
    await flush();
    expect(r.stored).toEqual([["t1", { track: guitar, sound: null, program: null }]]);
    expect(r.player.state.get().plan!.tracks.find((t) => t.track === guitar)?.kind).toBe("pack");
    const channel = r.player.loadedPiece()!.channels.get(guitar)![0];
    expect(lastLoad(r).sampled.some(([c]) => c === channel)).toBe(true);
    expect(r.player.canReset()).toBe(false);
  });

  it("a sound chosen while playing pauses, reloads where it was and plays on, and is kept", async () => {
    const r = rig({ packs: PACKS });
    const s = await canonScore();
    r.player.openSettings("t1", practice());
    await r.player.openScore("t1", s);
    const guitar = r.player.state.get().plan!.tracks.find((t) => t.kind === "pack" && t.role === "electric")!.track;
    r.player.playOrPause();
    await r.player.settled();
    r.sent.length = 0;
    await r.player.chooseSound(guitar, { program: 29 });
    await r.player.settled();
    await flush();
    const names = r.names();
    expect(names.indexOf("engine_pause")).toBeLessThan(names.indexOf("engine_load"));
    expect(names.lastIndexOf("engine_play")).toBeGreaterThan(names.indexOf("engine_seek"));
    expect(r.player.state.get().transport.status).toBe("playing");
    const piece = lastLoad(r);
    const channel = r.player.loadedPiece()!.channels.get(guitar)![0];
    expect(piece.events.some(([, status, c, data1]) => status === 192 && c === channel && data1 === 29)).toBe(true);
    expect(piece.sampled.some(([c]) => c === channel)).toBe(false);
    expect(r.stored).toEqual([["t1", { track: guitar, sound: null, program: 29 }]]);
    // The same plan again reloads nothing.
    r.sent.length = 0;
    await r.player.chooseSound(guitar, { program: 29 });
    expect(r.names()).toEqual([]);
  });

  it("a tab closed while its sounds load, then overtaken, does not send them again", async () => {
    const r = rig({ packs: PACKS });
    const s = await canonScore();
    const first = r.hold("packs_prepare");
    r.player.openSettings("t1", practice());
    const opened = r.player.openScore("t1", s);
    await flush();
    r.player.close("t1");
    r.refuse("packs_prepare", SUPERSEDED);
    first.resolve();
    await opened;
    expect(r.names().filter((c) => c === "packs_prepare")).toHaveLength(1);
    expect(r.names()).not.toContain("engine_load");
  });
});
