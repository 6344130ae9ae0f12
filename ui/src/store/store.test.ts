import { describe, expect, it, vi } from "vitest";
import { addButtonText, addState, simpleMarkdown } from "./add_state";
import { asRefusal, type Card, type Catalogue, MarketplaceRefusal, retryDelay } from "./catalogue";
import { filterChoices, listedPacks, moreLikeThis, results, rowColumns } from "./listing";
import { checkTrail, INITIAL_NAVIGATION, type MarketNavigation, navigate } from "./navigation";

function card(id: string, more: Partial<Card> = {}): Card {
  return {
    id, version: 1, kind: "exercises", title: id, subtitle: "", colour: "#123456", style: [], technique: [], level: "",
    tuning: "Standard", price: { free: true }, minApp: "0.1.0", added: "", summary: { exercises: ["a"], text: "" },
    needsNewer: false, ...more,
  };
}

const catalogue: Catalogue = {
  kinds: [
    { id: "exercises", title: "Exercise Packs", status: "available", blurb: "" },
    { id: "routines", title: "Routines", status: "progress", blurb: "" },
  ],
  start: [{ type: "hero", packs: ["warm", "cafe"] }],
  packs: [
    card("warm", { title: "Warm-ups", style: ["Rock"], level: "Beginner", added: "2026-03-01" }),
    card("cafe", { title: "Café Blues", style: ["Blues", "Rock"], technique: ["Bends"], added: "2026-05-01", summary: { exercises: ["Slow bends"], text: "" } }),
    card("apple", { title: "apple picking", technique: ["Bends"], added: "2026-05-01" }),
  ],
};

describe("listing", () => {
  it.each([
    ["cafe", ["cafe"]],
    ["CAFÉ", ["cafe"]],
    ["slow blues", ["cafe"]],
    ["slow jazz", []],
    ["bends", ["cafe", "apple"]],
  ])("search %s", (search, ids) => {
    const found = results(catalogue.packs, { by: "search" }, { search, filters: INITIAL_NAVIGATION.filters, sort: "featured" });
    expect(found.map((c) => c.id)).toEqual(ids);
  });

  it("filters take any value in a group and every group", () => {
    const filters = { style: ["Rock"], technique: ["Bends"], level: [] };
    expect(results(catalogue.packs, { by: "all" }, { search: "", filters, sort: "featured" }).map((c) => c.id)).toEqual(["cafe"]);
    expect(filterChoices(catalogue)).toEqual([
      { group: "style", label: "Style", values: ["Rock", "Blues"] },
      { group: "technique", label: "Technique", values: ["Bends"] },
      { group: "level", label: "Level", values: ["Beginner"] },
    ]);
  });

  it.each([
    ["featured", ["warm", "cafe", "apple"]],
    ["new", ["cafe", "apple", "warm"]],
    ["az", ["apple", "cafe", "warm"]],
  ] as const)("sort %s", (sort, ids) => {
    expect(results(catalogue.packs, { by: "all" }, { search: "", filters: INITIAL_NAVIGATION.filters, sort }).map((c) => c.id)).toEqual(ids);
  });

  it("hides packs in the library unless added during the visit; rows keep their order", () => {
    const held = (c: Card) => c.id !== "apple";
    expect(listedPacks(catalogue, true, held, new Set(["cafe"])).map((c) => c.id)).toEqual(["cafe", "apple"]);
    const listed = listedPacks(catalogue, false, held, new Set());
    expect(results(listed, { by: "row", title: "R", packs: ["apple", "zz", "warm"] }, { ...INITIAL_NAVIGATION }).map((c) => c.id)).toEqual(["apple", "warm"]);
  });

  it("more like this and columns", () => {
    expect(moreLikeThis(catalogue, catalogue.packs[1]).map((c) => c.id)).toEqual(["warm", "apple"]);
    expect([rowColumns(1000), rowColumns(400), rowColumns(100)]).toEqual([4, 2, 2]);
  });
});

describe("navigation", () => {
  const go = (n: MarketNavigation, ...actions: Parameters<typeof navigate>[1][]) => actions.reduce(navigate, n);

  it("search pushes results and clearing returns", () => {
    const onPack = go(INITIAL_NAVIGATION, { type: "pack", id: "warm" });
    const searching = go(onPack, { type: "search", text: "ca" }, { type: "search", text: "cafe" });
    expect(searching.trail).toEqual([{ name: "start" }, { name: "pack", id: "warm" }, { name: "results", base: { by: "search" } }]);
    expect(go(searching, { type: "search", text: "  " }).trail).toEqual(onPack.trail);
  });

  it("filters open all results; clear filters turns search results into all results", () => {
    const filtered = go(INITIAL_NAVIGATION, { type: "filter", group: "style", value: "Rock" });
    expect(filtered.trail).toEqual([{ name: "results", base: { by: "all" } }]);
    const cleared = go(INITIAL_NAVIGATION, { type: "search", text: "x" }, { type: "clearFilters" });
    expect(cleared.trail).toEqual([{ name: "start" }, { name: "results", base: { by: "all" } }]);
    expect(cleared.search).toBe("");
  });

  it("kinds open results or their page; pushing the same view twice keeps one", () => {
    expect(go(INITIAL_NAVIGATION, { type: "kind", kind: "routines", status: "progress" }).trail).toEqual([{ name: "kind", kind: "routines" }]);
    expect(go(INITIAL_NAVIGATION, { type: "pack", id: "a" }, { type: "pack", id: "a" }).trail).toHaveLength(2);
  });

  it("a new catalogue checks the trail and the hero", () => {
    const n = { ...go(INITIAL_NAVIGATION, { type: "pack", id: "gone" }), hero: 5 };
    expect(checkTrail(n, catalogue)).toMatchObject({ trail: [{ name: "start" }], hero: 0 });
    const kinds = { ...INITIAL_NAVIGATION, trail: [{ name: "results", base: { by: "kind", kind: "routines" } }, { name: "kind", kind: "drum-beats" }] } as MarketNavigation;
    expect(checkTrail(kinds, catalogue).trail).toEqual([{ name: "kind", kind: "routines" }]);
  });
});

describe("adding and refusals", () => {
  it.each([
    ["adding first", { have: 2, adding: true, failed: true }, "adding", "Add 3 Missing"],
    ["all held", { have: 5, adding: false, failed: true }, "inLibrary", null],
    ["failed", { have: 0, adding: false, failed: true }, "failed", "Add to Library"],
    ["partly", { have: 2, adding: false, failed: false }, "partly", "Add 3 Missing"],
    ["fresh", { have: 0, adding: false, failed: false }, "add", "Add to Library"],
  ])("%s", (_name, s, kind, button) => {
    const c = card("p", { summary: { exercises: ["1", "2", "3", "4", "5"], text: "" } });
    const state = addState(c, s.have, s.adding, s.failed);
    expect(state.kind).toBe(kind);
    expect(addButtonText(state, c, false)).toBe(button);
  });

  it("needs newer and no summary", () => {
    expect(addState(card("p", { needsNewer: true }), 0, false, false).kind).toBe("needsNewer");
    expect(addState(card("p", { summary: { exercises: [], text: "" } }), 3, false, false).kind).toBe("partly");
    expect(addButtonText({ kind: "add" }, card("p"), true)).toBe("Add to Library · Free");
  });

  it("refusals: codes pass, the rest is logged as unreadable", () => {
    const warn = vi.fn();
    expect(asRefusal("unreachable", warn).code).toBe("unreachable");
    expect(asRefusal(new Error("boom"), warn)).toEqual(new MarketplaceRefusal("unreadable"));
    expect(warn).toHaveBeenCalledWith("shown as unreadable: boom");
    expect([0, 1, 2, 4, 5, 10].map(retryDelay)).toEqual([1000, 2000, 4000, 16000, 30000, 30000]);
  });

  it("simple markdown", () => {
    expect(simpleMarkdown("Drills for **every day**\nand *more*.\n\n- one\n  - two\nafter * not *")).toEqual([
      { type: "paragraph", inline: [{ text: "Drills for " }, { text: "every day", bold: true }, { text: " and " }, { text: "more", italic: true }, { text: "." }] },
      { type: "list", items: [[{ text: "one" }], [{ text: "two" }]] },
      { type: "paragraph", inline: [{ text: "after * not *" }] },
    ]);
  });
});
