// The one entry point of importing files into the library: the import
// button, the menu events, dropped files and files opened by the system. The
// importer comes with the library screens (and the tab reader), loaded on first use.
import { log } from "../shell/log";
import type { Refused } from "../bridge";
import type { ImportAs, ImportFrom } from "./library_import";

export type ImportTarget = ImportAs;

const runner = () => import("./LibraryScreens");

function failed(error: unknown): void {
  log.error("library import", error);
}

/** Files (and folders where the system's chooser offers them) chosen in the panel. */
export function importFiles(target: ImportTarget): void {
  runner().then((m) => m.chooseAndImport(target), failed);
}

/** One folder chosen in the platform's folder dialog. */
export function importFolder(target: ImportTarget): void {
  runner().then((m) => m.chooseFolderAndImport(target), failed);
}

/** Paths that still need sorting into folders and Guitar Pro files; `refused`: files that could not be handed over. */
export function importPaths(target: ImportTarget, paths: string[], from: ImportFrom, refused: readonly Refused[] = []): void {
  runner().then((m) => m.sortAndImport(target, paths, from, refused), failed);
}

/** Paths used as files as they are (files opened by the system). */
export function importOpened(target: ImportTarget, paths: string[]): void {
  runner().then((m) => m.importAsFiles(target, paths), failed);
}
