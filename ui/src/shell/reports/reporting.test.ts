import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { chunkStamp } from "../../../tools/chunk-ids-plugin.mjs";
import {
  captureOpen,
  chunkIds,
  createErrorMemory,
  cutUnits,
  errorKey,
  interfaceError,
  refusalText,
  sendRequest,
  stackFrames,
  storedSettings,
} from "./reporting";

describe("stack frames", () => {
  test.each([
    ["V8 named", "    at render (http://127.0.0.1:5/assets/index-a.js:12:34)", { function: "render", file: "http://127.0.0.1:5/assets/index-a.js", line: 12, column: 34 }],
    ["V8 async", "at async load (chordova://localhost/assets/x.js:1:2)", { function: "load", file: "chordova://localhost/assets/x.js", line: 1, column: 2 }],
    ["V8 new", "at new Player (x.js:3:4)", { function: "Player", file: "x.js", line: 3, column: 4 }],
    ["V8 location alone", "at http://h/a.js:7:8", { function: "", file: "http://h/a.js", line: 7, column: 8 }],
    ["WebKit", "play@chordova://localhost/assets/index.js:10:20", { function: "play", file: "chordova://localhost/assets/index.js", line: 10, column: 20 }],
    ["WebKit global code", "global code@chordova://localhost/a.js:1:5", { function: "global code", file: "chordova://localhost/a.js", line: 1, column: 5 }],
    ["WebKit native", "forEach@[native code]", { function: "forEach", file: "[native code]", line: null, column: null }],
    ["bare location", "chordova://localhost/a.js:4:9", { function: "", file: "chordova://localhost/a.js", line: 4, column: 9 }],
  ])("%s", (_name, line, frame) => {
    expect(stackFrames(line)).toEqual([frame]);
  });

  test("the V8 head is no frame, empty lines are skipped, fifty at most", () => {
    const stack = ["TypeError: mail a@b went", "", ...Array.from({ length: 60 }, (_, i) => `    at f${i} (a.js:${i + 1}:1)`)].join("\n");
    const frames = stackFrames(stack, "TypeError: mail a@b went");
    expect(frames).toHaveLength(50);
    expect(frames[0]).toEqual({ function: "f0", file: "a.js", line: 1, column: 1 });
  });
});

describe("interface errors", () => {
  const chunks = new Map([["http://h/assets/index-a.js", "4b9f…-id"]]);

  test("an error's name, message, frames and chunk ids", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at g (http://h/assets/index-a.js:1:2)\n    at other.js:3:4";
    const report = interfaceError("error", error, {}, chunks);
    expect(report).toEqual({
      source: "error",
      name: "TypeError",
      message: "x is undefined",
      frames: [
        { function: "g", file: "http://h/assets/index-a.js", line: 1, column: 2, chunkId: "4b9f…-id" },
        { function: "", file: "other.js", line: 3, column: 4 },
      ],
    });
    expect(errorKey(report)).toBe("TypeError\nx is undefined\ng@http://h/assets/index-a.js:1:2");
  });

  test("a value that is no error: its text, the event's place as the one frame", () => {
    const report = interfaceError("unhandledrejection", { code: 7 }, { filename: "http://h/a.js", lineno: 5, colno: 6 }, chunks);
    expect(report).toMatchObject({ name: "Error", message: '{"code":7}', frames: [{ function: "", file: "http://h/a.js", line: 5, column: 6 }] });
    expect(interfaceError("error", "x".repeat(2001), {}, chunks).message).toBe("x".repeat(2000) + "…");
    expect(errorKey(interfaceError("error", "plain", {}, chunks))).toBe("Error\nplain\n");
  });

  test("a repeat is not sent, nor anything after a hundred keys, until cleared", () => {
    const memory = createErrorMemory();
    const of = (message: string) => interfaceError("error", message, {}, new Map());
    expect(memory.take(of("a"))).toBe(true);
    expect(memory.take(of("a"))).toBe(false);
    for (let i = 1; i < 100; i++) expect(memory.take(of(`e${i}`))).toBe(true);
    expect(memory.take(of("the hundred and first"))).toBe(false);
    memory.clear();
    expect(memory.take(of("a"))).toBe(true);
  });

  test("an error thrown in a stamped script is traced to that script's id", () => {
    // A real module in its own process: the stamp reads the module's own address.
    const folder = mkdtempSync(join(tmpdir(), "chordova-stamp-"));
    try {
      const script = join(folder, "stamped-a.mjs");
      writeFileSync(
        script,
        chunkStamp("c0ffee") +
          "function boom(){throw new Error('x')}" +
          "try{boom()}catch(e){console.log(JSON.stringify({records:globalThis.__chordovaChunks,stack:e.stack}))}",
      );
      const { records, stack } = JSON.parse(execFileSync(process.execPath, [script], { encoding: "utf8" }));
      const thrown = Object.assign(new Error("x"), { stack });
      expect(interfaceError("error", thrown, {}, chunkIds(records)).frames[0]).toMatchObject({ function: "boom", chunkId: "c0ffee" });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("the problem report's request", () => {
  const tab = { id: "t1", title: "Solo", practice: { speedPercent: 80 }, trackSounds: null, shownTrack: 2 };
  const exercise = { id: "e1", name: "Spider", fileName: null, currentBpm: 90, practice: {} };
  const find = (collection: "tabs" | "exercises", id: string) =>
    collection === "tabs" ? (id === "t1" ? tab : undefined) : id === "e1" ? exercise : undefined;

  describe("what the players and pages on show add", () => {
    const mix = { muted: new Set([1]), soloed: new Set<number>(), volumes: new Map([[0, 80]]) };
    const live = {
      tab: { id: "t1", mix, choices: new Map([[0, { sound: "clean" }]]) },
      exercise: { id: "e1", settings: { ...exercise, currentBpm: 95 }, run: { stepId: "s2", seconds: 120 } },
      progression: { name: "Blues in A", settings: { source: "built-in:blues" } },
    };
    test.each([
      {
        what: "the tab player's mix and sound choices",
        route: { destination: "tabs" as const, rest: ["t1"] },
        open: { kind: "tab", settings: { mix: { muted: [1], soloed: [], volumes: { 0: 80 } }, choices: { 0: { sound: "clean" } }, shownTrack: 2 } },
      },
      {
        what: "the routine's step, with its run",
        route: { destination: "routines" as const, rest: ["r1"] },
        open: { kind: "exercise", name: "Spider", settings: { currentBpm: 95, run: { stepId: "s2", seconds: 120 } } },
      },
      {
        what: "the exercise on its own, run null",
        route: { destination: "exercises" as const, rest: ["e1"] },
        live: { exercise: { ...live.exercise, run: null } },
        open: { kind: "exercise", settings: { currentBpm: 95, run: null } },
      },
      {
        what: "the progression on show",
        route: { destination: "chords" as const, rest: [] },
        open: { kind: "progression", name: "Blues in A", settings: { source: "built-in:blues" } },
      },
    ])("$what", ({ route, live: only, open }) => {
      expect(captureOpen(route, find, null, only ?? live)?.open).toMatchObject(open);
    });
    test("nothing on show: no routine step, no progression, a tab without the player's parts", () => {
      expect(captureOpen({ destination: "routines", rest: ["r1"] }, find, null, {})).toBeNull();
      expect(captureOpen({ destination: "chords", rest: [] }, find, null, { progression: null })).toBeNull();
      const other = captureOpen({ destination: "tabs", rest: ["t1"] }, find, null, { tab: { ...live.tab, id: "t2" } });
      expect((other?.open.settings as Record<string, unknown>).mix).toBeUndefined();
    });
  });

  test("what is open, by destination", () => {
    const onTab = captureOpen({ destination: "tabs", rest: ["t1"] }, find, null);
    expect(onTab).toMatchObject({ open: { kind: "tab", name: "Solo", settings: { practice: { speedPercent: 80 }, shownTrack: 2 } }, file: { kind: "tab", id: "t1" } });
    expect(onTab?.attachLabel).toBe("Attach the open tab: Solo");
    const onExercise = captureOpen({ destination: "exercises", rest: ["e1"] }, find, null);
    expect(onExercise).toMatchObject({ open: { kind: "exercise", name: "Spider" }, file: null, attachLabel: null });
    expect(captureOpen({ destination: "metronome", rest: [] }, find, { bpm: 100 })?.open).toEqual({ kind: "metronome", name: "Metronome", settings: { bpm: 100 } });
    expect(captureOpen({ destination: "today", rest: [] }, find, null)).toBeNull();

    const stored = new Map([["chordova.volume", "0.5"], ["chordova.note", "not json"], ["other", "1"]]);
    const storage = { length: stored.size, key: (i: number) => [...stored.keys()][i], getItem: (k: string) => stored.get(k) ?? null } as Storage;
    expect(storedSettings(storage)).toEqual({ "chordova.volume": 0.5, "chordova.note": "not json" });
    const unticked = sendRequest({ description: "d", email: "", attach: false, crash: false }, onTab, { language: "en", hash: "#/tabs/t1", storage });
    expect(unticked.file).toBeNull();
    expect(unticked.open?.name).toBe("Solo");
    expect(sendRequest({ description: "d", email: "", attach: true, crash: true }, onTab, { language: "en", hash: "", storage }).file).toEqual({ kind: "tab", id: "t1" });
  });

  test.each([
    [{ kind: "offline" }, "Chordova could not reach its server. Check your connection and try again.", "Chordova could not reach its server. Check your connection and try again."],
    [{ kind: "tooMany" }, "Too many reports today. Please try again tomorrow.", "Too many requests today. Please try again tomorrow."],
    [{ kind: "tooLarge" }, "The report is too large to send.", "The request is too large to send."],
    [{ kind: "fileTooLarge" }, "The tab is too large to attach (over 50 MB). Untick it to send the report without it.", "The tab is too large to attach (over 50 MB). Untick it to send the report without it."],
    [{ kind: "refused", reason: "The description is empty." }, "The description is empty.", "The description is empty."],
    ["a plain text", "a plain text", "a plain text"],
  ])("refusal %j", (value, report, feature) => {
    expect(refusalText(value, "report")).toBe(report);
    expect(refusalText(value, "feature")).toBe(feature);
  });

  test("the feature text keeps 2000 units without splitting a pair", () => {
    expect(cutUnits("a".repeat(2500), 2000)).toHaveLength(2000);
    expect(cutUnits("a".repeat(1999) + "🎸", 2000)).toBe("a".repeat(1999));
  });
});
