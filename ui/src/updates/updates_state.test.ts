import { describe, expect, it } from "vitest";
import { createQueryClient } from "../shell/query";
import { checkForUpdates, closeNotes, notesView, OWED_KEY, readNotesAnswer, UPDATE_KEY } from "./updates_state";

function later<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function logged() {
  const lines: string[] = [];
  const log = {
    error: (source: string, value: unknown) => lines.push(`error ${source}: ${String(value)}`),
    warn: (source: string, text: string) => lines.push(`warn ${source}: ${text}`),
    info: (source: string, text: string) => lines.push(`info ${source}: ${text}`),
  };
  return { lines, log: log as never };
}

describe("a check from the menu", () => {
  it("its answer replaces the cached state when no event came meanwhile", async () => {
    const client = createQueryClient();
    const { log } = logged();
    await checkForUpdates(client, { invoke: (async () => ({ kind: "checking" })) as never, log });
    expect(client.getQueryData(UPDATE_KEY)).toEqual({ kind: "checking" });
  });

  it("an answer after an event with a newer state does not overwrite it", async () => {
    const client = createQueryClient();
    const { log } = logged();
    const answer = later<unknown>();
    const check = checkForUpdates(client, { invoke: (() => answer.promise) as never, log });
    client.setQueryData(UPDATE_KEY, { kind: "installed", version: "1.4.0" });
    answer.resolve({ kind: "checking" });
    await check;
    expect(client.getQueryData(UPDATE_KEY)).toEqual({ kind: "installed", version: "1.4.0" });
  });

  it("a refusal is logged under its subject and changes nothing", async () => {
    const client = createQueryClient();
    const { lines, log } = logged();
    await checkForUpdates(client, { invoke: (() => Promise.reject("no updates here")) as never, log });
    expect(client.getQueryData(UPDATE_KEY)).toBeUndefined();
    expect(lines).toEqual(["error check for updates: no updates here"]);
  });
});

describe("closing the notes", () => {
  it("the owed view empties the owed notes first and marks them seen; a refusal is a warning", async () => {
    const client = createQueryClient();
    client.setQueryData(OWED_KEY, { version: "1.4.0", notes: [] });
    const { lines, log } = logged();
    const calls: string[] = [];
    notesView.set("owed");
    closeNotes(client, {
      invoke: ((command: string) => (calls.push(command), Promise.reject("disk full"))) as never,
      log,
    });
    expect(notesView.get()).toBe("none");
    expect(client.getQueryData(OWED_KEY)).toBeNull();
    expect(calls).toEqual(["whats_new_seen"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(lines).toEqual(["warn whats new: the version seen was not kept: disk full"]);
  });

  it("the help view only ends", () => {
    const client = createQueryClient();
    const calls: string[] = [];
    notesView.set("help");
    closeNotes(client, { invoke: ((command: string) => (calls.push(command), Promise.resolve(null))) as never, log: logged().log });
    expect(notesView.get()).toBe("none");
    expect(calls).toEqual([]);
  });

  it("notes answers are read as notes or nothing", () => {
    expect(readNotesAnswer({ version: "1.4.0", notes: ["- New: x", 3] })).toEqual({ version: "1.4.0", notes: ["- New: x"] });
    expect(readNotesAnswer(null)).toBeNull();
    expect(readNotesAnswer({ notes: [] })).toBeNull();
  });
});
