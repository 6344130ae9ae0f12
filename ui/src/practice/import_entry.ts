// The one entry point of importing files into the library: the import
// button, the menu events and dropped files all call it.
import { log } from "../shell/log";

export type ImportTarget = "tabs" | "exercises";

let handler: ((target: ImportTarget, paths?: string[]) => void) | null = null;

/** The importer registers itself here once it is built. */
export function setImportHandler(next: typeof handler): void {
  handler = next;
}

export function importFiles(target: ImportTarget, paths?: string[]): void {
  if (handler) handler(target, paths);
  else log.info("library import", `import of ${target} is not available yet`);
}
