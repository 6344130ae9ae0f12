import { describe, expect, it } from "vitest";
import { choiceOf, compareParts, formatOf, reportOf, type Refusal } from "./import_choice";
import type { TabFile } from "./exercise_form";
import { createImporter, type ImportDeps } from "./library_import";

describe("import choice", () => {
  it.each([
    ["song.gp5", "gp5"],
    ["/m/Song.GPX", "gpx"],
    ["C:\\m\\a.gp", "gp"],
    ["/m/.gp", "other"],
    ["/m/notes.txt", "other"],
    ["/m/noext", "other"],
    ["/m/a.gp5.bak", "other"],
  ])("%s is %s", (path, format) => {
    expect(formatOf(path)).toBe(format);
  });

  it("keeps folders and Guitar Pro files, drops the rest", () => {
    const paths = ["/a", "/b.gp4", "/c.txt", "/d.gp5", "/e.gp3"];
    expect(choiceOf(paths, ["folder", "file", "file", "other", "file"])).toEqual({ folders: ["/a"], files: ["/b.gp4", "/e.gp3"] });
  });

  it("sorts parts naturally, case and accents ignored, a prefix first", () => {
    const lists = [["b10.gp5"], ["B2.gp5"], ["sub", "c.gp"], ["sub"], ["a.gp5"], ["É.gp5"]];
    expect([...lists].sort(compareParts)).toEqual([["a.gp5"], ["B2.gp5"], ["b10.gp5"], ["É.gp5"], ["sub"], ["sub", "c.gp"]]);
  });

  const folder = (name: string): Refusal => ({ name, reason: "couldn’t be read: no", folder: true });
  const file = (name: string): Refusal => ({ name, reason: "isn’t a Guitar Pro file Chordova can read.", folder: false });
  it.each([
    ["one refusal is the title", [file("x.gp5")], "“x.gp5” isn’t a Guitar Pro file Chordova can read.", 0],
    ["a folder and two files", [folder("F"), file("a"), file("b")], "1 folder and 2 files weren’t imported.", 3],
    ["files only", [file("a"), file("b")], "2 files weren’t imported.", 2],
    ["folders only", [folder("F"), folder("G")], "2 folders weren’t imported.", 2],
  ])("report: %s", (_, refusals, title, lines) => {
    const report = reportOf(refusals)!;
    expect(report.title).toBe(title);
    expect(report.lines).toHaveLength(lines);
  });
});

// A small library: folders of files, bytes per path, and every call made.
function fakeLibrary(files: Record<string, string>, options: { unlisted?: string[]; refuseImport?: string[] } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const created: { kind: string; path?: string; folderId?: unknown; name?: unknown }[] = [];
  const events: string[] = [];
  let ids = 0;
  const deps: ImportDeps = {
    async run(operation, args) {
      calls.push([operation, args]);
      switch (operation) {
        case "readFile": {
          const text = files[args.path as string];
          if (text === undefined) throw new Error("library file: No such file or directory");
          return new TextEncoder().encode(text);
        }
        case "folderFiles": {
          const root = args.path as string;
          if (options.unlisted?.includes(root)) throw new Error("library file: Permission denied");
          const found = Object.keys(files)
            .filter((p) => p.startsWith(`${root}/`) && formatOf(p) !== "other")
            .map((p) => ({ path: p, parts: p.slice(root.length + 1).split("/") }));
          return found.length > (args.limit as number) ? { kind: "tooMany" } : { kind: "files", files: found };
        }
        case "createFolder":
          created.push({ kind: "folder", name: args.name });
          return { id: `folder-${(ids += 1)}` };
        case "deleteFolder":
          created.push({ kind: "deleted", folderId: args.id });
          return null;
        case "importTab":
          if (options.refuseImport?.includes(args.path as string)) throw new Error("library file: disk full");
          created.push({ kind: "tab", path: args.path as string, folderId: args.folderId });
          return { id: `tab-${(ids += 1)}`, title: args.title, folderId: args.folderId };
        case "createExercise": {
          const source = args.source as { path: string };
          created.push({ kind: "exercise", path: source.path, folderId: (args.fields as { folderId: unknown }).folderId });
          return { id: `exercise-${(ids += 1)}`, folderId: (args.fields as { folderId: unknown }).folderId };
        }
      }
      throw new Error(`unexpected ${operation}`);
    },
    async readScore(bytes, path) {
      const text = new TextDecoder().decode(bytes);
      if (text !== "score") throw new Error("not a Guitar Pro file Chordova can read");
      const name = path.split("/").pop()!;
      const file: TabFile = { source: { path }, label: name, title: name, tracks: [{ index: 0, name: "Guitar", drums: false }], barCount: 4, tempos: [90], repeats: [] };
      return { title: name, artist: "", file };
    },
    usage: (facts) => events.push(`usage ${facts.result} ${facts.format}`),
    progress: () => {},
    async report(report) {
      events.push(`report ${report.title}`);
    },
    openEditors: (list) => events.push(`editors ${list.map((f) => f.label).join(",")}`),
    openTab: (tab) => void events.push(`open ${tab.id}`),
    openExercise: (e) => void events.push(`open ${e.id}`),
    showTabs: () => events.push("tabs"),
    log: { error: (_source, value) => events.push(`log ${String(value)}`) },
    hold: () => {
      events.push("hold");
      return () => events.push("release");
    },
  };
  return { deps, calls, created, events };
}

const many = (n: number) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`/big/${i}.gp5`, "score"]));

describe("import jobs", () => {
  it("imports a folder last file first into one library folder and opens its first file", async () => {
    const lib = fakeLibrary({ "/F/b.gp5": "score", "/F/a.gp5": "score", "/F/sub/c.gp": "score", "/F/notes.txt": "x", "/F/broken.gp5": "junk" });
    await createImporter(lib.deps).start("tabs", { folders: ["/F"], files: [] }, "panel");
    expect(lib.created.map((c) => c.kind + (c.path ? ` ${c.path}` : ""))).toEqual(["folder", "tab /F/sub/c.gp", "tab /F/b.gp5", "tab /F/a.gp5"]);
    expect(lib.created[0].name).toBe("F");
    const opened = lib.events.find((e) => e.startsWith("open"));
    expect(opened).toBe(`open tab-${lib.created.length}`);
    expect(lib.events).toContain("report “broken.gp5” isn’t a Guitar Pro file Chordova can read.");
    // Refreshes are spaced out while the records are added, not while the tab opens or the report shows.
    const marks = lib.events.filter((e) => /^(hold|release|open|report)/.test(e)).map((e) => e.split(" ")[0]);
    expect(marks).toEqual(["hold", "release", "open", "report"]);
  });

  it("a folder whose files all fail makes no library folder and refuses each file", async () => {
    const lib = fakeLibrary({ "/F/a.gp5": "junk", "/F/b.gp5": "junk" });
    await createImporter(lib.deps).start("tabs", { folders: ["/F"], files: [] }, "panel");
    expect(lib.created).toEqual([]);
    expect(lib.events).toContain("report 2 files weren’t imported.");
    expect(lib.events).toContain("tabs");
  });

  it("deletes the library folder again when no record was added", async () => {
    const lib = fakeLibrary({ "/F/a.gp5": "score" }, { refuseImport: ["/F/a.gp5"] });
    await createImporter(lib.deps).start("tabs", { folders: ["/F"], files: [] }, "panel");
    expect(lib.created.map((c) => c.kind)).toEqual(["folder", "deleted"]);
    expect(lib.events).toContain("report “a.gp5” couldn’t be copied into the library: library file: disk full");
  });

  it.each([
    [500, 500, null],
    [501, 0, "report “big” holds more than 500 Guitar Pro files, too many to import at once. Please import it in smaller parts, such as its subfolders."],
  ])("a folder of %i files imports %i", async (n, tabs, report) => {
    const lib = fakeLibrary(many(n));
    await createImporter(lib.deps).start("tabs", { folders: ["/big"], files: [] }, "panel");
    expect(lib.created.filter((c) => c.kind === "tab")).toHaveLength(tabs);
    expect(lib.events.find((e) => e.startsWith("report")) ?? null).toBe(report);
  });

  it("an unlisted folder and two unreadable files give one report of both kinds", async () => {
    const lib = fakeLibrary({ "/x.gp5": "junk" }, { unlisted: ["/F"] });
    await createImporter(lib.deps).start("tabs", { folders: ["/F", "/Empty"], files: ["/x.gp5", "/gone.gp5"] }, "drop");
    expect(lib.events.filter((e) => e.startsWith("report"))).toEqual(["report 2 folders and 2 files weren’t imported."]);
  });

  it("single tab files open the last one imported", async () => {
    const lib = fakeLibrary({ "/a.gp5": "score", "/b.gp5": "score", "/c.gp5": "junk" });
    await createImporter(lib.deps).start("tabs", { folders: [], files: ["/a.gp5", "/b.gp5", "/c.gp5"] }, "panel");
    expect(lib.events.filter((e) => e.startsWith("open"))).toEqual(["open tab-2"]);
    expect(lib.created.map((c) => c.folderId)).toEqual([null, null]);
  });

  it("exercise files open editors in turn after the report; a folder's become exercises at once", async () => {
    const lib = fakeLibrary({ "/one.gp5": "score", "/two.gp5": "score", "/bad.gp5": "junk", "/three.gp5": "score", "/F/x.gp5": "score" });
    await createImporter(lib.deps).start("exercises", { folders: ["/F"], files: ["/one.gp5", "/two.gp5", "/bad.gp5", "/three.gp5"] }, "finder");
    expect(lib.created.map((c) => c.kind)).toEqual(["folder", "exercise"]);
    const fields = lib.calls.find(([op]) => op === "createExercise")![1].fields as Record<string, unknown>;
    expect(fields).toMatchObject({ name: "x.gp5", targetBpm: 90, instructions: "", folderId: "folder-1", content: { type: "tab", track: 0, bars: null } });
    expect(lib.events.filter((e) => /^(open|report|editors)/.test(e))).toEqual([
      "open exercise-2",
      "report “bad.gp5” isn’t a Guitar Pro file Chordova can read.",
      "editors one.gp5,two.gp5,three.gp5",
    ]);
  });

  it("runs jobs one at a time; a job that throws is reported and the next still runs", async () => {
    const lib = fakeLibrary({ "/a.gp5": "score", "/b.gp5": "score" });
    let opens = 0;
    const importer = createImporter({
      ...lib.deps,
      openTab: (tab) => {
        opens += 1;
        if (opens === 1) throw new Error("the screen went away");
        lib.events.push(`open ${tab.id}`);
      },
    });
    const first = importer.start("tabs", { folders: [], files: ["/a.gp5"] }, "panel");
    const second = importer.start("tabs", { folders: [], files: ["/b.gp5"] }, "panel");
    await Promise.all([first, second]);
    expect(lib.events.filter((e) => e.startsWith("log") || e.startsWith("open"))).toEqual(["log Error: the screen went away", "open tab-2"]);
    // The second job read its file only after the first ended.
    const reads = lib.calls.filter(([op]) => op === "readFile").map(([, a]) => a.path);
    expect(reads).toEqual(["/a.gp5", "/b.gp5"]);
  });
});
