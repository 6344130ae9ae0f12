import { describe, expect, test } from "vitest";
import { createReferenceSound, readReferenceChoice, REFERENCE_KEY } from "./reference_sound";
import { type Pack, plan, prepare, SUPERSEDED } from "./sounds";

const flush = () => new Promise((r) => setTimeout(r, 0));

const GUITAR: Pack = {
  id: "g", broken: null, name: "Guitar", version: "1",
  instruments: [{ id: "electric", name: "Electric Guitar", role: "electric", uses: ["clean"] }],
  tones: [{ id: "clean", name: "Clean", use: "clean" }],
};

function rig(options: { stored?: string; packs?: Pack[]; answer?: unknown; answers?: (() => Promise<unknown>)[] } = {}) {
  const sent: [string, unknown][] = [];
  const storage = new Map<string, string>(options.stored === undefined ? [] : [[REFERENCE_KEY, options.stored]]);
  const logged: [string, string][] = [];
  const invoke = async (command: string, args?: unknown) => {
    sent.push([command, args]);
    const scripted = command === "packs_prepare" ? options.answers?.shift() : undefined;
    if (scripted) return scripted();
    if (options.answer instanceof Error) throw options.answer;
    return options.answer ?? [null];
  };
  const sound = createReferenceSound({
    invoke,
    audition: async (notes, target) => sent.push(["engine_audition", { notes, target }]),
    stopAudition: async () => sent.push(["engine_audition_stop", {}]),
    packs: { get: async () => options.packs ?? [GUITAR], subscribe: () => () => {} },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    log: { error: (source, value) => logged.push([source, String(value)]) },
  });
  return { sound, sent, storage, logged, invoke };
}

describe("reference sound", () => {
  test.each([
    [null, "file"], ["{\"sound\":\"clean\"}", { sound: "clean" }], ["{\"program\":40}", { program: 40 }],
    ["{\"program\":4.5}", "file"], ["{\"sound\":\"kit\"}", "file"], ["[1]", "file"], ["not json", "file"],
  ])("stored %s reads as %o", (text, choice) => expect(readReferenceChoice(text)).toEqual(choice));

  test("prepared only while used, on channels 0 and 63, and rings out on a pack", async () => {
    const r = rig();
    await flush();
    expect(r.sent).toEqual([]);
    const release = r.sound.use();
    r.sound.use()();
    await flush();
    expect(r.sent).toEqual([["packs_prepare", {
      slots: [{ pack: "g", instrument: "electric" }], owner: "reference",
      tones: [{ channel: 0, pack: "g", tone: "clean" }, { channel: 63, pack: "g", tone: "clean" }],
    }]]);
    await r.sound.hearString(40, 6);
    expect(r.sent.at(-1)).toEqual(["engine_audition", {
      notes: [{ key: 40, velocity: 100, string: 6, offsetMs: 0, lengthMs: 4000, releaseMs: 1000 }], target: { slot: 0 },
    }]);
    release();
  });

  test("a failed preparation is logged and plays the default program without ring-out", async () => {
    const r = rig({ answer: ["missing sample"] });
    r.sound.use();
    await flush();
    await r.sound.hearString(45, 5);
    expect(r.logged).toEqual([["reference sound", "g/electric: missing sample"]]);
    expect(r.sent.at(-1)).toEqual(["engine_audition", {
      notes: [{ key: 45, velocity: 100, string: 5, offsetMs: 0, lengthMs: 1200 }], target: { program: 27 },
    }]);
  });

  test("choosing a program stores it, stops the audition and needs no preparation", async () => {
    const r = rig();
    r.sound.use();
    await flush();
    r.sent.length = 0;
    r.sound.choose({ program: 40 });
    await r.sound.audition([{ key: 60, velocity: 90, string: 1, offsetMs: 0, lengthMs: 500 }], true);
    expect(r.storage.get(REFERENCE_KEY)).toBe("{\"program\":40}");
    expect(r.sent.map(([c]) => c)).toEqual(["engine_audition_stop", "engine_audition"]);
    expect((r.sent[1][1] as { target: unknown }).target).toEqual({ program: 40 });
  });

  test("a newer audition drops an older one still waiting; a tab's preparation in between is undone first", async () => {
    const r = rig();
    r.sound.use();
    const first = r.sound.hearString(40, 6);
    const second = r.sound.hearString(45, 5);
    await Promise.all([first, second]);
    expect(r.sent.filter(([c]) => c === "engine_audition")).toHaveLength(1);
    await prepare(r.invoke, plan([{ index: 0, program: 27, percussion: false, stringed: true }], new Map(), [GUITAR]), new Map([[0, [0, 1]]]), "tab");
    r.sent.length = 0;
    await r.sound.hearString(50, 4);
    expect(r.sent.map(([c, a]) => (c === "packs_prepare" ? (a as { owner: string }).owner : c))).toEqual(["reference", "engine_audition"]);
  });

  test("an overtaken preparation is not sent again once a newer choice or nobody needs it", async () => {
    const overtaken = () => {
      let overtake: () => void = () => {};
      const answer = () => new Promise<unknown>((_, reject) => (overtake = () => reject(new Error(SUPERSEDED))));
      return { answer, overtake: () => overtake() };
    };
    // A program chosen meanwhile: whoever waited gets the program's plan, not the default's.
    const first = overtaken();
    const chosen = rig({ answers: [first.answer] });
    chosen.sound.use();
    await flush();
    const waiting = chosen.sound.reclaim();
    chosen.sound.choose({ program: 40 });
    first.overtake();
    expect((await waiting).tracks).toEqual([{ track: 0, kind: "gm", program: 40 }]);
    expect(chosen.sent.filter(([c]) => c === "packs_prepare")).toHaveLength(1);
    // The screen that used it closed meanwhile.
    const second = overtaken();
    const left = rig({ answers: [second.answer] });
    const release = left.sound.use();
    await flush();
    release();
    second.overtake();
    await left.sound.reclaim();
    expect(left.sent.filter(([c]) => c === "packs_prepare")).toHaveLength(1);
  });
});
