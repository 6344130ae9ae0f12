// Every local-storage key of the interface with its reader: each value is
// checked field by field and what does not fit falls back to its default.
import type { StoredKey } from "./store";

export const PREFIX = "chordova.";

type Json = unknown;

function parseJson(text: string | null): Json {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isObject(value: Json): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// A number as JavaScript writes it: "" and "1abc" are not numbers.
const NUMBER_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

export function flagKey(name: string, meaning: "true" | "false", fallback: boolean): StoredKey<boolean> {
  // Only the meaningful text counts; anything else is the default.
  return {
    key: PREFIX + name,
    read: (text) => (text === meaning ? meaning === "true" : fallback),
    write: (value) => String(value),
  };
}

export const sidebarCollapsedKey = flagKey("sidebarCollapsed", "true", false);
export const keyHintsKey = flagKey("keyHints", "false", true);
export const libraryEmptyKey = (collection: string) => flagKey(`libraryEmpty.${collection}`, "false", true);

export const volumeKey: StoredKey<number> = {
  key: PREFIX + "volume",
  read(text) {
    if (text === null || !NUMBER_TEXT.test(text)) return 1;
    const n = Number(text);
    return Number.isFinite(n) ? clamp(n, 0, 1) : 1;
  },
  write: (value) => String(value),
};

export const progressEntriesKey: StoredKey<boolean> = {
  key: PREFIX + "progressEntries",
  read: (text) => text === "shown",
  write: (shown) => (shown ? "shown" : "hidden"),
};

export const focusModeKey: StoredKey<boolean> = {
  key: PREFIX + "focusMode",
  read: (text) => text === "true",
  write: (on) => (on ? "true" : null),
};

/** The side columns that can be railed: {railed: true} or not. */
export type RailedColumn = "chords" | "scales" | "details" | "tracks" | "marketplace" | "tunings";

export const railedKey = (column: RailedColumn): StoredKey<boolean> => ({
  key: `${PREFIX}${column}Column`,
  read(text) {
    const value = parseJson(text);
    return isObject(value) && value.railed === true;
  },
  write: (railed) => JSON.stringify({ railed }),
});

export type ColumnTab = "all" | "favorites" | "folders";
export type ColumnSort = "newest" | "nameAZ" | "nameZA" | "lastPlayed";

export interface ColumnView {
  tab: ColumnTab;
  sort: ColumnSort;
  collapsed: string[];
  railed: boolean;
  /** The open item (`openTabId`, `openExerciseId`, ...), when the column has one. */
  open?: string | null;
}

const SORTS: readonly ColumnSort[] = ["newest", "nameAZ", "nameZA", "lastPlayed"];

export function readColumnView(value: Json, tabs: readonly ColumnTab[], openField: string | null): ColumnView {
  const o = isObject(value) ? value : {};
  const view: ColumnView = {
    tab: oneOf(o.tab, tabs, "all"),
    sort: oneOf(o.sort, SORTS, "newest"),
    collapsed: Array.isArray(o.collapsed) ? o.collapsed.filter((entry): entry is string => typeof entry === "string") : [],
    railed: typeof o.railed === "boolean" ? o.railed : false,
  };
  if (openField !== null) view.open = typeof o[openField] === "string" ? (o[openField] as string) : null;
  return view;
}

function columnKey(name: string, tabs: readonly ColumnTab[], openField: string | null): StoredKey<ColumnView> {
  return {
    key: PREFIX + name,
    read: (text) => readColumnView(parseJson(text), tabs, openField),
    write(view) {
      const { open, ...rest } = view;
      return JSON.stringify(openField === null ? rest : { ...rest, [openField]: open ?? null });
    },
  };
}

const ALL_TABS: readonly ColumnTab[] = ["all", "favorites", "folders"];
export const tabsColumnKey = columnKey("tabsColumn", ALL_TABS, "openTabId");
export const exercisesColumnKey = columnKey("exercisesColumn", ALL_TABS, "openExerciseId");
export const routinesColumnKey = columnKey("routinesColumn", ["all", "favorites"], "openRoutineId");
export const exercisePickerKey = columnKey("exercisePicker", ALL_TABS, null);
export const metronomePresetsKey = columnKey("metronomePresets", ALL_TABS, "activeId");

export interface TabView {
  notation: "tab" | "notes";
  zoom: number;
}

export const tabViewKey: StoredKey<TabView> = {
  key: PREFIX + "tabView",
  read(text) {
    const o = parseJson(text);
    const view = isObject(o) ? o : {};
    const zoom = finite(view.zoom) ? Math.round(view.zoom * 10) / 10 : 1;
    return {
      notation: oneOf(view.notation, ["tab", "notes"] as const, "tab"),
      zoom: zoom >= 0.7 && zoom <= 1.3 ? zoom : 1,
    };
  },
  write: (view) => JSON.stringify(view),
};

export type Subdivision = "none" | "eighth" | "triplet";
export const METRONOME_SOUNDS = [
  "click",
  "rock-straight-eighths",
  "rock-halftime-sixteenths",
  "hard-rock-crash-quarters",
  "punk-skate-beat",
  "metal-triplet-double-bass",
  "metal-blast-beat",
  "reggae-one-drop-swing",
  "reggaeton-dembow",
] as const;
export type MetronomeSound = (typeof METRONOME_SOUNDS)[number];

export interface MetronomeSettings {
  bpm: number;
  beats: number;
  accents: boolean[];
  subdivision: Subdivision;
  sound: MetronomeSound;
  skipPercent: number;
  rampOn: boolean;
  ramp: { start: number; target: number; increase: number; every: number };
  countIn: boolean;
}

export const DEFAULT_METRONOME: MetronomeSettings = {
  bpm: 100,
  beats: 4,
  accents: [true, false, false, false],
  subdivision: "none",
  sound: "click",
  skipPercent: 0,
  rampOn: false,
  ramp: { start: 80, target: 120, increase: 4, every: 4 },
  countIn: true,
};

const ranged = (value: unknown, low: number, high: number, fallback: number) =>
  finite(value) ? clamp(Math.round(value), low, high) : fallback;

export function readMetronome(value: Json): MetronomeSettings {
  const o = isObject(value) ? value : {};
  const d = DEFAULT_METRONOME;
  const beats = ranged(o.beats, 2, 8, d.beats);
  const stored = Array.isArray(o.accents) ? o.accents : null;
  const accents = Array.from({ length: beats }, (_, i) =>
    stored && typeof stored[i] === "boolean" ? (stored[i] as boolean) : i === 0 && !stored,
  );
  const skip = finite(o.skipPercent) ? clamp(Math.round(o.skipPercent / 5) * 5, 0, 70) : d.skipPercent;
  const r = isObject(o.ramp) ? o.ramp : {};
  const start = ranged(r.start, 30, 300, d.ramp.start);
  return {
    bpm: ranged(o.bpm, 30, 300, d.bpm),
    beats,
    accents,
    subdivision: oneOf(o.subdivision, ["none", "eighth", "triplet"] as const, d.subdivision),
    sound: oneOf(o.sound, METRONOME_SOUNDS, d.sound),
    skipPercent: skip,
    rampOn: typeof o.rampOn === "boolean" ? o.rampOn : d.rampOn,
    ramp: {
      start,
      target: Math.max(start, ranged(r.target, 30, 300, d.ramp.target)),
      increase: ranged(r.increase, 1, 50, d.ramp.increase),
      every: ranged(r.every, 1, 32, d.ramp.every),
    },
    countIn: typeof o.countIn === "boolean" ? o.countIn : d.countIn,
  };
}

export const metronomeKey: StoredKey<MetronomeSettings> = {
  key: PREFIX + "metronome",
  read: (text) => readMetronome(parseJson(text)),
  write: (settings) => JSON.stringify(settings),
};
