// The marketplace's answers as the interface reads them, and the one wrapper
// that turns every failure of a marketplace read into a refusal code.
export type KindId = "exercises" | "routines" | "chord-progressions" | "drum-beats";
export const KIND_IDS: readonly KindId[] = ["exercises", "routines", "chord-progressions", "drum-beats"];

export interface Kind {
  id: KindId;
  title: string;
  status: "available" | "progress";
  blurb: string;
}

export interface Card {
  id: string;
  version: number;
  kind: KindId;
  title: string;
  subtitle: string;
  colour: string;
  cover?: string;
  style: string[];
  technique: string[];
  level: string;
  tuning: string;
  price: { free: boolean };
  rating?: { stars: number | null; count: number };
  minApp: string;
  added: string;
  summary: { exercises: string[]; text: string };
  needsNewer: boolean;
}

export type Section = { type: "hero"; packs: string[] } | { type: "row"; title: string; packs: string[] } | { type: "kinds" };

export interface Catalogue {
  kinds: Kind[];
  start: Section[];
  packs: Card[];
}

export interface PackLine {
  name: string;
  target: number;
  item: string;
  bars?: { first: number; last: number };
  track: number;
  along?: number[];
}

export type PageBlock = { type: "hero" } | { type: "text"; markdown: string } | { type: "inside" } | { type: "facts" } | { type: "more" };
export interface PackPage {
  blocks: PageBlock[];
  exercises: PackLine[];
}
export type KindBlock = { type: "hero"; label: string; title: string; text: string } | { type: "note"; title: string; text: string };
export interface KindPage {
  blocks: KindBlock[];
}

export interface PackInLibrary {
  id: string;
  items: string[];
}

export type RefusalCode = "needs_newer_app" | "unreadable" | "unreachable";
const CODES: readonly string[] = ["needs_newer_app", "unreadable", "unreachable"];

export class MarketplaceRefusal extends Error {
  constructor(readonly code: RefusalCode) {
    super(code);
    this.name = "MarketplaceRefusal";
  }
}

/** A rejection that is a code becomes that refusal; anything else is logged and read as "unreadable". */
export function asRefusal(error: unknown, warn: (message: string) => void): MarketplaceRefusal {
  if (error instanceof MarketplaceRefusal) return error;
  if (typeof error === "string" && CODES.includes(error)) return new MarketplaceRefusal(error as RefusalCode);
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : JSON.stringify(error);
  warn(`shown as unreadable: ${text}`);
  return new MarketplaceRefusal("unreadable");
}

export const isUnreachable = (error: unknown) => error instanceof MarketplaceRefusal && error.code === "unreachable";

/** 1 s, 2 s, 4 s … doubling, at most 30 s between tries. */
export const retryDelay = (failures: number) => Math.min(30_000, 1000 * 2 ** Math.max(0, failures));
/** Retries while the refusal is "unreachable", for as long as it keeps failing that way. */
export const retryWhileUnreachable = (_failures: number, error: unknown) => isUnreachable(error);

export const KIND_TEXTS: Record<KindId, { plural: string; singular: string; icon: string }> = {
  exercises: { plural: "Exercise Packs", singular: "Exercise Pack", icon: "🎸" },
  routines: { plural: "Routines", singular: "Routine", icon: "⏱" },
  "chord-progressions": { plural: "Chord Progressions", singular: "Chord Progression", icon: "♫" },
  "drum-beats": { plural: "Drum Beats", singular: "Drum Beat", icon: "🥁" },
};
