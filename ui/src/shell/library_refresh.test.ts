import { describe, expect, it } from "vitest";
import { createLibraryRefresher, HELD_SPACING_MS, type Timers } from "./library_refresh";

// A refresh that settles when told, and a clock moved by hand.
function setup() {
  const settles: (() => void)[] = [];
  let started = 0;
  let now = 0;
  const pending: { at: number; run: () => void; handle: number }[] = [];
  let handles = 0;
  const timers: Timers = {
    setTimeout: (run, ms) => {
      pending.push({ at: now + ms, run, handle: (handles += 1) });
      return handles;
    },
    clearTimeout: (handle) => {
      const i = pending.findIndex((t) => t.handle === handle);
      if (i >= 0) pending.splice(i, 1);
    },
    now: () => now,
  };
  const refresher = createLibraryRefresher(() => {
    started += 1;
    return new Promise<void>((resolve) => settles.push(resolve));
  }, timers);
  const settle = async () => {
    settles.shift()!();
    await new Promise((r) => setTimeout(r, 0));
  };
  const advance = (ms: number) => {
    now += ms;
    for (const due of pending.filter((t) => t.at <= now)) {
      pending.splice(pending.indexOf(due), 1);
      due.run();
    }
  };
  return { refresher, settle, advance, started: () => started, running: () => settles.length };
}

describe("library refresh", () => {
  it("refreshes at once; changes during a refresh become one more refresh after it", async () => {
    const t = setup();
    t.refresher.changed();
    expect(t.started()).toBe(1);
    t.refresher.changed();
    t.refresher.changed();
    expect(t.started()).toBe(1);
    await t.settle();
    expect(t.started()).toBe(2);
    await t.settle();
    expect(t.started()).toBe(2);
    t.refresher.changed();
    expect(t.started()).toBe(3);
  });

  it("while held, refreshes are spaced out; the release refreshes what is owed", async () => {
    const t = setup();
    const release = t.refresher.hold();
    t.refresher.changed();
    expect(t.started()).toBe(1);
    await t.settle();
    t.refresher.changed();
    t.advance(HELD_SPACING_MS - 1);
    expect(t.started()).toBe(1);
    t.advance(1);
    expect(t.started()).toBe(2);
    await t.settle();
    t.refresher.changed();
    release();
    expect(t.started()).toBe(3);
    await t.settle();
    // Released twice, with nothing owed: nothing more.
    release();
    t.advance(HELD_SPACING_MS);
    expect(t.started()).toBe(3);
  });

  it("a failing refresh does not stop the next one", async () => {
    let calls = 0;
    const refresher = createLibraryRefresher(async () => {
      calls += 1;
      throw new Error("gone");
    });
    refresher.changed();
    refresher.changed();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(2);
  });
});
