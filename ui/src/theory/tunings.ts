// The shipped tunings (the core's own table), recognising a tab's tuning and
// naming unnamed ones, and which tunings are uniformly lowered.
import table from "../../../library/data/tunings.json";
import { pitchClass, SHARP_NAMES, FLAT_NAMES, pitchName, readNote, ROOT_NAMES } from "./pitch";
import type { Instrument, Tuning } from "./tuning";
import { nameRank, parseQuery } from "../practice/name_rank";
import { type Chord, fullName } from "./chord_kinds";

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

/** The shipped tunings a track with these open strings can be retuned to: its instrument's, with as many strings. */
export function retuneTargets(strings: readonly number[]): Tuning[] {
  const instrument = guessInstrument(strings) ?? "guitar";
  return SHIPPED_TUNINGS.filter((t) => t.instrument === instrument && t.strings.length === strings.length);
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

// ---- Own tunings, menus, search and the editor's rules ----

export const OWN_LIMITS = {
  strings: table.own.strings as [number, number],
  pitches: table.own.pitches as [number, number],
  nameLength: table.own.nameLength,
  most: table.own.most,
};
export const OWN_PREFIX = "custom-";
export const INSTRUMENTS: readonly string[] = table.instruments.map((i) => i.id);

/** A tuning as the library keeps it. */
export interface LibraryTuning {
  id: string;
  name: string;
  instrument: string;
  strings: number[];
  short: number | null;
  flats: boolean;
  createdAt?: string;
}

export function fromLibrary(t: LibraryTuning): Tuning {
  return { id: t.id, instrument: t.instrument, name: t.name, strings: t.strings, flats: t.flats, short: t.short ?? null, others: [], common: false };
}

export const isOwn = (t: Pick<Tuning, "id">) => t.id.startsWith(OWN_PREFIX);

/** The id usage statistics report: "custom" for own and tab tunings. */
export function usageId(t: Pick<Tuning, "id">): string {
  return isOwn(t) || t.id.startsWith(TAB_PREFIX) ? "custom" : t.id;
}

/** Name lengths count code points, as the core does. */
export const nameLength = (name: string) => [...name].length;
export const cutName = (name: string, most = OWN_LIMITS.nameLength) => [...name].slice(0, most).join("");

/** A tuning by id among the shipped, own and "tab:" tunings. */
export function tuningById(id: string, own: readonly Tuning[]): Tuning | undefined {
  if (id.startsWith(OWN_PREFIX)) return own.find((t) => t.id === id);
  if (id.startsWith(TAB_PREFIX)) return tuningOfTabId(id, own) ?? undefined;
  return shippedTuning(id);
}

export interface ResolvedTuning {
  tuning: Tuning;
  /** Made from stored strings that no named tuning has: its label is its name alone. */
  unnamed: boolean;
}

/** A stored tuning (id and optional strings, as an exercise keeps them) back as a tuning. */
export function resolveStoredTuning(id: string, strings: readonly number[] | null, own: readonly Tuning[]): ResolvedTuning {
  const found = tuningById(id, own);
  if (found && (!strings || same(found.strings, strings))) return { tuning: found, unnamed: false };
  const list = strings && strings.length > 0 ? [...strings] : [...STANDARD_TUNING.strings];
  const instrument = guessInstrument(list) ?? "guitar";
  return {
    tuning: {
      id, instrument, name: noteNames(list, found?.flats ?? false), strings: list, flats: found?.flats ?? false,
      short: instrument === "banjo" ? 0 : null, others: [], common: false,
    },
    unnamed: true,
  };
}

export function tuningLabel(r: ResolvedTuning): string {
  return r.unnamed ? r.tuning.name : `${r.tuning.name} · ${noteLine(r.tuning)}`;
}

/** Where tunings are offered; a tab's track also fixes the number of strings. */
export type Place = { kind: "screens" } | { kind: "editor" } | { kind: "tab"; instrument: string; strings?: number };

export function allowedAt(t: Tuning, place: Place): boolean {
  if (place.kind === "screens") return allowedOnScreens(t);
  if (place.kind === "tab") return t.instrument === place.instrument && (place.strings === undefined || t.strings.length === place.strings);
  return true;
}

export interface TuningGroup {
  caption: string | null;
  tunings: Tuning[];
}

const caption = (t: Tuning) => (t.instrument === "guitar" && t.strings.length !== 6 ? `${t.strings.length}-String Guitar` : instrumentName(t.instrument));

function byCaption(list: readonly Tuning[]): TuningGroup[] {
  const groups: TuningGroup[] = [];
  for (const t of list) {
    const c = caption(t);
    let g = groups.find((x) => x.caption === c);
    if (!g) groups.push((g = { caption: c, tunings: [] }));
    g.tunings.push(t);
  }
  return groups;
}

/** Every tuning in groups, for the tuner's menu. */
export function allTuningGroups(own: readonly Tuning[]): TuningGroup[] {
  const groups: TuningGroup[] = [{ caption: "My Tunings", tunings: [...own] }, ...byCaption(SHIPPED_TUNINGS.filter((t) => t.common))];
  for (const instrument of INSTRUMENTS) {
    const list = SHIPPED_TUNINGS.filter((t) => t.instrument === instrument);
    const name = instrumentName(instrument);
    groups.push({ caption: list.some((t) => t.common) ? `More ${name} Tunings` : name, tunings: list.filter((t) => !t.common) });
  }
  return groups.filter((g) => g.tunings.length > 0);
}

/** A place's short menu; the tuning in use comes first, apart, when the groups lack it. */
export function shortMenuGroups(place: Place, current: Tuning | null): TuningGroup[] {
  let groups: TuningGroup[];
  if (place.kind === "tab") groups = byCaption(SHIPPED_TUNINGS.filter((t) => t.common && allowedAt(t, place)));
  else {
    const list = SHIPPED_TUNINGS.filter((t) => t.common && t.instrument === "guitar" && t.strings.length === 6 && (place.kind !== "screens" || allowedOnScreens(t)));
    groups = [{ caption: null, tunings: list }];
  }
  if (current && !groups.some((g) => g.tunings.some((t) => t.id === current.id && same(t.strings, current.strings)))) {
    groups = [{ caption: null, tunings: [current] }, ...groups];
  }
  return groups.filter((g) => g.tunings.length > 0);
}

/** The picker's groups: own tunings, then one group per instrument, of those allowed at the place. */
export function pickerGroups(place: Place, own: readonly Tuning[]): TuningGroup[] {
  const groups: TuningGroup[] = [{ caption: "My Tunings", tunings: own.filter((t) => allowedAt(t, place)) }];
  for (const instrument of INSTRUMENTS) {
    groups.push({ caption: instrumentName(instrument), tunings: SHIPPED_TUNINGS.filter((t) => t.instrument === instrument && allowedAt(t, place)) });
  }
  return groups.filter((g) => g.tunings.length > 0);
}

/** Searched tunings: name matches, then note-line matches, then weak name matches. */
export function searchTunings(query: string, list: readonly Tuning[]): Tuning[] {
  const q = parseQuery(query);
  if (q === null) return [...list];
  const letters = query.replace(/\s+/g, "").toLowerCase();
  const first: { t: Tuning; rank: number }[] = [];
  const second: Tuning[] = [];
  const third: { t: Tuning; rank: number }[] = [];
  for (const t of list) {
    const rank = nameRank(q, t.name, ...(t.others ?? []), instrumentName(t.instrument));
    if (rank !== null && rank < 3000) first.push({ t, rank });
    else if ([noteLine(t), noteNames(t.strings, t.flats)].some((line) => line.replace(/\s+/g, "").toLowerCase().includes(letters))) second.push(t);
    else if (rank !== null) third.push({ t, rank });
  }
  const byRank = (a: { rank: number }, b: { rank: number }) => a.rank - b.rank;
  return [...first.sort(byRank).map((e) => e.t), ...second, ...third.sort(byRank).map((e) => e.t)];
}

/** A tuning with a capo sounds as its strings raised by it. */
export function sounding(t: Tuning, capo: number): Tuning {
  return capo === 0 ? t : { ...t, strings: t.strings.map((s) => s + capo) };
}

/** Whether a name is taken by another tuning of the instrument (trimmed, case-insensitive). */
export function nameTaken(name: string, instrument: string, own: readonly Tuning[], exceptId: string | null = null): boolean {
  const wanted = name.trim().toLowerCase();
  if (wanted === "") return false;
  return [...SHIPPED_TUNINGS, ...own].some((t) => t.instrument === instrument && t.id !== exceptId && t.name.trim().toLowerCase() === wanted);
}

const TYPED_LETTERS: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

/** A typed pitch ("C#3", "e♭2"): within 12..84, else null. */
export function parseTypedPitch(text: string): number | null {
  const m = /^\s*([a-gA-G])(#|♯|b|♭)?(\d)\s*$/.exec(text);
  if (!m) return null;
  const accidental = m[2] === "#" || m[2] === "♯" ? 1 : m[2] ? -1 : 0;
  const pitch = (Number(m[3]) + 1) * 12 + TYPED_LETTERS[m[1].toLowerCase()] + accidental;
  return pitch >= OWN_LIMITS.pitches[0] && pitch <= OWN_LIMITS.pitches[1] ? pitch : null;
}

export interface TuningDraft {
  mode: "new" | "duplicate" | "edit";
  id: string | null;
  name: string;
  instrument: string;
  strings: number[];
  short: number | null;
  flats: boolean;
}

export function newDraft(inUse: Tuning): TuningDraft {
  return { mode: "new", id: null, name: "", instrument: inUse.instrument, strings: [...inUse.strings], short: inUse.short ?? null, flats: inUse.flats ?? false };
}
export function duplicateDraft(t: Tuning): TuningDraft {
  return { ...newDraft(t), mode: "duplicate", name: cutName(`${t.name} copy`) };
}
export function editDraft(t: Tuning): TuningDraft {
  return { ...newDraft(t), mode: "edit", id: t.id, name: t.name };
}

/** The fields the core's tuning commands take. */
export function draftFields(d: TuningDraft) {
  return { name: d.name.trim(), instrument: d.instrument, strings: [...d.strings], short: d.short, flats: d.flats };
}

/** The chord shape under a capo: the chord whose root lies the capo lower, same kind and lowered bass, with " shape". */
export function shapeName(chord: Pick<Chord, "root" | "kind">, bass: number | null, capo: number): string | null {
  if (capo <= 0) return null;
  const pc = readNote(chord.root)?.pc ?? 0;
  const lowered = bass === null ? undefined : pitchClass(bass - capo);
  return `${fullName(ROOT_NAMES[pitchClass(pc - capo)], chord.kind.formula, lowered)} shape`;
}
