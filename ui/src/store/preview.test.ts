import { describe, expect, it, vi } from "vitest";
import type { Engine } from "../player/engine";
import type { Card, PackLine } from "./catalogue";
import { createPreview, window } from "./preview";

const card = { id: "warm-ups", version: 3, title: "Warm-ups" } as Card;
const line = (item: string): PackLine => ({ name: item, item, target: 90, track: 0 });

function setUp(readTab: (bytes: Uint8Array) => Promise<never>) {
  const fetches: { item: string; resolve: (b: Uint8Array) => void }[] = [];
  const deps = {
    engine: { stop: vi.fn(async () => undefined) } as unknown as Engine,
    invoke: vi.fn(),
    listen: vi.fn(async () => () => undefined),
    clock: { known: () => 0, offset: async () => 0, forget: () => undefined } as never,
    now: () => 0,
    packs: async () => [],
    fetchFile: (_pack: string, item: string) => new Promise<Uint8Array>((resolve) => fetches.push({ item, resolve })),
    readTab: vi.fn(readTab),
    played: vi.fn(),
    log: { error: vi.fn() },
  };
  return { preview: createPreview(deps), deps, fetches };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("store previews", () => {
  it("a preview superseded while it loads gives up without a word", async () => {
    const { preview, deps, fetches } = setUp(async () => {
      throw new Error("not a Guitar Pro file Chordova can read");
    });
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

  it("plays the line's bars on their first pass, or the whole piece", () => {
    const midi = { endTick: 9000, passes: [{ bar: 0, start: 0, end: 3840 }, { bar: 1, start: 3840, end: 7680 }, { bar: 0, start: 7680, end: 9000 }] };
    expect(window(midi, undefined)).toEqual({ start: 0, end: 9000 });
    expect(window(midi, { first: 2, last: 2 })).toEqual({ start: 3840, end: 7680 });
    expect(window(midi, { first: 1, last: 2 })).toEqual({ start: 0, end: 7680 });
  });
});
