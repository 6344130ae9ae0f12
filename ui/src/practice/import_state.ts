// What the import jobs show while they run: each column's progress line and
// the report dialogs waiting to be closed.
import { createStore } from "../shell/store";
import type { Report } from "./import_choice";
import type { ImportAs, Progress } from "./library_import";

export const importProgress: Record<ImportAs, ReturnType<typeof createStore<Progress | null>>> = {
  tabs: createStore<Progress | null>(null),
  exercises: createStore<Progress | null>(null),
};

export interface ShownReport extends Report {
  closed: () => void;
}

/** The reports in the order they were made; the first one shows. */
export const importReports = createStore<readonly ShownReport[]>([]);

export function showReport(report: Report): Promise<void> {
  return new Promise((resolve) => {
    const shown: ShownReport = { ...report, closed: () => resolve() };
    importReports.set((old) => [...old, shown]);
  });
}

export function closeReport(): void {
  const [first] = importReports.get();
  importReports.set((old) => old.slice(1));
  first?.closed();
}

/** The progress line's text after the spinner. */
export function progressText(p: Progress): string {
  return p.total === null ? `Importing “${p.name}”…` : `Importing “${p.name}”… ${p.done} of ${p.total}`;
}
