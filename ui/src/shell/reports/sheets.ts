// Which report sheet is open, the ways to open one, and the menu items that do.
import { menuActions } from "../start";
import { createStore } from "../store";

/** The open report sheet: for a crash or not, and its opening. */
export const reportSheet = createStore<{ crash: boolean; opening: number } | null>(null);
export const featureSheet = createStore<number | null>(null);
let openings = 0;

export function openReportSheet(crash = false): void {
  if (reportSheet.get() || featureSheet.get() !== null) return;
  reportSheet.set({ crash, opening: ++openings });
}

export function openFeatureSheet(): void {
  if (reportSheet.get() || featureSheet.get() !== null) return;
  featureSheet.set(++openings);
}

menuActions.set("menu-report-problem", () => openReportSheet(false));
menuActions.set("menu-request-feature", () => openFeatureSheet());
// Travels the uncaught-error path, outside any handler.
menuActions.set("dev-interface-error", () =>
  setTimeout(() => {
    throw new Error("Develop › Interface Error (test)");
  }),
);
