// The store's data: its queries over the marketplace commands, the packs the
// library holds, the adds of packs with their settings, and the offline flag.
import type { QueryClient } from "@tanstack/react-query";
import { invoke } from "../bridge";
import { readTab } from "../player/gp_reader";
import { defaultPractice } from "../practice/exercise_form";
import { playedBars } from "../practice/repeats";
import { tabFileOf } from "../practice/tab_file";
import { errorText } from "../shell/error_text";
import { log } from "../shell/log";
import { createStore } from "../shell/store";
import { added } from "../usage";
import {
  asRefusal, type Card, type Catalogue, type KindId, type KindPage, type PackInLibrary, type PackLine, type PackPage, retryDelay,
  retryWhileUnreachable,
} from "./catalogue";
import { INITIAL_NAVIGATION, type MarketNavigation } from "./navigation";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : errorText(error));

/** Every marketplace read fails only with a MarketplaceRefusal. */
export async function marketRead<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw asRefusal(error, (message) => log.warn("marketplace", message));
  }
}

const kept = { staleTime: Infinity, gcTime: Infinity, retry: retryWhileUnreachable, retryDelay, refetchOnReconnect: false } as const;

export const catalogueQuery = {
  queryKey: ["marketplace", "catalogue"],
  queryFn: () => marketRead<Catalogue>("marketplace_catalogue"),
  ...kept,
};
export const packPageQuery = (id: string) => ({
  queryKey: ["marketplace", "pack", id],
  queryFn: () => marketRead<{ pack: PackPage }>("marketplace_page", { page: { pack: id } }).then((a) => a.pack),
  ...kept,
});
export const kindPageQuery = (kind: KindId) => ({
  queryKey: ["marketplace", "kind", kind],
  queryFn: () => marketRead<{ kind: KindPage }>("marketplace_page", { page: { kind } }).then((a) => a.kind),
  ...kept,
});
export const imageQuery = (name: string) => ({
  queryKey: ["marketplace", "image", name],
  queryFn: async () => {
    const bytes = await marketRead<Uint8Array>("marketplace_image", { name });
    return URL.createObjectURL(new Blob([bytes as BlobPart]));
  },
  staleTime: 0,
  retry: retryWhileUnreachable,
  retryDelay,
});
export const packsInLibraryQuery = {
  queryKey: ["library", "marketplace-packs"],
  queryFn: () => invoke<PackInLibrary[]>("marketplace_packs_in_library"),
};

/** Object addresses of cover images are released when their entries leave the cache. */
export function releaseImagesOnRemoval(client: QueryClient): () => void {
  return client.getQueryCache().subscribe((event) => {
    if (event.type !== "removed") return;
    const key = event.query.queryKey;
    if (key[0] === "marketplace" && key[1] === "image" && typeof event.query.state.data === "string") URL.revokeObjectURL(event.query.state.data);
  });
}

export const navigation = createStore<MarketNavigation>(INITIAL_NAVIGATION);
/** The latest add of each pack, for the whole run. */
export const adds = createStore<ReadonlyMap<string, "running" | "failed" | "done">>(new Map());
/** Packs added (or found added) during this visit. */
export const landed = createStore<ReadonlySet<string>>(new Set());
export const announcement = createStore("");
export const screenOpen = createStore(false);

export const itemsHeld = (held: PackInLibrary[] | undefined, id: string) => held?.find((p) => p.id === id)?.items ?? [];

const titleQuotes = (card: Card) => `“${card.title}”`;

/** Practice settings for each line not in the library, from its file read as a tab exercise plays it. */
async function practicesFor(card: Card, lines: PackLine[], held: string[]): Promise<Record<string, unknown>> {
  const practices: Record<string, unknown> = {};
  for (const line of lines) {
    if (held.includes(line.item)) continue;
    const bytes = await marketRead<Uint8Array>("marketplace_exercise_file", { pack: card.id, item: line.item, why: "settings" });
    const score = await readTab(bytes);
    const file = tabFileOf(score, null, line.item);
    const bars = Math.max(1, playedBars(file.repeats, line.bars ?? null).length);
    practices[line.item] = defaultPractice(line.target, bars);
  }
  return practices;
}

export async function addPack(client: QueryClient, card: Card, from: "tile" | "hero" | "page"): Promise<void> {
  if (adds.get().get(card.id) === "running") return;
  const setAdd = (value: "running" | "failed" | "done") => adds.set((old) => new Map(old).set(card.id, value));
  setAdd("running");
  if (screenOpen.get()) announcement.set(`Adding ${titleQuotes(card)}…`);
  let outcome: "added" | "already_added" | "failed";
  try {
    let practices: Record<string, unknown>;
    try {
      const lines = await client.fetchQuery({
        queryKey: ["marketplace", "lines", card.id],
        queryFn: () => marketRead<PackLine[]>("marketplace_pack_lines", { pack: card.id }),
        retry: false,
        staleTime: 0,
      });
      const held = itemsHeld(client.getQueryData<PackInLibrary[]>(packsInLibraryQuery.queryKey), card.id);
      practices = await practicesFor(card, lines, held);
    } catch (error) {
      log.error("marketplace", `pack ${card.id} couldn't be added: its files couldn't be read: ${messageOf(error)}`);
      throw error;
    }
    try {
      await invoke("marketplace_add", { id: card.id, practices });
      outcome = "added";
    } catch (error) {
      const text = errorText(error);
      if (text === "already_added") outcome = "already_added";
      else {
        if (text !== "failed") log.error("marketplace", `pack ${card.id} couldn't be added: ${text}`);
        throw error;
      }
    }
  } catch {
    outcome = "failed";
  }
  if (outcome !== "already_added") added({ result: outcome, from, pack: { id: card.id, version: card.version } });
  // The add counts as running until the library's answer is in, so its state
  // goes from adding straight to what the library holds.
  await client.invalidateQueries({ queryKey: packsInLibraryQuery.queryKey });
  setAdd(outcome === "failed" ? "failed" : "done");
  if (screenOpen.get()) {
    if (outcome !== "failed") landed.set((old) => new Set(old).add(card.id));
    announcement.set(outcome === "failed" ? `Couldn’t add ${titleQuotes(card)}. Try again.` : `${titleQuotes(card)} is in your library.`);
  }
}

/** The offline flag: set by a try that failed unreachable or by the page going offline; any other outcome clears it. */
export const offline = createStore(false);

const observed = (key: readonly unknown[]) => key[0] === "marketplace" && key[1] !== "image" && key[1] !== "lines" && key[1] !== "file";

export function refetchMarket(client: QueryClient): void {
  const filters = { predicate: (q: { queryKey: readonly unknown[] }) => observed(q.queryKey), type: "active" as const };
  void client.cancelQueries(filters).then(() => client.refetchQueries(filters));
}

export function followOffline(client: QueryClient): () => void {
  const stopCache = client.getQueryCache().subscribe((event) => {
    if (event.type !== "updated" || !observed(event.query.queryKey)) return;
    const action = event.action as { type: string; error?: unknown };
    if (action.type === "success") offline.set(false);
    else if (action.type === "failed" || action.type === "error") {
      const error = action.error ?? event.query.state.error;
      offline.set(error instanceof Error && (error as { code?: string }).code === "unreachable");
    }
  });
  const wentOffline = () => {
    offline.set(true);
    refetchMarket(client);
  };
  const online = () => refetchMarket(client);
  globalThis.addEventListener?.("offline", wentOffline);
  globalThis.addEventListener?.("online", online);
  return () => {
    stopCache();
    globalThis.removeEventListener?.("offline", wentOffline);
    globalThis.removeEventListener?.("online", online);
  };
}
