// Where the player is in the store: the trail of views, search, filters, sort,
// the featured pack shown and the hide switch, as pure actions on one value.
import type { Catalogue, KindId } from "./catalogue";

export type ResultsBase = { by: "all" } | { by: "kind"; kind: KindId } | { by: "row"; title: string; packs: string[] } | { by: "search" };
export type View = { name: "start" } | { name: "results"; base: ResultsBase } | { name: "kind"; kind: KindId } | { name: "pack"; id: string };
export type FilterGroup = "style" | "technique" | "level";
export type Sort = "featured" | "new" | "az";

export interface MarketNavigation {
  trail: View[];
  search: string;
  filters: Record<FilterGroup, string[]>;
  sort: Sort;
  hero: number;
  hide: boolean;
}

export const FILTER_GROUPS: readonly { group: FilterGroup; label: string }[] = [
  { group: "style", label: "Style" },
  { group: "technique", label: "Technique" },
  { group: "level", label: "Level" },
];
export const SORTS: readonly { sort: Sort; label: string }[] = [
  { sort: "featured", label: "Featured" },
  { sort: "new", label: "New" },
  { sort: "az", label: "A–Z" },
];

const START: View = { name: "start" };
const noFilters = (): Record<FilterGroup, string[]> => ({ style: [], technique: [], level: [] });

export const INITIAL_NAVIGATION: MarketNavigation = {
  trail: [START], search: "", filters: noFilters(), sort: "featured", hero: 0, hide: false,
};

export const sameView = (a: View, b: View) => JSON.stringify(a) === JSON.stringify(b);
const last = (n: MarketNavigation) => n.trail[n.trail.length - 1];
const isSearch = (v: View) => v.name === "results" && v.base.by === "search";

export type NavigationAction =
  | { type: "start" }
  | { type: "all" }
  | { type: "kind"; kind: KindId; status: "available" | "progress" }
  | { type: "pack"; id: string }
  | { type: "row"; title: string; packs: string[] }
  | { type: "back" }
  | { type: "search"; text: string }
  | { type: "filter"; group: FilterGroup; value: string }
  | { type: "clearFilters" }
  | { type: "sort"; sort: Sort }
  | { type: "hero"; index: number }
  | { type: "hide"; hide: boolean };

function push(n: MarketNavigation, view: View): MarketNavigation {
  return sameView(last(n), view) ? n : { ...n, trail: [...n.trail, view] };
}

export function navigate(n: MarketNavigation, a: NavigationAction): MarketNavigation {
  switch (a.type) {
    case "start":
      return { ...n, trail: [START], search: "", filters: noFilters() };
    case "all":
      return { ...n, trail: [{ name: "results", base: { by: "all" } }], search: "" };
    case "kind":
      return a.status === "available"
        ? { ...n, trail: [{ name: "results", base: { by: "kind", kind: a.kind } }], search: "" }
        : { ...n, trail: [{ name: "kind", kind: a.kind }], search: "", filters: noFilters() };
    case "pack":
      return push(n, { name: "pack", id: a.id });
    case "row":
      return push(n, { name: "results", base: { by: "row", title: a.title, packs: a.packs } });
    case "back":
      return n.trail.length >= 2 ? { ...n, trail: n.trail.slice(0, -1) } : n;
    case "search": {
      if (a.text.trim() !== "") {
        if (isSearch(last(n))) return { ...n, search: a.text };
        return { ...n, search: a.text, trail: [...n.trail, { name: "results", base: { by: "search" } }] };
      }
      const trail = n.trail.filter((v) => !isSearch(v));
      return { ...n, search: a.text, trail: trail.length > 0 ? trail : [START] };
    }
    case "filter": {
      const values = n.filters[a.group];
      const filters = { ...n.filters, [a.group]: values.includes(a.value) ? values.filter((v) => v !== a.value) : [...values, a.value] };
      if (last(n).name === "results") return { ...n, filters };
      return { ...n, filters, trail: [{ name: "results", base: { by: "all" } }], search: "" };
    }
    case "clearFilters": {
      const trail = isSearch(last(n)) ? [...n.trail.slice(0, -1), { name: "results", base: { by: "all" } } as View] : n.trail;
      return { ...n, trail, search: "", filters: noFilters() };
    }
    case "sort":
      return { ...n, sort: a.sort };
    case "hero":
      return { ...n, hero: a.index };
    case "hide":
      return { ...n, hide: a.hide };
  }
}

/** The trail checked against a catalogue that just arrived. */
export function checkTrail(n: MarketNavigation, catalogue: Catalogue): MarketNavigation {
  const trail: View[] = [];
  for (const view of n.trail) {
    if (view.name === "pack") {
      if (catalogue.packs.some((p) => p.id === view.id)) trail.push(view);
      continue;
    }
    const kindId = view.name === "kind" ? view.kind : view.name === "results" && view.base.by === "kind" ? view.base.kind : null;
    if (kindId === null) {
      trail.push(view);
      continue;
    }
    const kind = catalogue.kinds.find((k) => k.id === kindId);
    if (!kind) continue;
    trail.push(kind.status === "available" ? { name: "results", base: { by: "kind", kind: kindId } } : { name: "kind", kind: kindId });
  }
  const hero = catalogue.start.find((s) => s.type === "hero");
  const heroCount = hero && hero.type === "hero" ? hero.packs.length : 0;
  const changed = trail.length !== n.trail.length || trail.some((v, i) => !sameView(v, n.trail[i]));
  const next = changed ? { ...n, trail: trail.length > 0 ? trail : [START] } : n;
  return next.hero < heroCount ? next : next.hero === 0 ? next : { ...next, hero: 0 };
}
