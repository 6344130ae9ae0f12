// Room for an open tab's score: the columns beside it fold to their rails, in
// the order sidebar, library column, Tracks column, until the score has its
// share of the window. A column folded for room is not stored as folded; its
// expand button opens it for the moment.
import { createStore, useStore } from "./store";

export type RailColumn = "sidebar" | "library" | "tracks";

/** Open and rail widths in px, as the screens draw them. */
export const COLUMN_WIDTHS: Record<RailColumn, { open: number; rail: number }> = {
  sidebar: { open: 232, rail: 60 },
  library: { open: 290, rail: 60 },
  tracks: { open: 380, rail: 44 },
};
export const SCORE_SHARE = 0.6;
const ORDER: readonly RailColumn[] = ["sidebar", "library", "tracks"];

/** The columns to fold for room at a window width, given which ones are stored as folded. */
export function railedForRoom(width: number, stored: Record<RailColumn, boolean>): Set<RailColumn> {
  const folded = new Set<RailColumn>();
  const taken = () => ORDER.reduce((sum, c) => sum + (stored[c] || folded.has(c) ? COLUMN_WIDTHS[c].rail : COLUMN_WIDTHS[c].open), 0);
  for (const column of ORDER) {
    if (width - taken() >= SCORE_SHARE * width) break;
    if (!stored[column]) folded.add(column);
  }
  return folded;
}

const forRoom = createStore<ReadonlySet<RailColumn>>(new Set());
const openedForNow = createStore<ReadonlySet<RailColumn>>(new Set());

const withOut = (set: ReadonlySet<RailColumn>, column: RailColumn) => new Set([...set].filter((c) => c !== column));

/** Sets the columns folded for room; an empty set when no score asks for room. */
export function setRailedForRoom(columns: ReadonlySet<RailColumn>): void {
  forRoom.set(columns);
  if (columns.size === 0) openedForNow.set(new Set());
}

/** Whether a column shows as its rail: stored so, or folded for room and not opened for the moment. */
export function shownRailed(column: RailColumn, stored: boolean, room = forRoom.get(), opened = openedForNow.get()): boolean {
  return stored || (room.has(column) && !opened.has(column));
}

export function useShownRailed(column: RailColumn, stored: boolean): boolean {
  const room = useStore(forRoom);
  const opened = useStore(openedForNow);
  return shownRailed(column, stored, room, opened);
}

/**
 * A column's fold button: expanding opens it (for the moment when it was folded
 * for room); folding a column opened for the moment gives it back to the room
 * rule, any other fold is stored.
 */
export function toggleRail(column: RailColumn, stored: boolean, setStored: (railed: boolean) => void): void {
  if (shownRailed(column, stored)) {
    if (stored) setStored(false);
    if (forRoom.get().has(column)) openedForNow.set((old) => new Set([...old, column]));
  } else if (openedForNow.get().has(column)) {
    openedForNow.set((old) => withOut(old, column));
  } else {
    setStored(true);
  }
}
