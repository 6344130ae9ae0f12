import { afterEach, describe, expect, it, vi } from "vitest";
import { createLog, type LogEntry } from "./log";
import { createQueryClient } from "./query";
import { platform, sidebarCollapsed, settingsOpen, volume } from "./shell_state";
import { afterFirstFrame, describeViolation, startBeforeFrame, uncaughtText, type StartDeps } from "./start";

describe("start-up texts", () => {
  const violations: [string, string, string][] = [
    ["script-src-elem", "inline", "script-src-elem refused inline"],
    ["script-src", "eval", "script-src refused eval"],
    ["img-src", "http://127.0.0.2:9/x.png", "img-src refused http:"],
    ["connect-src", "wss://example.org/socket", "connect-src refused wss:"],
    ["style-src-attr", "", "style-src-attr refused something unnamed"],
    ["frame-src", "Something Odd", "frame-src refused something unnamed"],
  ];
  for (const [directive, blocked, text] of violations) it(text, () => expect(describeViolation(directive, blocked)).toBe(text));

  it("an uncaught error without an error object names its place", () => {
    expect(uncaughtText({ error: null, message: "Script error.", filename: "index.js", lineno: 3, colno: 7 })).toBe("Script error. at index.js:3:7");
    const error = new Error("x");
    expect(uncaughtText({ error, message: "", filename: "", lineno: 0, colno: 0 })).toBe(error);
  });
});

describe("once the frame is shown", () => {
  function start(refuse: string[]) {
    const calls: [string, unknown][] = [];
    const handlers = new Map<string, (payload: unknown) => void>();
    const logged: LogEntry[] = [];
    const deps: StartDeps = {
      invoke: (async (command: string, args?: unknown) => {
        calls.push([command, args]);
        if (refuse.includes(command)) throw `not built yet: ${command}`;
        return command === "library_take_opened_files" ? [] : null;
      }) as StartDeps["invoke"],
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      onReopen: () => () => {},
      log: createLog((entry) => logged.push(entry)),
      client: createQueryClient(),
    };
    return { deps, calls, handlers, logged };
  }

  it("sends the volume and the sidebar state, follows the menu and keeps refusals quiet where it should", async () => {
    volume.set(0.4);
    sidebarCollapsed.set(false);
    const { deps, calls, handlers, logged } = start(["engine_set_volume", "set_sidebar_menu", "packs_index", "usage_screen"]);
    await afterFirstFrame(deps);
    await deps.client.fetchQuery({ queryKey: ["packs"] }).catch(() => undefined);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toContainEqual(["engine_set_volume", { volume: 0.4 }]);
    expect(calls).toContainEqual(["set_sidebar_menu", { collapsed: false }]);
    expect(calls).toContainEqual(["usage_screen", { screen: "today" }]);
    expect(calls).toContainEqual(["library_take_opened_files", undefined]);
    expect(deps.client.getQueryData(["packs"])).toEqual([]);

    handlers.get("toggle-sidebar")!(null);
    expect(sidebarCollapsed.get()).toBe(true);
    expect(calls.at(-1)).toEqual(["set_sidebar_menu", { collapsed: true }]);
    handlers.get("open-settings")!(null);
    expect(settingsOpen.get()).toBe(true);
    expect(handlers.has("menu-import-tabs")).toBe(true);

    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(logged.map((e) => `${e.level} ${e.source}: ${e.message}`).sort()).toEqual([
      "error sound packs: not built yet: packs_index",
      "error volume: not built yet: engine_set_volume",
    ]);
  });
});

describe("before the first frame", () => {
  afterEach(() => vi.unstubAllGlobals());

  // A start whose event channel opens and whose commands are answered only when the test says.
  function heldStart() {
    const target = { addEventListener: () => {}, removeEventListener: () => {} };
    vi.stubGlobal("window", target);
    vi.stubGlobal("document", target);
    vi.stubGlobal("location", { hash: "" });
    vi.stubGlobal("navigator", { language: "en-GB" });
    vi.stubGlobal("history", { state: null, replaceState: () => {} });
    const sent: string[] = [];
    const answers = new Map<string, (value: unknown) => void>();
    let openChannel!: () => void;
    const channel = new Promise<void>((resolve) => (openChannel = resolve));
    const followed: string[] = [];
    const deps: StartDeps = {
      invoke: ((command: string) => {
        sent.push(command);
        return new Promise((resolve: (value: unknown) => void) => answers.set(command, resolve));
      }) as StartDeps["invoke"],
      listen: async (event) => {
        followed.push(event);
        await channel;
        return () => {};
      },
      onReopen: () => () => {},
      log: createLog(() => {}),
      client: createQueryClient(),
    };
    const done = startBeforeFrame(deps);
    return { sent, answers, followed, openChannel, done };
  }

  it("sends its commands while the event channel opens, and asks for what events replace once it is open", async () => {
    const start = heldStart();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(start.followed).toEqual(["library-changed", "update-state", "audio-output", "beats-kit"]);
    expect(start.sent.sort()).toEqual(["features", "interface_language", "library_tunings", "platform"]);

    start.openChannel();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(start.sent).toContain("beats_kit_pack");
    expect(start.sent).toContain("audio_output");

    let finished = false;
    void start.done.then(() => (finished = true));
    start.answers.get("features")!([]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(finished).toBe(false);
    start.answers.get("platform")!("linux");
    await start.done;
    expect(platform.get()).toBe("linux");
  });
});
