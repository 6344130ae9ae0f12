import { beforeEach, describe, expect, it, vi } from "vitest";

// The bridge, scripted: commands wait until the test answers them.
const bridge = vi.hoisted(() => {
  const handlers = new Map<string, (payload: unknown) => void>();
  const pending: { command: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  return {
    handlers,
    pending,
    invoke: (command: string, args?: unknown) =>
      new Promise((resolve, reject) => pending.push({ command, args, resolve, reject })),
    listen: async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
});
vi.mock("../bridge", () => ({ invoke: bridge.invoke, listen: bridge.listen }));
vi.mock("../shell/log", () => ({ log: { error: vi.fn(), warn: vi.fn(), info: vi.fn() } }));

const { chooseInput, enterTuner, readingHolder, tunerState } = await import("./tuner_session");

const state = (heard: string | null) => ({
  access: "allowed",
  devices: [{ id: "a", name: "A" }, { id: "b", name: "B" }],
  chosen: { id: "b", name: "B" },
  heard: heard ? { id: heard, name: heard.toUpperCase() } : null,
  missing: null,
  failed: false,
});
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the tuner's session", () => {
  beforeEach(() => {
    bridge.pending.length = 0;
    tunerState.set(null);
  });

  it("starts once subscribed, keeps the newer of answer and event, and stops on leaving", async () => {
    const leave = enterTuner();
    await settle();
    expect(bridge.pending.map((p) => p.command)).toEqual(["tuner_start"]);
    bridge.pending.shift()!.resolve(state("a"));
    await settle();
    expect(tunerState.get()?.heard?.id).toBe("a");

    // The choice's answer was taken before the control thread moved; its
    // event arrives first and must not be overwritten.
    chooseInput("b");
    expect(bridge.pending[0]).toMatchObject({ command: "tuner_choose_input", args: { id: "b" } });
    bridge.handlers.get("tuner-state")!(state("b"));
    bridge.pending.shift()!.resolve(state("a"));
    await settle();
    expect(tunerState.get()?.heard?.id).toBe("b");

    // Without an event meanwhile the answer counts.
    chooseInput(null);
    bridge.pending.shift()!.resolve({ ...state("b"), chosen: null });
    await settle();
    expect(tunerState.get()?.chosen).toBeNull();

    bridge.handlers.get("tuner-reading")!({ hz: 440 });
    expect(readingHolder()).toEqual({ hz: 440, endedAt: null });
    leave();
    expect(bridge.pending.map((p) => p.command)).toEqual(["tuner_stop"]);
    expect(bridge.handlers.size).toBe(0);
    expect(readingHolder()).toBeNull();
  });

  it("leaving before the subscriptions are in place never starts the tuner", async () => {
    const leave = enterTuner();
    leave();
    await settle();
    expect(bridge.pending.map((p) => p.command)).toEqual(["tuner_stop"]);
    expect(bridge.handlers.size).toBe(0);
  });
});
