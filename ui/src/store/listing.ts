// Which packs the store lists and how: hiding what the library holds, search,
// filters, sorting, results, counts, "More like this" and row columns.
import type { Card, Catalogue, KindId } from "./catalogue";
import type { FilterGroup, MarketNavigation, ResultsBase, Sort } from "./navigation";
import { FILTER_GROUPS } from "./navigation";

/** Canonical decomposition, combining marks removed, lower-cased. */
export const normalise = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

function searchedFields(card: Card): string[] {
  return [card.title, card.subtitle, ...card.style, ...card.technique, card.level, card.summary.text, ...card.summary.exercises].map(normalise);
}

export function matchesSearch(card: Card, search: string): boolean {
  const terms = normalise(search).split(/\s+/).filter((t) => t !== "");
  const fields = searchedFields(card);
  return terms.every((term) => fields.some((field) => field.includes(term)));
}

export function valuesOf(card: Card, group: FilterGroup): string[] {
  if (group === "level") return [card.level];
  return card[group];
}

export function passesFilters(card: Card, filters: Record<FilterGroup, string[]>): boolean {
  return FILTER_GROUPS.every(({ group }) => filters[group].length === 0 || valuesOf(card, group).some((v) => filters[group].includes(v)));
}

/** Each group's distinct non-empty values in the order first met; groups without values left out. */
export function filterChoices(catalogue: Catalogue): { group: FilterGroup; label: string; values: string[] }[] {
  const out: { group: FilterGroup; label: string; values: string[] }[] = [];
  for (const { group, label } of FILTER_GROUPS) {
    const values: string[] = [];
    for (const card of catalogue.packs) for (const v of valuesOf(card, group)) if (v !== "" && !values.includes(v)) values.push(v);
    if (values.length > 0) out.push({ group, label, values });
  }
  return out;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortPacks(packs: readonly Card[], sort: Sort): Card[] {
  const out = [...packs];
  if (sort === "new") out.sort((a, b) => (a.added < b.added ? 1 : a.added > b.added ? -1 : 0));
  if (sort === "az") out.sort((a, b) => a.title.localeCompare(b.title, undefined, { sensitivity: "base" }) || collator.compare(a.title, b.title));
  return out;
}

/** The packs listed everywhere but the carousel: with `hide`, those in the library leave, unless added during this visit. */
export function listedPacks(catalogue: Catalogue, hide: boolean, inLibrary: (card: Card) => boolean, kept: ReadonlySet<string>): Card[] {
  if (!hide) return catalogue.packs;
  return catalogue.packs.filter((card) => !inLibrary(card) || kept.has(card.id));
}

export function basePacks(listed: readonly Card[], base: ResultsBase, search: string): Card[] {
  switch (base.by) {
    case "all":
      return [...listed];
    case "kind":
      return listed.filter((card) => card.kind === base.kind);
    case "row":
      return base.packs.map((id) => listed.find((card) => card.id === id)).filter((card): card is Card => card !== undefined);
    case "search":
      return listed.filter((card) => matchesSearch(card, search));
  }
}

export function results(listed: readonly Card[], base: ResultsBase, n: Pick<MarketNavigation, "search" | "filters" | "sort">): Card[] {
  return sortPacks(basePacks(listed, base, n.search).filter((card) => passesFilters(card, n.filters)), n.sort);
}

export function kindCount(listed: readonly Card[], kind: KindId): number {
  return listed.filter((card) => card.kind === kind).length;
}

/** Other packs sharing a style or technique, most shared values first, then catalogue order; at most 4. */
export function moreLikeThis(catalogue: Catalogue, card: Card): Card[] {
  const mine = new Set([...card.style, ...card.technique]);
  return catalogue.packs
    .map((other, index) => ({ other, index, shared: new Set([...other.style, ...other.technique].filter((v) => mine.has(v))).size }))
    .filter(({ other, shared }) => other.id !== card.id && shared > 0)
    .sort((a, b) => b.shared - a.shared || a.index - b.index)
    .slice(0, 4)
    .map(({ other }) => other);
}

export const rowColumns = (width: number) => Math.max(2, Math.floor((width + 24) / 244));

export const exerciseCountText = (n: number) => `${n} ${n === 1 ? "exercise" : "exercises"}`;
export const packCountText = (n: number) => `${n} ${n === 1 ? "pack" : "packs"}`;
