// The page's side of opening a tab in a worker: a worker that never answers is
// ended at the deadline, a failing or refusing one gives the refusal, and the
// texts' encoding is told by the page's detector once.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { TabRefusal } from "./gp_reader";
import { type FromWorker, openInWorker, type ToWorker } from "./open_in_worker";

/** A worker whose answers `reply` makes, without a thread. */
class FakeWorker extends EventTarget {
  terminated = false;
  readonly received: ToWorker[] = [];

  constructor(private readonly reply: (message: ToWorker, post: (answer: FromWorker) => void, fail: (text: string) => void) => void) {
    super();
  }

  postMessage(message: ToWorker): void {
    this.received.push(message);
    const post = (answer: FromWorker) =>
      queueMicrotask(() => !this.terminated && this.dispatchEvent(new MessageEvent("message", { data: answer })));
    const fail = (text: string) =>
      queueMicrotask(() => !this.terminated && this.dispatchEvent(Object.assign(new Event("error", { cancelable: true }), { message: text })));
    this.reply(message, post, fail);
  }

  terminate(): void {
    this.terminated = true;
  }
}

const canon = new Uint8Array(readFileSync("../../shared/testdata/guitarpro/guitarpro5/canon.gp5"));
const quiet = () => {};

async function refusalOf(worker: FakeWorker, deadlineMs = 10_000): Promise<TabRefusal> {
  const error = await openInWorker(canon, null, { makeWorker: () => worker as unknown as Worker, warn: quiet, deadlineMs }).catch((e: unknown) => e);
  expect(error).toBeInstanceOf(TabRefusal);
  expect(worker.terminated).toBe(true);
  return error as TabRefusal;
}

describe("opening a tab in a worker", () => {
  it.each([
    ["a worker that never answers, at the deadline", () => new FakeWorker(() => {}), 20, /not opened within 20 ms/],
    ["a worker that fails", () => new FakeWorker((_, __, fail) => fail("out of memory")), 10_000, /worker failed: out of memory/],
    ["a worker that refuses", () => new FakeWorker((_, post) => post({ kind: "refused", detail: "container sector 3 is used twice" })), 10_000, /used twice/],
  ])("is refused for %s, and the worker ended", async (_, make, deadline, detail) => {
    expect((await refusalOf(make(), deadline)).detail).toMatch(detail);
  });

  it("reads the score on the page once the worker has read it, and takes the model and piece from the worker", async () => {
    const notation = { tracks: [] } as never;
    const midi = { notes: [], passes: [] } as never;
    const told: Uint8Array[] = [];
    const worker = new FakeWorker((message, post) => {
      if (message.cmd !== "chordova.open") return;
      post({ kind: "tell", id: 0, texts: new Uint8Array([0xe9]) });
      post({ kind: "read", label: "windows-1252" });
      post({ kind: "opened", notation, midi, label: "windows-1252" });
    });
    const opened = await openInWorker(canon, null, {
      makeWorker: () => worker as unknown as Worker,
      detector: async (texts) => (told.push(texts), "windows-1252"),
      warn: quiet,
    });
    expect(opened.prepared.score.masterBars.length).toBeGreaterThan(0);
    expect(opened.notation).toBe(notation);
    expect(opened.midi).toBe(midi);
    expect(told).toHaveLength(1);
    expect(worker.terminated).toBe(true);
    // Every message to the worker carries a text `cmd`, which alphaTab's listeners there read.
    expect(worker.received.every((m) => typeof m.cmd === "string")).toBe(true);
  });
});
