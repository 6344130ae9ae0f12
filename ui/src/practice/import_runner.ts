// The importer wired to the library, the tab reader, the dialogs and the
// screens: choosing in the panel, sorting dropped paths, opening the results.
import { choose, type Refused } from "../bridge";
import { readTab, titleAndArtist } from "../player/gp_reader";
import { library } from "../shell/library";
import { holdLibraryRefresh } from "../shell/library_refresh";
import { log } from "../shell/log";
import { navigate, route } from "../shell/shell_state";
import { imported } from "../usage";
import { refresh, type ExerciseRecord, type TabRecord } from "./collections";
import { revealIn } from "./column_model";
import { columnViews, freshIds } from "./column_views";
import { openEditor } from "./editor_requests";
import { baseName, choiceOf, emptyChoice, GP_FORMATS, REASONS, type ImportChoice, type Refusal } from "./import_choice";
import { importProgress, showReport } from "./import_state";
import { createImporter, type ImportAs, type ImportFrom } from "./library_import";
import { tabFileOf } from "./tab_file";

const TITLES: Record<ImportAs, { files: string; folder: string }> = {
  tabs: { files: "Import Tabs", folder: "Import Tab Folder" },
  exercises: { files: "Import Exercises", folder: "Import Exercise Folder" },
};

export const importer = createImporter({
  run: (operation, args) => library.run(operation as never, args),
  async readScore(bytes, path) {
    const score = await readTab(bytes);
    const name = baseName(path);
    const { title, artist } = titleAndArtist(score, name);
    return { title, artist, file: tabFileOf(score, { path }, name) };
  },
  usage: imported,
  progress: (as, progress) => importProgress[as].set(progress),
  report: showReport,
  openEditors: (files) => {
    for (const file of files) openEditor({ mode: "file", file });
  },
  async openTab(tab: TabRecord) {
    await refresh("tabs");
    freshIds.tabs.set(tab.id);
    const inFolder = tab.folderId !== null && tab.folderId !== undefined;
    columnViews.tabs.set((old) => ({ ...revealIn(old, tab, inFolder ? "folders" : undefined), open: tab.id }));
    if (!(inFolder && route.get().destination !== "tabs")) navigate("tabs", tab.id);
  },
  async openExercise(exercise: ExerciseRecord) {
    await refresh("exercises");
    columnViews.exercises.set((old) => ({ ...revealIn(old, exercise, "folders"), open: exercise.id }));
    freshIds.exercises.set(exercise.id);
    if (route.get().destination === "exercises") navigate("exercises", exercise.id);
  },
  showTabs: () => {
    if (route.get().destination !== "tabs") navigate("tabs");
  },
  log,
  hold: holdLibraryRefresh,
});

/** Paths sorted by their kinds in the core. */
export async function sortPaths(paths: string[]): Promise<ImportChoice> {
  if (paths.length === 0) return { folders: [], files: [] };
  const kinds = (await library.run("pathKinds", { paths })) as unknown[];
  return choiceOf(paths, kinds);
}

/** Files that never reached the host, as the import report tells them. */
const unsent = (refused: readonly Refused[]): Refusal[] =>
  refused.map(({ name, reason }) => ({ name, reason: REASONS.unread(reason), folder: false }));

function begin(target: ImportAs, choice: ImportChoice, from: ImportFrom, refused: readonly Refused[] = []): Promise<void> {
  if (emptyChoice(choice) && refused.length === 0) return Promise.resolve();
  if (target === "exercises" && route.get().destination !== "exercises") navigate("exercises");
  else if (target === "tabs" && choice.folders.length > 0 && route.get().destination !== "tabs") navigate("tabs");
  return importer.start(target, choice, from, unsent(refused));
}

export async function chooseAndImport(target: ImportAs): Promise<void> {
  const chosen = await choose({ title: TITLES[target].files, extensions: GP_FORMATS, multiple: true });
  await begin(target, await sortPaths(chosen.paths), "panel", chosen.refused);
}

export async function chooseFolderAndImport(target: ImportAs): Promise<void> {
  const chosen = await choose({ title: TITLES[target].folder, extensions: GP_FORMATS, multiple: false, folder: true });
  await begin(target, { folders: chosen.paths.slice(0, 1), files: [] }, "panel", chosen.refused);
}

export async function sortAndImport(target: ImportAs, paths: string[], from: ImportFrom, refused: readonly Refused[] = []): Promise<void> {
  let choice: ImportChoice;
  try {
    choice = await sortPaths(paths);
  } catch (error) {
    log.error("drop", `what was dropped can't be told apart: ${(error as Error)?.message ?? String(error)}`);
    return;
  }
  await begin(target, choice, from, refused);
}

export function importAsFiles(target: ImportAs, paths: string[]): Promise<void> {
  return begin(target, { folders: [], files: paths }, "finder");
}
