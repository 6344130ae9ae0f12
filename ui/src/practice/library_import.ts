// Import jobs: a choice of folders and files becomes tabs or exercises, one
// job at a time. Every failure becomes a refusal and the job goes on.
import type { ImportedFacts } from "../usage";
import type { ExerciseRecord, TabRecord } from "./collections";
import { barCount, contentOf, defaultPractice, formFor, type TabFile } from "./exercise_form";
import {
  baseName, FOLDER_LIMIT_FILES, formatOf, GP_FORMATS, messageOf, REASONS, reportOf, sortFolderFiles,
  type FolderFile, type ImportChoice, type Refusal, type Report,
} from "./import_choice";

export type ImportAs = "tabs" | "exercises";
export type ImportFrom = "panel" | "drop" | "finder";

export interface Progress {
  name: string;
  done: number;
  total: number | null;
}

/** A file read into a score: the score's title and artist, and the editor's view of it. */
export interface ReadScore {
  title: string;
  artist: string;
  file: TabFile;
}

export interface ImportDeps {
  /** A library operation (`library.run`). */
  run(operation: string, args: Record<string, unknown>): Promise<unknown>;
  /** The tab reader over the file's bytes; throws when it cannot read them. */
  readScore(bytes: Uint8Array, path: string): Promise<ReadScore>;
  usage(facts: ImportedFacts): void;
  progress(as: ImportAs, progress: Progress | null): void;
  /** Shows the report; settles when it is closed. */
  report(report: Report): Promise<void>;
  /** Opens exercise editors on the files, one after the other. */
  openEditors(files: TabFile[]): void;
  /** A tab was imported: refresh, make it fresh, reveal and open it. */
  openTab(tab: TabRecord): Promise<void> | void;
  /** An exercise came from a folder: refresh, reveal in "folders", make it fresh and open it. */
  openExercise(exercise: ExerciseRecord): Promise<void> | void;
  /** Nothing was imported but something was refused. */
  showTabs(): void;
  log: { error(source: string, value: unknown): void };
  /** Spaces the library's refreshes out while records are added; answers the release. */
  hold?(): () => void;
}

type Read = { ok: true; score: ReadScore } | { ok: false; refusal: Refusal };

interface FolderResult<R> {
  last: R | null;
  refusals: Refusal[];
}

export function createImporter(deps: ImportDeps) {
  let queue: Promise<void> = Promise.resolve();

  async function read(path: string): Promise<Read> {
    const name = baseName(path);
    let bytes: unknown;
    try {
      bytes = await deps.run("readFile", { path });
    } catch (error) {
      return { ok: false, refusal: { name, reason: REASONS.unread(messageOf(error)), folder: false } };
    }
    try {
      if (!(bytes instanceof Uint8Array)) throw new Error("no bytes");
      return { ok: true, score: await deps.readScore(bytes, path) };
    } catch {
      return { ok: false, refusal: { name, reason: REASONS.notGuitarPro, folder: false } };
    }
  }

  const facts = (path: string, as: ImportAs, from: ImportFrom, result: ImportedFacts["result"], folderFiles: number | null, score?: ReadScore): ImportedFacts => ({
    format: formatOf(path),
    result,
    from,
    as: as === "tabs" ? "tab" : "exercise",
    folder: folderFiles !== null,
    ...(folderFiles !== null ? { folderFiles } : {}),
    ...(as === "tabs" && score ? { song: { artist: score.artist || null, title: score.title || null } } : {}),
  });

  /** Lists, sorts and imports one folder, last file first; its library folder is made on the first record. */
  async function importFolder<R>(
    path: string,
    as: ImportAs,
    from: ImportFrom,
    add: (file: string, score: ReadScore, folderId: string) => Promise<R>,
  ): Promise<FolderResult<R>> {
    const name = baseName(path);
    deps.progress(as, { name, done: 0, total: null });
    const folderRefusal = (reason: string): FolderResult<R> => ({ last: null, refusals: [{ name, reason, folder: true }] });
    let listing: { kind: string; files?: FolderFile[] };
    try {
      listing = (await deps.run("folderFiles", { path, extensions: [...GP_FORMATS], limit: FOLDER_LIMIT_FILES })) as typeof listing;
    } catch (error) {
      return folderRefusal(REASONS.unread(messageOf(error)));
    }
    if (listing.kind === "tooMany") return folderRefusal(REASONS.tooMany);
    const files = sortFolderFiles(listing.files ?? []);
    if (files.length === 0) return folderRefusal(REASONS.noFiles);
    deps.progress(as, { name, done: 0, total: files.length });

    const refusals: Refusal[] = [];
    let folderId: string | null = null;
    let last: R | null = null;
    const collection = as === "tabs" ? "tabs" : "exercises";
    // The next file is read while this one is added: reads change nothing.
    let reading = read(files[files.length - 1].path);
    for (let i = files.length - 1, done = 1; i >= 0; i -= 1, done += 1) {
      const file = files[i].path;
      const outcome = await reading;
      if (i > 0) reading = read(files[i - 1].path);
      if (!outcome.ok) {
        refusals.push(outcome.refusal);
        deps.usage(facts(file, as, from, "refused", files.length));
      } else {
        try {
          folderId ??= ((await deps.run("createFolder", { collection, name })) as { id: string }).id;
          last = await add(file, outcome.score, folderId);
          deps.usage(facts(file, as, from, "imported", files.length, outcome.score));
        } catch (error) {
          refusals.push({ name: baseName(file), reason: REASONS.notCopied(messageOf(error)), folder: false });
          deps.usage(facts(file, as, from, "failed", files.length, outcome.score));
        }
      }
      deps.progress(as, { name, done, total: files.length });
    }
    if (folderId !== null && last === null) {
      await deps.run("deleteFolder", { id: folderId, items: null }).catch((error) => deps.log.error("library import", error));
    }
    // Gathered last file first: told in sorted order.
    return { last, refusals: refusals.reverse() };
  }

  const addTab = (path: string, score: ReadScore, folderId: string | null) =>
    deps.run("importTab", { path, title: score.title, artist: score.artist, folderId }) as Promise<TabRecord>;

  function exerciseFields(file: TabFile, folderId: string) {
    const form = formFor({ mode: "file", file });
    return {
      name: form.name,
      content: contentOf(form),
      instructions: "",
      targetBpm: form.targetBpm,
      folderId,
      practice: defaultPractice(form.targetBpm, barCount(form)),
    };
  }
  const addExercise = (path: string, score: ReadScore, folderId: string) =>
    deps.run("createExercise", { fields: exerciseFields(score.file, folderId), source: { path } }) as Promise<ExerciseRecord>;

  /** Runs the adding of records with the library's refreshes spaced out. */
  async function adding<T>(work: () => Promise<T>): Promise<T> {
    const release = deps.hold?.() ?? (() => {});
    try {
      return await work();
    } finally {
      release();
    }
  }

  async function tabsJob(choice: ImportChoice, from: ImportFrom, refusals: Refusal[]): Promise<void> {
    const open = await adding(() => addTabs(choice, from, refusals));
    if (open) await deps.openTab(open);
    else if (refusals.length > 0) deps.showTabs();
    const report = reportOf(refusals);
    refusals.length = 0;
    if (report) await deps.report(report);
  }

  async function addTabs(choice: ImportChoice, from: ImportFrom, refusals: Refusal[]): Promise<TabRecord | null> {
    let open: TabRecord | null = null;
    for (const folder of choice.folders) {
      const result = await importFolder(folder, "tabs", from, addTab);
      refusals.push(...result.refusals);
      open ??= result.last;
    }
    let lastFile: TabRecord | null = null;
    for (let i = 0; i < choice.files.length; i += 1) {
      const path = choice.files[i];
      deps.progress("tabs", { name: baseName(path), done: i, total: choice.files.length });
      const outcome = await read(path);
      if (!outcome.ok) {
        refusals.push(outcome.refusal);
        deps.usage(facts(path, "tabs", from, "refused", null));
        continue;
      }
      try {
        lastFile = await addTab(path, outcome.score, null);
        deps.usage(facts(path, "tabs", from, "imported", null, outcome.score));
      } catch (error) {
        refusals.push({ name: baseName(path), reason: REASONS.notCopied(messageOf(error)), folder: false });
        deps.usage(facts(path, "tabs", from, "failed", null, outcome.score));
      }
    }
    return open ?? lastFile;
  }

  async function exercisesJob(choice: ImportChoice, from: ImportFrom, refusals: Refusal[]): Promise<void> {
    const open = await adding(async () => {
      let first: ExerciseRecord | null = null;
      for (const folder of choice.folders) {
        const result = await importFolder(folder, "exercises", from, addExercise);
        refusals.push(...result.refusals);
        first ??= result.last;
      }
      return first;
    });
    if (open) await deps.openExercise(open);
    const forms: TabFile[] = [];
    for (let i = 0; i < choice.files.length; i += 1) {
      const path = choice.files[i];
      deps.progress("exercises", { name: baseName(path), done: i, total: choice.files.length });
      const outcome = await read(path);
      if (outcome.ok) forms.push(outcome.score.file);
      else {
        refusals.push(outcome.refusal);
        deps.usage(facts(path, "exercises", from, "refused", null));
      }
    }
    deps.progress("exercises", null);
    const report = reportOf(refusals);
    refusals.length = 0;
    if (report) await deps.report(report);
    if (forms.length > 0) deps.openEditors(forms);
  }

  /** Queues a job; it starts once the jobs before it have ended. Answers when it has run. */
  /** `early`: what was refused before the job (files that never reached the host), told with the rest. */
  function start(as: ImportAs, choice: ImportChoice, from: ImportFrom, early: readonly Refusal[] = []): Promise<void> {
    const job = async () => {
      const refusals: Refusal[] = [...early];
      try {
        await (as === "tabs" ? tabsJob(choice, from, refusals) : exercisesJob(choice, from, refusals));
      } catch (error) {
        // What was gathered before the failure is still told; the next job runs.
        deps.log.error("library import", error);
        const report = reportOf(refusals);
        if (report) await deps.report(report).catch(() => {});
      } finally {
        deps.progress(as, null);
      }
    };
    const run = queue.then(job);
    queue = run.catch(() => {});
    return run;
  }

  return { start };
}

export type Importer = ReturnType<typeof createImporter>;
