// Focus mode folds the sidebar and the side columns of the library screens,
// the tab's tracks column and the exercise's details column away together,
// and unfolds them all when it ends.
import { detailsRailed, columnViews, tracksRailed } from "../practice/column_views";
import { focusMode, focusModeLeftOn, setSidebarCollapsed } from "./shell_state";

export function setFocusMode(on: boolean): void {
  focusMode.set(on);
  setSidebarCollapsed(on);
  for (const view of [columnViews.tabs, columnViews.exercises, columnViews.routines]) view.set((old) => (old.railed === on ? old : { ...old, railed: on }));
  tracksRailed.set(on);
  detailsRailed.set(on);
}

/** A run that ended in focus mode left everything folded: this run starts with it off. */
export function endStoredFocusMode(): void {
  if (focusModeLeftOn) setFocusMode(false);
}
