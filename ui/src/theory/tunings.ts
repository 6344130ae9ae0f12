// The shipped tunings (the core's own table), recognising a tab's tuning and
// naming unnamed ones, and which tunings are uniformly lowered.
import table from "../../../library/data/tunings.json";
import { pitchClass, SHARP_NAMES, FLAT_NAMES, pitchName } from "./pitch";
import type { Instrument, Tuning } from "./tuning";

interface Row {
  id: string;
  instrument: string;
  name: string;
  strings: number[];
  flats?: boolean;
  short?: number;
  others?: string[];
  common?: boolean;
}

export const SHIPPED_TUNINGS: readonly Tuning[] = (table.tunings as Row[]).map((t) => ({
  id: t.id,
  instrument: t.instrument,
  name: t.name,
  strings: t.strings,
  flats: t.flats ?? false,
  short: t.short ?? null,
  others: t.others ?? [],
  common: t.common ?? false,
}));

export const INSTRUMENT_NAMES: Record<string, string> = Object.fromEntries(table.instruments.map((i) => [i.id, i.name]));
export const TAB_PREFIX = "tab:";

export function shippedTuning(id: string): Tuning | undefined {
  return SHIPPED_TUNINGS.find((t) => t.id === id);
}
export const STANDARD_TUNING = shippedTuning("standardE") as Tuning;

export function instrumentName(id: string): string {
  return INSTRUMENT_NAMES[id] ?? id;
}

const same = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** The instrument a list of open strings most likely belongs to, or null outside 3..10 strings. */
export function guessInstrument(strings: readonly number[]): Instrument | null {
  const n = strings.length;
  if (n < 3 || n > 10) return null;
  if (n >= 7 || n === 3) return "guitar";
  if (Math.min(...strings) <= 31) return "bass";
  if (n === 5 && strings[0] - strings[1] >= 5) return "banjo";
  if (n === 4 && strings[0] > strings[1]) return "ukulele";
  if (n === 4 && strings.every((s, i) => i === 0 || s - strings[i - 1] === 7)) return "mandolin";
  return "guitar";
}

/** Note names without octaves. */
export function noteNames(strings: readonly number[], flats = false): string {
  return strings.map((p) => (flats ? FLAT_NAMES : SHARP_NAMES)[pitchClass(p)]).join(" ");
}

/** Note names with octaves (E2 A2 D3 G3 B3 E4). */
export function noteLine(tuning: Pick<Tuning, "strings" | "flats">): string {
  return tuning.strings.map((p) => pitchName(p, tuning.flats ?? false)).join(" ");
}

function find(strings: readonly number[], instrument: string, list: readonly Tuning[]): Tuning | undefined {
  return list.find((t) => t.instrument === instrument && same(t.strings, strings)) ?? list.find((t) => same(t.strings, strings));
}

/** The tuning of a tab's strings (lowest first) and capo: a named one, or an unnamed "tab:" tuning. */
export function tabTuning(strings: readonly number[], capo: number, own: readonly Tuning[] = []): { tuning: Tuning; capo: number } | null {
  let open = [...strings];
  let c = capo;
  if (c > 12) {
    open = open.map((s) => s + c);
    c = 0;
  }
  const instrument = guessInstrument(open);
  if (!instrument) return null;
  const named = find(open, instrument, SHIPPED_TUNINGS) ?? find(open, instrument, own);
  if (named) return { tuning: named, capo: c };
  return {
    tuning: {
      id: TAB_PREFIX + open.join("-"),
      instrument,
      name: `Tab: ${noteNames(open)}`,
      strings: open,
      flats: false,
      short: instrument === "banjo" ? 0 : null,
      others: [],
      common: false,
    },
    capo: c,
  };
}

/** A "tab:" id back as its tuning, when every part is a whole 12..84. */
export function tuningOfTabId(id: string, own: readonly Tuning[] = []): Tuning | null {
  if (!id.startsWith(TAB_PREFIX)) return null;
  const parts = id.slice(TAB_PREFIX.length).split("-");
  const strings = parts.map((p) => (/^\d+$/.test(p) ? Number(p) : NaN));
  if (strings.some((s) => !(s >= 12 && s <= 84))) return null;
  return tabTuning(strings, 0, own)?.tuning ?? null;
}

/** Semitones by which a guitar or bass tuning lies uniformly below its standard, else 0. */
export function uniformLowering(tuning: Pick<Tuning, "instrument" | "strings">): number {
  if (tuning.instrument !== "guitar" && tuning.instrument !== "bass") return 0;
  const standard = SHIPPED_TUNINGS.find((t) => t.instrument === tuning.instrument && t.strings.length === tuning.strings.length);
  if (!standard) return 0;
  const n = standard.strings[0] - tuning.strings[0];
  return n > 0 && tuning.strings.every((s, i) => standard.strings[i] - s === n) ? n : 0;
}

/** Offered on the chords and scales screens: own tunings, and none lowered by a whole step or more. */
export function allowedOnScreens(tuning: Tuning): boolean {
  return tuning.id.startsWith("custom-") || uniformLowering(tuning) < 2;
}
