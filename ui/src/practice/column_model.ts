// The library column's list as pure functions: sort orders, the last-played
// snapshot, favourites, folders, revealing an item and the texts it shows.
import type { ColumnSort, ColumnTab, ColumnView } from "../shell/stored_state";
import { rankItems } from "./name_rank";

export interface ColumnItem {
  id: string;
  name: string;
  favorite: boolean;
  folderId: string | null;
  createdAt: number;
  lastPlayedAt: number | null;
}

export interface Folder {
  id: string;
  name: string;
  createdAt: number;
}

let collator: Intl.Collator | undefined;

/** Two names in reading order. The collator is made on first use: making one loads collation tables, slow at start. */
export function compareNames(a: string, b: string): number {
  collator ??= new Intl.Collator(undefined, { sensitivity: "accent" });
  return collator.compare(a, b);
}

export const SORT_LABELS: Record<ColumnSort, { label: string; short: string }> = {
  newest: { label: "Newest first", short: "Newest" },
  nameAZ: { label: "Name A–Z", short: "A–Z" },
  nameZA: { label: "Name Z–A", short: "Z–A" },
  lastPlayed: { label: "Last played", short: "Last" },
};

const DIGITS = /^\d+$/;

/** Ids compared as numbers when both are numbers, else as text. */
export function compareIds(a: string, b: string): number {
  if (DIGITS.test(a) && DIGITS.test(b) && a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Last-played times captured when the view last changed. */
export type PlayedSnapshot = ReadonlyMap<string, number | null>;

export function takeSnapshot(items: readonly ColumnItem[]): PlayedSnapshot {
  return new Map(items.map((item) => [item.id, item.lastPlayedAt]));
}

const playedAt = (item: ColumnItem, snapshot: PlayedSnapshot | null) =>
  snapshot?.has(item.id) ? snapshot.get(item.id)! : item.lastPlayedAt;

/** The items in the chosen order; every order is stable. */
export function sortItems<T extends ColumnItem>(items: readonly T[], sort: ColumnSort, snapshot: PlayedSnapshot | null = null): T[] {
  const sorted = [...items];
  switch (sort) {
    case "newest":
      return sorted.sort((a, b) => b.createdAt - a.createdAt || compareIds(b.id, a.id));
    case "nameAZ":
      return sorted.sort((a, b) => compareNames(a.name, b.name));
    case "nameZA":
      return sorted.sort((a, b) => compareNames(b.name, a.name));
    case "lastPlayed":
      return sorted.sort((a, b) => {
        const x = playedAt(a, snapshot);
        const y = playedAt(b, snapshot);
        if (x === y) return 0;
        if (x === null) return 1;
        if (y === null) return -1;
        return y - x;
      });
  }
}

export interface FolderGroup<T> {
  folder: Folder;
  items: T[];
}

/** Folders with their items (already sorted), in the order the sort gives folders. */
export function groupByFolder<T extends ColumnItem>(
  sortedItems: readonly T[],
  folders: readonly Folder[],
  sort: ColumnSort,
  snapshot: PlayedSnapshot | null = null,
): FolderGroup<T>[] {
  const byName = [...folders].sort((a, b) => compareNames(a.name, b.name));
  const groups = byName.map((folder) => ({ folder, items: sortedItems.filter((item) => item.folderId === folder.id) }));
  if (sort === "nameZA") return groups.reverse();
  if (sort === "newest")
    return groups.sort((a, b) => (b.items[0]?.createdAt ?? b.folder.createdAt) - (a.items[0]?.createdAt ?? a.folder.createdAt));
  if (sort === "lastPlayed") {
    const time = (group: FolderGroup<T>) => (group.items.length === 0 ? null : playedAt(group.items[0], snapshot) ?? -Infinity);
    return groups.sort((a, b) => {
      const x = time(a);
      const y = time(b);
      if (x === y) return 0;
      if (x === null) return 1;
      if (y === null) return -1;
      return y - x;
    });
  }
  return groups;
}

export type ListPlan<T> =
  | { kind: "empty" }
  | { kind: "noMatch"; query: string }
  | { kind: "noFavorites" }
  | { kind: "noFolders" }
  | { kind: "items"; items: T[] }
  | { kind: "folders"; groups: FolderGroup<T>[] };

/** What the list shows for a view, a search and the collection. */
export function planList<T extends ColumnItem>(
  items: readonly T[],
  folders: readonly Folder[],
  view: Pick<ColumnView, "tab" | "sort">,
  query: string,
  searchTexts: (item: T) => string[],
  snapshot: PlayedSnapshot | null = null,
): ListPlan<T> {
  const sorted = sortItems(items, view.sort, snapshot);
  if (view.tab === "all") {
    if (items.length === 0) return { kind: "empty" };
    if (query.trim() === "") return { kind: "items", items: sorted };
    const found = rankItems(query, sorted, searchTexts);
    return found.length === 0 ? { kind: "noMatch", query: query.trim() } : { kind: "items", items: found };
  }
  if (view.tab === "favorites") {
    const favorites = sorted.filter((item) => item.favorite);
    return favorites.length === 0 ? { kind: "noFavorites" } : { kind: "items", items: favorites };
  }
  if (folders.length === 0) return { kind: "noFolders" };
  return { kind: "folders", groups: groupByFolder(sorted, folders, view.sort, snapshot) };
}

/** Whether a tab of the column shows the item. */
export function tabShows(tab: ColumnTab, item: Pick<ColumnItem, "favorite" | "folderId">): boolean {
  return tab === "all" || (tab === "favorites" ? item.favorite : item.folderId !== null);
}

/** The view after revealing an item: a tab that shows it, its folder expanded. */
export function revealIn<V extends Pick<ColumnView, "tab" | "collapsed">>(
  view: V,
  item: Pick<ColumnItem, "favorite" | "folderId">,
  switchTo?: ColumnTab,
): V {
  const tab = switchTo ?? view.tab;
  const collapsed = item.folderId === null ? view.collapsed : view.collapsed.filter((id) => id !== item.folderId);
  return { ...view, tab: tabShows(tab, item) ? tab : "all", collapsed };
}

export interface Nouns {
  heading: string;
  noun: string;
}

const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

export const plural = (n: number, one: string) => (n === 1 ? one : `${one}s`);

export type DeleteSubject<T> = { kind: "item"; item: T } | { kind: "folder"; folder: Folder; items: T[] };

export interface DeleteNotes<T> {
  /** The note after an item's text, or "". */
  item(item: T): string;
  /** The note when a folder's items are deleted with it, or "". */
  folderItems(items: readonly T[]): string;
}

export const NO_NOTES: DeleteNotes<unknown> = { item: () => "", folderItems: () => "" };

export function deleteTitle(subject: DeleteSubject<ColumnItem>, nouns: Nouns): string {
  return subject.kind === "folder" ? "Delete Folder?" : `Delete ${capital(nouns.noun)}?`;
}

const join = (...parts: string[]) => parts.filter((part) => part !== "").join(" ");

/** The delete dialog's text; `alsoItems` is the folder's check box. */
export function deleteText<T extends ColumnItem>(subject: DeleteSubject<T>, nouns: Nouns, notes: DeleteNotes<T>, alsoItems: boolean): string {
  const undone = "This can’t be undone.";
  if (subject.kind === "item") return join(`Permanently deletes “${subject.item.name}”.`, notes.item(subject.item), undone);
  const { folder, items } = subject;
  const n = items.length;
  if (n === 0) return `Deletes the folder “${folder.name}”.`;
  if (!alsoItems)
    return n === 1
      ? `Deletes the folder “${folder.name}”. The ${nouns.noun} in it is not deleted; it stays in All.`
      : `Deletes the folder “${folder.name}”. The ${n} ${nouns.noun}s in it are not deleted; they stay in All.`;
  const what = n === 1 ? `the ${nouns.noun}` : `the ${n} ${nouns.noun}s`;
  return join(`Deletes the folder “${folder.name}” and ${what} in it.`, notes.folderItems(items), undone);
}

export const alsoDeleteLabel = (n: number, noun: string) => (n === 1 ? `Also delete the ${noun} in it` : `Also delete the ${n} ${noun}s in it`);

export interface Failure {
  text: string;
  at: number;
}

/** Newest failed change not older than the last successful load, else the load's own error. */
export function failureText(failures: readonly Failure[], loadedAt: number, loadError: string | null): string | null {
  let newest: Failure | null = null;
  for (const failure of failures) if (failure.at >= loadedAt && (!newest || failure.at >= newest.at)) newest = failure;
  return newest?.text ?? loadError;
}
