import { describe, expect, it } from "vitest";
import { readColumnView } from "../shell/stored_state";
import {
  deleteText,
  failureText,
  groupByFolder,
  NO_NOTES,
  planList,
  revealIn,
  sortItems,
  takeSnapshot,
  type ColumnItem,
  type Folder,
} from "./column_model";

const item = (id: string, name: string, extra: Partial<ColumnItem> = {}): ColumnItem => ({
  id,
  name,
  favorite: false,
  folderId: null,
  createdAt: 0,
  lastPlayedAt: null,
  ...extra,
});

const ids = (items: readonly ColumnItem[]) => items.map((i) => i.id);
const texts = (i: ColumnItem) => [i.name];

describe("sort orders", () => {
  const items = [
    item("9", "beta", { createdAt: 5, lastPlayedAt: 10 }),
    item("10", "Alpha", { createdAt: 5, lastPlayedAt: null }),
    item("3", "alpha", { createdAt: 7, lastPlayedAt: 30 }),
    item("4", "Álpha", { createdAt: 1, lastPlayedAt: 10 }),
  ];
  it.each([
    // same millisecond: the larger id first, numbers compared as numbers
    ["newest", ["3", "10", "9", "4"]],
    // case ignored (ties keep their order), accents kept
    ["nameAZ", ["10", "3", "4", "9"]],
    ["nameZA", ["9", "4", "10", "3"]],
    // never played last; ties keep their order
    ["lastPlayed", ["3", "9", "4", "10"]],
  ] as const)("%s", (sort, order) => {
    expect(ids(sortItems(items, sort))).toEqual(order);
  });

  it("last played follows the snapshot, new items their own time", () => {
    const snapshot = takeSnapshot(items);
    const played = items.map((i) => (i.id === "4" ? { ...i, lastPlayedAt: 99 } : i));
    expect(ids(sortItems(played, "lastPlayed", snapshot))).toEqual(["3", "9", "4", "10"]);
    expect(ids(sortItems([...played, item("11", "new", { lastPlayedAt: 50 })], "lastPlayed", snapshot))[0]).toBe("11");
    expect(ids(sortItems(played, "lastPlayed", takeSnapshot(played)))[0]).toBe("4");
  });
});

describe("lists", () => {
  const folders: Folder[] = [
    { id: "f1", name: "Zeta", createdAt: 1 },
    { id: "f2", name: "alpha", createdAt: 2 },
    { id: "f3", name: "Mid", createdAt: 50 },
  ];
  const items = [
    item("1", "GP Basics", { createdAt: 10, folderId: "f1", favorite: true, lastPlayedAt: 5 }),
    item("2", "Guitar Practice", { createdAt: 20, folderId: "f2", lastPlayedAt: 1 }),
    item("3", "Big Loop", { createdAt: 30 }),
  ];

  it.each([
    ["blank search is no search", { tab: "all", sort: "newest" }, "  ", { kind: "items", ids: ["3", "2", "1"] }],
    ["search by rank", { tab: "all", sort: "newest" }, "gp", { kind: "items", ids: ["1", "2", "3"] }],
    ["search without hits", { tab: "all", sort: "newest" }, " zz ", { kind: "noMatch" }],
    ["favorites", { tab: "favorites", sort: "newest" }, "", { kind: "items", ids: ["1"] }],
  ] as const)("%s", (_, view, query, expected) => {
    const plan = planList(items, folders, view, query, texts);
    expect(plan.kind).toBe(expected.kind);
    if (plan.kind === "items" && "ids" in expected) expect(ids(plan.items)).toEqual(expected.ids);
    if (plan.kind === "noMatch") expect(plan.query).toBe("zz");
  });

  it.each([
    ["empty collection", [], folders, "all", "empty"],
    ["no favorites", [items[1]], folders, "favorites", "noFavorites"],
    ["no folders", items, [], "folders", "noFolders"],
  ] as const)("%s", (_, list, f, tab, kind) => {
    expect(planList(list, f, { tab, sort: "newest" }, "", texts).kind).toBe(kind);
  });

  it.each([
    // by first item's creation, an empty folder by its own
    ["newest", ["f3", "f2", "f1"]],
    ["nameAZ", ["f2", "f3", "f1"]],
    ["nameZA", ["f1", "f3", "f2"]],
    // empty folders last
    ["lastPlayed", ["f1", "f2", "f3"]],
  ] as const)("folders under %s; folderless items left out", (sort, order) => {
    const groups = groupByFolder(sortItems(items, sort), folders, sort);
    expect(groups.map((g) => g.folder.id)).toEqual(order);
    expect(groups.flatMap((g) => ids(g.items)).sort()).toEqual(["1", "2"]);
  });
});

describe("revealing", () => {
  const view = { tab: "folders" as const, sort: "newest" as const, collapsed: ["f1", "f2"], railed: false };
  it.each([
    ["moved into another folder keeps folders and opens it", { favorite: false, folderId: "f2" }, undefined, "folders", ["f1"]],
    ["moved out of its folder shows all", { favorite: false, folderId: null }, undefined, "all", ["f1", "f2"]],
    ["a favourite under favorites", { favorite: true, folderId: null }, "favorites", "favorites", ["f1", "f2"]],
    ["not a favourite under favorites", { favorite: false, folderId: "f1" }, "favorites", "all", ["f2"]],
  ] as const)("%s", (_, shown, switchTo, tab, collapsed) => {
    const next = revealIn(view, shown, switchTo);
    expect([next.tab, next.collapsed]).toEqual([tab, collapsed]);
  });
});

describe("delete texts", () => {
  const nouns = { heading: "Exercises", noun: "exercise" };
  const folder = { id: "f", name: "<b>Warm-ups</b>", createdAt: 0 };
  const three = [item("1", "a"), item("2", "b"), item("3", "c")];
  const notes = { item: () => "It is also removed from 2 routines.", folderItems: () => "One of them is also removed from its routines." };
  it.each([
    [{ kind: "item", item: item("1", "Scales") }, NO_NOTES, false, "Permanently deletes “Scales”. This can’t be undone."],
    [{ kind: "item", item: item("1", "Scales") }, notes, false, "Permanently deletes “Scales”. It is also removed from 2 routines. This can’t be undone."],
    [{ kind: "folder", folder, items: [] }, NO_NOTES, false, "Deletes the folder “<b>Warm-ups</b>”."],
    [{ kind: "folder", folder, items: [three[0]] }, NO_NOTES, false, "Deletes the folder “<b>Warm-ups</b>”. The exercise in it is not deleted; it stays in All."],
    [{ kind: "folder", folder, items: three }, NO_NOTES, false, "Deletes the folder “<b>Warm-ups</b>”. The 3 exercises in it are not deleted; they stay in All."],
    [{ kind: "folder", folder, items: three }, notes, true, "Deletes the folder “<b>Warm-ups</b>” and the 3 exercises in it. One of them is also removed from its routines. This can’t be undone."],
  ] as const)("%#", (subject, n, also, text) => {
    expect(deleteText(subject as never, nouns, n as never, also)).toBe(text);
  });
});

describe("failure text", () => {
  it.each([
    ["newest failure since the load", [{ text: "a", at: 10 }, { text: "b", at: 12 }], 10, null, "b"],
    ["a failure older than the load is gone", [{ text: "a", at: 9 }], 10, "load failed", "load failed"],
    ["nothing", [], 10, null, null],
  ] as const)("%s", (_, failures, loadedAt, loadError, text) => {
    expect(failureText(failures, loadedAt, loadError)).toBe(text);
  });
});

describe("stored views", () => {
  it.each([
    ["unreadable", undefined, ["all", "favorites", "folders"], { tab: "all", sort: "newest", collapsed: [], railed: false, open: null }],
    [
      "field by field",
      { tab: "folders", sort: "oldest", collapsed: ["a", 3, null, "b"], railed: "yes", openRoutineId: 7 },
      ["all", "favorites"],
      { tab: "all", sort: "newest", collapsed: ["a", "b"], railed: false, open: null },
    ],
    ["kept", { tab: "favorites", sort: "lastPlayed", collapsed: [], railed: true, openRoutineId: "r1" }, ["all", "favorites"], { tab: "favorites", sort: "lastPlayed", collapsed: [], railed: true, open: "r1" }],
  ] as const)("%s", (_, stored, tabs, view) => {
    expect(readColumnView(stored, tabs, "openRoutineId")).toEqual(view);
  });
});
