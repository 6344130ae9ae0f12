import { describe, expect, test } from "vitest";
import {
  buttonState, type Choice, choiceOf, iconKind, lastPreparer, type Pack, plan, prepare, routing, samePlan, soundLabel, soundMenu,
  SUPERSEDED, soundUsageOption, type TrackDescriptor, usablePacks,
} from "./sounds";

const guitarPack: Pack = {
  id: "g", broken: null, name: "Guitar", version: "1",
  instruments: [{ id: "electric", name: "Electric Guitar", role: "electric", uses: ["clean", "crunch", "high_gain"] }],
  tones: [{ id: "clean", name: "Clean", use: "clean" }, { id: "crunch", name: "Crunch", use: "crunch" }],
};
const bassPack: Pack = {
  id: "b", broken: null, name: "Bass", version: "1",
  instruments: [{ id: "bass", name: "Electric Bass", role: "bass", uses: ["bass"] }],
  tones: [{ id: "bass", name: "Bass Amp", use: "bass" }, { id: "hg", name: "Loud", use: "high_gain" }],
};
const drumPack: Pack = {
  id: "d", broken: null, name: "Kit", version: "1",
  instruments: [{ id: "kit", name: "Studio Kit", role: "drums", uses: ["drum_room"] }],
  tones: [{ id: "room", name: "Room", use: "drum_room" }],
};
const packs = [guitarPack, bassPack, drumPack];

const track = (index: number, program: number, percussion = false, stringed = !percussion): TrackDescriptor => ({ index, program, percussion, stringed });

describe("sound plan", () => {
  test("usable packs only", () => {
    expect(usablePacks(null)).toEqual([]);
    const broken = { ...guitarPack, id: "x", broken: "no samples" };
    const idless = { ...guitarPack, id: null };
    expect(usablePacks([broken, idless, "junk", drumPack]).map((p) => p.id)).toEqual(["d"]);
  });

  test("defaults by program, shared slots and tone fallbacks", () => {
    const tracks = [track(0, 30), track(1, 29), track(2, 33), track(3, 0, true), track(4, 24), track(5, 27, false, false)];
    const p = plan(tracks, new Map(), packs);
    expect(p.slots).toEqual([{ pack: "g", instrument: "electric" }, { pack: "b", instrument: "bass" }, { pack: "d", instrument: "kit" }]);
    expect(p.tracks.map((e) => (e.kind === "gm" ? `gm ${e.program}` : `${e.slot} ${e.tone?.pack}/${e.tone?.tone}`))).toEqual([
      // Distortion without a high_gain tone in its pack takes another pack's before falling to crunch.
      "0 b/hg", "0 g/crunch", "1 b/bass", "2 d/room", "gm 24", "gm 27",
    ]);
    expect(plan([track(0, 30)], new Map(), [guitarPack]).tracks[0]).toMatchObject({ tone: { pack: "g", tone: "crunch" } });
    expect(plan([track(0, 30)], new Map(), [bassPack]).tracks[0]).toEqual({ track: 0, kind: "gm", program: 30 });
  });

  test.each<[string, TrackDescriptor, Choice, string]>([
    ["acoustic stores program 25", track(0, 30), { program: 25 }, "gm 25"],
    ["General MIDI for drums is program 0", track(0, 5, true), { program: 0 }, "gm 0"],
    ["a sound without an instrument falls to the default", track(0, 30), { sound: "bass" }, "pack b/bass"],
    ["a chosen sound on a nylon track", track(0, 24), { sound: "clean" }, "pack g/electric"],
  ])("%s", (_, t, choice, expected) => {
    const e = plan([t], new Map([[0, choice]]), choice === "file" || !("sound" in choice) || choice.sound !== "bass" ? packs : [bassPack]).tracks[0];
    expect(e.kind === "gm" ? `gm ${e.program}` : `pack ${e.instrument.pack}/${e.instrument.instrument}`).toBe(expected);
  });

  test("plan equality ignores track order, not content", () => {
    const tracks = [track(0, 30), track(1, 0, true)];
    const a = plan(tracks, new Map(), packs);
    const b = plan([...tracks].reverse(), new Map(), packs);
    expect(samePlan(a, { ...a, tracks: [...a.tracks].reverse() })).toBe(true);
    expect(samePlan(a, b)).toBe(false);
    expect(samePlan(a, plan(tracks, new Map([[0, { sound: "clean" }]]), packs))).toBe(false);
  });

  test("stored choices of wrong shape count as file", () => {
    expect([
      choiceOf({ track: 0, sound: null, program: 25 }), choiceOf({ track: 0, sound: "clean", program: null }),
      choiceOf({ track: 0, sound: "loud", program: null }), choiceOf({ track: 0, sound: null, program: 300 }),
    ]).toEqual([{ program: 25 }, { sound: "clean" }, "file", "file"]);
  });
});

describe("preparing", () => {
  const tracks = [track(0, 30), track(1, 33), track(2, 0, true)];
  const channels = new Map<number, [number, number]>([[0, [0, 1]], [1, [2, 3]], [2, [9, 9]]]);

  test("one failed slot sends only its tracks to the file's program", async () => {
    const p = plan(tracks, new Map(), packs);
    const calls: unknown[] = [];
    const { prepared, failures } = await prepare(async (name, args) => {
      calls.push([name, args]);
      return [null, "missing sample", null];
    }, p, channels);
    expect(calls).toEqual([["packs_prepare", {
      slots: p.slots, owner: "tab",
      tones: [{ channel: 0, pack: "b", tone: "hg" }, { channel: 2, pack: "b", tone: "bass" }, { channel: 9, pack: "d", tone: "room" }],
    }]]);
    expect([...prepared]).toEqual([[0, 0], [2, 2]]);
    expect(failures).toEqual(["b/bass: missing sample"]);
    const r = routing(p, prepared);
    expect([...r.slots]).toEqual([[0, 0], [2, 2]]);
    expect(r.programs.size).toBe(0);
  });

  test("a preparation overtaken by another owner's is tried again, not failed", async () => {
    const p = plan([track(0, 30)], new Map(), packs);
    let calls = 0;
    const { prepared, failures } = await prepare(async () => {
      calls++;
      if (calls === 1) throw new Error(SUPERSEDED);
      return [null];
    }, p, channels, "reference");
    expect([calls, [...prepared], failures, lastPreparer()]).toEqual([2, [[0, 0]], [], "reference"]);
  });

  test("an overtaken preparation its owner no longer wants is not sent again: the sampler stays the newer owner's", async () => {
    const p = plan([track(0, 30)], new Map(), packs);
    const owners: unknown[] = [];
    let overtake: () => void = () => {};
    const invoke = async (_: string, args?: Record<string, unknown>) => {
      owners.push(args?.owner);
      if (args?.owner === "reference") return [null];
      if (owners.length > 1) return [null];
      await new Promise<void>((resolve) => (overtake = resolve));
      throw new Error(SUPERSEDED);
    };
    let open = true;
    const tab = prepare(invoke, p, channels, "tab", "first", () => open);
    open = false;
    await prepare(invoke, p, channels, "reference");
    overtake();
    const { prepared } = await tab;
    expect([owners, prepared.size, lastPreparer()]).toEqual([["tab", "reference"], 0, "reference"]);
  });

  test("a preparation refused as a whole leaves the sampler with the owner answered last", async () => {
    const p = plan([track(0, 30)], new Map(), packs);
    await prepare(async () => [null], p, channels, "reference");
    await prepare(async () => {
      throw new Error("the engine's queue is full");
    }, p, channels, "tab");
    expect(lastPreparer()).toBe("reference");
  });

  test.each([["tab", "tab"], ["reference", "reference"], ["store", null]] as const)(
    "a preparation for %s is sent as the core's owner %s", async (owner, sent) => {
      const owners: unknown[] = [];
      await prepare(async (_, args) => {
        owners.push(args?.owner);
        return [null];
      }, plan([track(0, 30)], new Map(), packs), channels, owner);
      expect(owners).toEqual([sent]);
    });

  test("a failing command fails every slot", async () => {
    const p = plan(tracks, new Map([[1, { program: 40 }]]), packs);
    const { prepared, failures } = await prepare(async () => {
      throw new Error("no audio output");
    }, p, channels);
    expect(prepared.size).toBe(0);
    expect(failures).toHaveLength(2);
    expect([...routing(p, prepared).programs]).toEqual([[1, 40]]);
  });
});

describe("sound menu", () => {
  test("items, own value and selection", () => {
    const menu = soundMenu(track(0, 29), { sound: "clean" }, packs);
    expect(menu.sounds.map((s) => [s.value, s.label, s.own])).toEqual([
      ["distortion", "Distortion", false], ["crunch", "Crunch", true], ["clean", "Clean", false], ["gm:25", "Acoustic", false], ["bass", "Bass", false],
    ]);
    expect(menu.sounds[1].choice).toBe("file");
    expect(menu.selected).toBe("clean");
    const families = menu.generalMidi as { family: string; items: { label: string }[] }[];
    expect(families).toHaveLength(16);
    expect(families.every((f) => f.items.length === 8)).toBe(true);
    expect(families[3].items[5].label).toBe("Overdriven Guitar");
    // Without a bass instrument, Acoustic comes last.
    expect(soundMenu(track(0, 29), "file", [guitarPack]).sounds.map((s) => s.value)).toEqual(["distortion", "crunch", "clean", "gm:25"]);
    const drums = soundMenu(track(0, 0, true), "file", packs);
    expect([drums.sounds.map((s) => s.value), drums.selected, (drums.generalMidi as { choice: Choice }).choice]).toEqual([["kit"], "kit", { program: 0 }]);
  });

  test("labels, button states and icons", () => {
    const p = plan([track(0, 30), track(1, 24), track(2, 0, true), track(3, 200)], new Map([[0, { sound: "clean" }]]), packs);
    const [guitar, nylon, drums, odd] = p.tracks;
    expect([
      soundLabel(track(0, 30), guitar, packs), soundLabel(track(1, 24), nylon, packs), soundLabel(track(2, 0, true), drums, packs),
      soundLabel(track(3, 200), odd, packs), soundLabel(track(0, 30), null, packs), soundLabel(track(0, 30), guitar, []),
    ]).toEqual([
      "Clean · Electric Guitar · Clean", "Acoustic Guitar (nylon) · General MIDI", "Studio Kit · Room", "Program 200 · General MIDI", "",
      "Clean · electric · clean",
    ]);
    expect([
      buttonState(track(0, 30), { sound: "clean" }, guitar, packs), buttonState(track(0, 30), { sound: "distortion" }, guitar, packs),
      buttonState(track(1, 24), undefined, nylon, packs), buttonState(track(1, 24), undefined, nylon, [drumPack]),
    ]).toEqual(["chosen", "plain", "hint", "plain"]);
    expect([iconKind(track(0, 30), guitar), iconKind(track(1, 24), nylon), iconKind(track(2, 0, true), drums), iconKind(track(4, 60), null)])
      .toEqual(["guitar", "guitar", "drums", "horns"]);
  });
});

describe("the usage option of a picked sound", () => {
  test.each([
    { value: "distortion", inGm: false, option: "distortion" },
    { value: "kit", inGm: false, option: "kit" },
    { value: "gm:25", inGm: false, option: "acoustic" },
    { value: "gm:25", inGm: true, option: "gm" },
    { value: "gm:30", inGm: true, option: "gm" },
    { value: "gm", inGm: false, option: "gm" },
  ])("$value (in General MIDI: $inGm) is $option", ({ value, inGm, option }) => {
    expect(soundUsageOption(value, inGm)).toBe(option);
  });
});
