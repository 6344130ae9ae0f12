import { describe, expect, it } from "vitest";
import { clampPractice, DEFAULT_PRACTICE, practiceWriter, resetDifferences, type TabPractice } from "./practice";

describe("stored practice read back", () => {
  it.each([
    ["nothing stored", null, DEFAULT_PRACTICE],
    ["speed and click volume out of range", { speedPercent: 400, clickVolume: -3 }, { ...DEFAULT_PRACTICE, speedPercent: 100, clickVolume: 0 }],
    ["speed below the least", { speedPercent: 1.2 }, { ...DEFAULT_PRACTICE, speedPercent: 5 }],
    ["a loop written backwards", { loopOn: true, loopBars: [7, 2] }, { ...DEFAULT_PRACTICE, loopOn: true, loopBars: [2, 7] }],
    ["a loop without bars", { loopOn: true, loopBars: [-1, 2] }, DEFAULT_PRACTICE],
    [
      "volumes clamped, at 100 dropped, sorted",
      { trackVolumes: [[3, 500], [1, 40], [2, 100], [-1, 50], "x"] },
      { ...DEFAULT_PRACTICE, trackVolumes: [[1, 40], [3, 110]] },
    ],
    ["flags that are not booleans", { countIn: "yes", click: 1 }, DEFAULT_PRACTICE],
  ])("%s", (_, stored, expected) => expect(clampPractice(stored as never)).toEqual(expected));
});

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("practice writes", () => {
  const at = (speedPercent: number): TabPractice => ({ ...DEFAULT_PRACTICE, speedPercent });

  it("writes one at a time, and only the newest of those that waited", async () => {
    const calls: { value: number; done: ReturnType<typeof deferred> }[] = [];
    const writer = practiceWriter((p) => {
      const done = deferred();
      calls.push({ value: p.speedPercent, done });
      return done.promise;
    });
    const settled = writer.put(at(90));
    writer.put(at(80));
    writer.put(at(70));
    expect(calls.map((c) => c.value)).toEqual([90]);
    calls[0].done.resolve();
    await new Promise((settle) => setTimeout(settle, 0));
    expect(calls.map((c) => c.value)).toEqual([90, 70]);
    calls[1].done.resolve();
    await settled;
    writer.put(at(60));
    expect(calls.map((c) => c.value)).toEqual([90, 70, 60]);
  });

  it("goes on after a failed write and reports it", async () => {
    const failures: unknown[] = [];
    const written: number[] = [];
    const writer = practiceWriter(async (p) => {
      if (p.speedPercent === 90) throw new Error("disk full");
      written.push(p.speedPercent);
    }, (e) => failures.push(e));
    writer.put(at(90));
    await writer.put(at(80));
    expect(written).toEqual([80]);
    expect(String(failures[0])).toContain("disk full");
  });
});

describe("reset differences", () => {
  it.each([
    ["the defaults", {}, false, null, []],
    [
      "everything, in order",
      { speedPercent: 70, loopOn: true, loopBars: [2, 4], countIn: true, click: true, clickVolume: 80 },
      true,
      { tuning: "Drop D", capo: 2 },
      ["Speed 70 %", "Loop bars 3–5", "Count-in on", "Click on", "Instrument Tracks", "Metronome 80 %", "Tuning Drop D · Capo 2"],
    ],
    ["one loop bar, a volume", { loopOn: true, loopBars: [0, 0], trackVolumes: [[1, 50]] }, false, { tuning: "Open G", capo: 0 }, ["Loop bar 1", "Instrument Tracks", "Tuning Open G"]],
    ["a selection without its loop", { loopBars: [1, 2] }, false, null, []],
  ])("%s", (_, practice, mixChanged, retuning, lines) => {
    const facts = { practice: { ...DEFAULT_PRACTICE, ...practice } as TabPractice, mixChanged, retuning };
    expect(resetDifferences(facts)).toEqual(lines);
  });
});
