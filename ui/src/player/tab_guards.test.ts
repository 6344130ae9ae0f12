// The bounds checks before alphaTab: Guitar Pro 6 containers, part
// configurations, zips and the generator's piece.
import { deflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { concat, makeZip, tinyContainer } from "../../tools/tab-fuzz/recipes";
import { readTab, REFUSAL_TEXT, TabRefusal, zipProblem } from "./gp_reader";
import { generate } from "./load_request";
import { gpxProblem, partConfigurationProblem, playedBarsBound, unpackContainer, ZIP_ENTRY_LIMIT } from "./tab_guards";
import { readFileSync } from "node:fs";

const neverAsked = async (): Promise<string> => {
  throw new Error("the detector is not asked");
};

/** A tiny container whose entry at sector 1 points at `pointers` and declares `size` bytes. */
function container(pointers: number[], size = 4096): Uint8Array {
  const bytes = tinyContainer(pointers);
  new DataView(bytes.buffer).setInt32(4 + 4096 + 140, size, true);
  return bytes;
}

/** An entry header at sector `at` of a container, pointing at `pointers`. */
function withEntry(bytes: Uint8Array, at: number, pointers: number[]): Uint8Array {
  const need = 4 + (at + 1) * 4096;
  const out = bytes.length >= need ? bytes.slice() : concat([bytes, new Uint8Array(need - bytes.length)]);
  const view = new DataView(out.buffer);
  view.setInt32(4 + at * 4096, 2, true);
  out.set(new TextEncoder().encode("Content/Other"), 4 + at * 4096 + 4);
  pointers.forEach((p, i) => view.setInt32(4 + at * 4096 + 148 + 4 * i, p, true));
  return out;
}

describe("a Guitar Pro 6 container", () => {
  it.each([
    ["passes a sound one", container([2]), null],
    ["refuses an entry pointing back before itself", withEntry(container([2]), 3, [1]), /points back/],
    ["refuses an entry pointing at itself", container([1]), /points back/],
    ["refuses a sector read twice", container([2, 2]), /used twice/],
    ["refuses a pointer past the end", container([99]), /outside/],
    ["refuses a negative pointer", container([-5]), /outside/],
    ["refuses a size past the container", container([2], 1 << 30), /declares/],
  ])("%s", (_, bytes, expected) => {
    const problem = gpxProblem(bytes);
    if (expected === null) expect(problem).toBeNull();
    else expect(problem).toMatch(expected);
  });

  it("refuses, through the reader, the entry pointing back that alphaTab rescans for ever", async () => {
    const looping = withEntry(container([2]), 3, [1]);
    const refusal = await readTab(looping, { detector: neverAsked }).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(TabRefusal);
    expect((refusal as TabRefusal).detail).toMatch(/points back/);
  });

  it("unpacks a compressed one and refuses sizes past the limit or copies from before the start", () => {
    const packed = readFileSync("../../shared/testdata/guitarpro/guitarpro6/notes.gpx");
    const body = new Uint8Array(packed).subarray(4);
    expect(String.fromCharCode(...unpackContainer(body).subarray(0, 4))).toBe("BCFS");
    expect(() => unpackContainer(body, 1000)).toThrow(/declares/);
    // Declares 100 bytes, then a copy (flag 1, width 4) of offset 5 with nothing written yet.
    const copy = new Uint8Array([100, 0, 0, 0, 0b1_0100_101, 0b0_0000000]);
    expect(() => unpackContainer(copy)).toThrow(/before its start/);
  });
});

/** A part configuration: `views` views of the given track groups. */
function partConfiguration(views: number[][]): Uint8Array {
  const bytes: number[] = [0, 0, 0, views.length];
  for (const groups of views) bytes.push(1, 0, 0, 0, groups.length, ...groups);
  return new Uint8Array(bytes);
}

describe("a part configuration", () => {
  const big = (at: number, value: number) => {
    const bytes = partConfiguration([[3, 3]]);
    new DataView(bytes.buffer).setInt32(at, value);
    return bytes;
  };
  it.each([
    ["passes a sound one", partConfiguration([[3, 1], [2]]), null],
    ["passes one too short to hold a count", new Uint8Array([1, 2]), null],
    ["refuses a view count past its bytes", big(0, 0x7fffffff), /views/],
    ["refuses a track group count past its bytes", big(5, 0x10000000), /track groups/],
  ])("%s", (_, bytes, expected) => {
    const problem = partConfigurationProblem(bytes);
    if (expected === null) expect(problem).toBeNull();
    else expect(problem).toMatch(expected);
  });
});

describe("a .gp zip", () => {
  it("is refused in one pass when it holds more entries than any real file", async () => {
    const entries = Array.from({ length: 20_000 }, (_, i) => ({ name: `e${i}`, method: 8, data: new Uint8Array(0) }));
    expect(await zipProblem(makeZip(entries))).toMatch(/more than 1024 entries/);
    const few = makeZip(entries.slice(0, ZIP_ENTRY_LIMIT));
    expect(await zipProblem(few)).toBeNull();
  });

  it("is refused when a part configuration inside counts past its bytes", async () => {
    // Ten bytes read as 2^31 - 1 views, the first of 33,752,069 track groups.
    const junk = new Uint8Array([0x7f, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6]);
    const bytes = makeZip([
      { name: "Content/score.gpif", method: 8, data: new TextEncoder().encode("<GPIF/>") },
      { name: "Content/PartConfiguration", method: 8, data: junk },
    ]);
    expect(await zipProblem(bytes)).toMatch(/part configuration counts/);
    await expect(readTab(bytes, { detector: neverAsked })).rejects.toThrow(REFUSAL_TEXT);
    const stored = makeZip([{ name: "Content/PartConfiguration", method: 0, data: junk }]);
    expect(await zipProblem(stored)).toMatch(/part configuration counts/);
  });

  it("inflates an entry's stream only, not the rest of the file after it", async () => {
    const data = new Uint8Array(deflateRawSync(Buffer.alloc(5000, 1)));
    const bytes = makeZip([{ name: "a", method: 8, data: new Uint8Array(5000).fill(1) }, { name: "b", method: 0, data }]);
    expect(await zipProblem(bytes)).toBeNull();
  });
});

describe("the generated piece", () => {
  const score = async () =>
    readTab(new Uint8Array(readFileSync("../../shared/testdata/guitarpro/guitarpro5/canon.gp5")), { detector: async () => "windows-1252" });

  it("counts repeats and jumps in the bars a score may play", async () => {
    const bars = [{ isRepeatStart: true, repeatCount: 0 }, { isRepeatStart: false, repeatCount: 3 }, { isRepeatStart: false, repeatCount: 0 }];
    // Bars 1-2 three times and bar 3 once, all of it thrice for the jumps.
    expect(playedBarsBound({ masterBars: bars, tracks: [] })).toBe(21);
  });

  it("is refused before generating when repeats would play a score for ever", async () => {
    const canon = await score();
    canon.masterBars[canon.masterBars.length - 1].repeatCount = 100_000;
    expect(() => generate(canon, new Set([0]))).toThrow(/may play/);
  });
});
