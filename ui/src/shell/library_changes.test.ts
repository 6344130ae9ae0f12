import { QueryObserver } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { createQueryClient } from "./query";
import { createLibrary, LIBRARY_OPERATIONS, LibraryMutationError, MissingFileError, shownLibraryError } from "./library_changes";

function fakeCore(answers: Record<string, (args: unknown) => Promise<unknown>>) {
  const calls: [string, unknown][] = [];
  const invoke = (async (command: string, args?: unknown) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (!answer) throw `not built yet: ${command}`;
    return answer(args);
  }) as <T>(command: string, args?: unknown) => Promise<T>;
  return { invoke, calls };
}

describe("library changes", () => {
  it("a failed change invalidates its collection and raises the core's error with its time", async () => {
    const client = createQueryClient();
    await client.fetchQuery({ queryKey: ["library", "tabs"], queryFn: () => [] });
    await client.fetchQuery({ queryKey: ["library", "exercises"], queryFn: () => [] });
    const core = fakeCore({});
    const before = Date.now();
    const failure = (await createLibrary(client, core.invoke)
      .run("editTab", { id: "t1", title: "A", artist: "B", ignored: 1 })
      .catch((error: unknown) => error)) as LibraryMutationError;
    expect(failure).toBeInstanceOf(LibraryMutationError);
    expect(failure.message).toBe("not built yet: library_edit_tab");
    expect(failure.reason).toBe("not built yet: library_edit_tab");
    expect(failure.at).toBeGreaterThanOrEqual(before);
    expect(core.calls).toEqual([["library_edit_tab", { id: "t1", title: "A", artist: "B" }]]);
    expect(client.getQueryState(["library", "tabs"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["library", "exercises"])?.isInvalidated).toBe(false);
  });

  it("file reads refuse with MissingFileError, missing only when the core says so", async () => {
    const client = createQueryClient();
    const core = fakeCore({
      library_read_tab: async (args) => {
        throw (args as { id: string }).id === "gone" ? { missing: true, message: "library file: no such file" } : "it’s a folder, not a file";
      },
    });
    const library = createLibrary(client, core.invoke);
    const gone = (await library.run("readTab", { id: "gone" }).catch((e: unknown) => e)) as MissingFileError;
    const folder = (await library.run("readTab", { id: "dir" }).catch((e: unknown) => e)) as MissingFileError;
    expect([gone instanceof MissingFileError, gone.missing, gone.message]).toEqual([true, true, "library file: no such file"]);
    expect([folder instanceof MissingFileError, folder.missing, folder.message]).toEqual([true, false, "it’s a folder, not a file"]);
  });

  it("imports wait for the one before; other changes do not", async () => {
    const client = createQueryClient();
    const order: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((resolve) => (release = resolve));
    const core = fakeCore({
      library_import_tab: async (args) => {
        const path = (args as { path: string }).path;
        order.push(`start ${path}`);
        if (path === "a.gp5") await first;
        order.push(`end ${path}`);
        return { id: path };
      },
      library_set_tab_favorite: async () => (order.push("favorite"), null),
    });
    const library = createLibrary(client, core.invoke);
    const a = library.run("importTab", { path: "a.gp5", title: "", artist: "", folderId: null });
    const b = library.run("importTab", { path: "b.gp5", title: "", artist: "", folderId: null });
    await library.run("setTabFavorite", { id: "x", favorite: true });
    release();
    await Promise.all([a, b]);
    expect(order).toEqual(["start a.gp5", "favorite", "end a.gp5", "start b.gp5", "end b.gp5"]);
  });

  it("a practice log written after a screen read the practice time makes it read again", async () => {
    const client = createQueryClient();
    const logs: number[] = [];
    const week = new QueryObserver(client, { queryKey: ["library", "clocked", "week"], queryFn: async () => [...logs] });
    const stop = week.subscribe(() => undefined);
    await vi.waitFor(() => expect(week.getCurrentResult().data).toEqual([]));
    const core = fakeCore({ library_log_practice: async (args) => void logs.push((args as { seconds: number }).seconds) });
    await createLibrary(client, core.invoke).run("logPractice", { played: { kind: "tab", id: "t1" }, startedAt: 1, seconds: 80 });
    await vi.waitFor(() => expect(week.getCurrentResult().data).toEqual([80]));
    stop();
  });

  it("deleteFolder sends null items when none are given", async () => {
    const core = fakeCore({ library_delete_folder: async () => null });
    await createLibrary(createQueryClient(), core.invoke).run("deleteFolder", { id: "f" });
    expect(core.calls).toEqual([["library_delete_folder", { id: "f", items: null }]]);
  });

  it("every operation names a library or marketplace command", () => {
    for (const [name, row] of Object.entries(LIBRARY_OPERATIONS)) expect(row.command, name).toMatch(/^(library|marketplace)_[a-z_]+$/);
  });

  const failure = (at: number) => ({ error: new LibraryMutationError("x", at) });
  const cases: { name: string; failures: { error: unknown }[]; list?: { error: unknown; dataUpdatedAt: number; errorUpdatedAt: number }; shown: unknown }[] = [
    { name: "nothing failed", failures: [], list: { error: null, dataUpdatedAt: 5, errorUpdatedAt: 0 }, shown: null },
    { name: "a failure after the last fetch shows", failures: [failure(10)], list: { error: null, dataUpdatedAt: 5, errorUpdatedAt: 0 }, shown: 10 },
    { name: "a fetch after the failure hides it", failures: [failure(10)], list: { error: null, dataUpdatedAt: 11, errorUpdatedAt: 0 }, shown: null },
    { name: "the newest of two failures", failures: [failure(12), failure(10)], list: { error: null, dataUpdatedAt: 5, errorUpdatedAt: 0 }, shown: 12 },
    { name: "else the list's own error", failures: [failure(3)], list: { error: "list failed", dataUpdatedAt: 0, errorUpdatedAt: 6 }, shown: "list failed" },
  ];
  for (const c of cases)
    it(`shown error: ${c.name}`, () => {
      const shown = shownLibraryError(c.failures as never, c.list);
      expect(shown instanceof LibraryMutationError ? shown.at : shown).toBe(c.shown);
    });
});
