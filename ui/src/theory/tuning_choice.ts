// The reference tuning and capo that the Chords and Scales screens share:
// stored as {tuning, capo}, resolved against the shipped and own tunings,
// falling back to standard tuning where a tuning is missing or not offered.
import { createStore, pageStorage, readStored, type Store, writeStored } from "../shell/store";
import type { Tuning } from "./tuning";
import { allowedOnScreens, shippedTuning, STANDARD_TUNING, TAB_PREFIX, tuningOfTabId } from "./tunings";

export const REFERENCE_TUNING_KEY = "chordova.referenceTuning";
const OLD_SCALES_KEY = "chordova.scalesScreen";

export interface TuningChoice {
  tuning: string;
  capo: number;
}

export const DEFAULT_CHOICE: TuningChoice = { tuning: "standardE", capo: 0 };

export function cleanCapo(capo: unknown): number {
  return typeof capo === "number" && Number.isInteger(capo) && capo >= 0 && capo <= 12 ? capo : 0;
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The stored value: a text is a tuning id with capo 0; an object needs a text `tuning`. */
export function readTuningChoice(text: string | null): TuningChoice {
  const value = parse(text);
  if (typeof value === "string") return { tuning: value, capo: 0 };
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const v = value as Record<string, unknown>;
    if (typeof v.tuning === "string") return { tuning: v.tuning, capo: cleanCapo(v.capo) };
  }
  return DEFAULT_CHOICE;
}

/** The tuning in use for a stored id: own ids from the own list, "tab:" ids, the table; else standard. */
export function resolveChoice(id: string, own: readonly Tuning[]): Tuning {
  const found = id.startsWith("custom-")
    ? own.find((t) => t.id === id)
    : id.startsWith(TAB_PREFIX)
      ? tuningOfTabId(id, own) ?? undefined
      : shippedTuning(id);
  return found && allowedOnScreens(found) ? found : STANDARD_TUNING;
}

/** The tuning with its capo as sounded: every string raised by the capo. */
export function soundingTuning(tuning: Tuning, capo: number): Tuning {
  return capo === 0 ? tuning : { ...tuning, strings: tuning.strings.map((s) => s + capo) };
}

export function createTuningChoice(storage = pageStorage()): Store<TuningChoice> {
  let text = readStored(REFERENCE_TUNING_KEY, storage);
  let initial: TuningChoice;
  if (text === null) {
    const old = parse(readStored(OLD_SCALES_KEY, storage));
    const tuning = typeof old === "object" && old !== null && typeof (old as { tuning?: unknown }).tuning === "string"
      ? (old as { tuning: string }).tuning
      : DEFAULT_CHOICE.tuning;
    initial = { tuning, capo: 0 };
    text = JSON.stringify(initial);
    writeStored(REFERENCE_TUNING_KEY, text, storage);
  } else initial = readTuningChoice(text);
  const store = createStore(initial);
  store.subscribe(() => writeStored(REFERENCE_TUNING_KEY, JSON.stringify(store.get()), storage));
  return store;
}

/** The one reference tuning of the screens. */
export const tuningChoice: Store<TuningChoice> = createTuningChoice();

export const setReferenceTuning = (id: string) => tuningChoice.set((c) => ({ ...c, tuning: id }));
export const setReferenceCapo = (capo: unknown) => tuningChoice.set((c) => ({ ...c, capo: cleanCapo(capo) }));
