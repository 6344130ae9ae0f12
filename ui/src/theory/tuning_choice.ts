// The reference tuning and capo shared by the chords, scales and tuner screens:
// read once from local storage (or taken over from the old scales-screen
// setting), resolved against the own tunings, written whole on every change.
import { createStore, pageStorage, type Store } from "../shell/store";
import type { Tuning } from "./tuning";
import { allowedOnScreens, OWN_PREFIX, shippedTuning, STANDARD_TUNING, TAB_PREFIX, tuningOfTabId } from "./tunings";

export const REFERENCE_TUNING_KEY = "chordova.referenceTuning";
const OLD_SCALES_KEY = "chordova.scalesScreen";

export interface StoredChoice {
  tuning: string;
  capo: number;
}

export interface TuningChoice {
  /** The stored id, which may name a tuning not (yet) known. */
  id: string;
  /** The tuning in use: the stored one, or standard when it is missing or not allowed. */
  tuning: Tuning;
  capo: number;
}

export const DEFAULT_CHOICE: StoredChoice = { tuning: STANDARD_TUNING.id, capo: 0 };

export const cleanCapo = (capo: unknown): number => (typeof capo === "number" && Number.isInteger(capo) && capo >= 0 && capo <= 12 ? capo : 0);

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A stored value: a text is an id with capo 0; an object needs a text `tuning`. */
export function readChoice(value: unknown): StoredChoice {
  if (typeof value === "string") return { tuning: value, capo: 0 };
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const v = value as Record<string, unknown>;
    if (typeof v.tuning === "string") return { tuning: v.tuning, capo: cleanCapo(v.capo) };
  }
  return { ...DEFAULT_CHOICE };
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

/** The stored choice; a missing key takes the old scales screen's tuning and is written at once. */
export function loadChoice(storage: Storage | null): StoredChoice {
  const get = (key: string) => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const text = get(REFERENCE_TUNING_KEY);
  if (text !== null) return readChoice(parse(text));
  const old = parse(get(OLD_SCALES_KEY));
  const oldTuning = typeof old === "object" && old !== null ? (old as Record<string, unknown>).tuning : undefined;
  const choice = typeof oldTuning === "string" ? { tuning: oldTuning, capo: 0 } : { ...DEFAULT_CHOICE };
  save(storage, choice);
  return choice;
}

function save(storage: Storage | null, choice: StoredChoice): void {
  try {
    storage?.setItem(REFERENCE_TUNING_KEY, JSON.stringify(choice));
  } catch {
    // storage refused: the choice lasts for this run
  }
}

/** The tuning in use for an id: own ids from the own list, "tab:" ids by their strings, others from the table. */
export function resolveChoice(id: string, own: readonly Tuning[]): Tuning {
  const found = id.startsWith(OWN_PREFIX) ? own.find((t) => t.id === id) : id.startsWith(TAB_PREFIX) ? tuningOfTabId(id, own) : shippedTuning(id);
  return found && allowedOnScreens(found) ? found : STANDARD_TUNING;
}

const sameTuning = (a: Tuning, b: Tuning) =>
  a.id === b.id && a.name === b.name && (a.flats ?? false) === (b.flats ?? false) && a.strings.length === b.strings.length && a.strings.every((s, i) => s === b.strings[i]);

export interface TuningChoiceStore extends Pick<Store<TuningChoice>, "get" | "subscribe"> {
  setTuning(id: string): void;
  setCapo(capo: number): void;
  /** The own tunings arrived (again): the tuning in use is resolved anew. */
  ownTunings(own: readonly Tuning[]): void;
}

export function createTuningChoice(storage: Storage | null): TuningChoiceStore {
  let stored = loadChoice(storage);
  let own: readonly Tuning[] = [];
  const store = createStore<TuningChoice>({ id: stored.tuning, tuning: resolveChoice(stored.tuning, own), capo: stored.capo });
  const update = () => {
    const old = store.get();
    const tuning = resolveChoice(stored.tuning, own);
    if (old.id === stored.tuning && old.capo === stored.capo && sameTuning(old.tuning, tuning)) return;
    store.set({ id: stored.tuning, tuning: sameTuning(old.tuning, tuning) ? old.tuning : tuning, capo: stored.capo });
  };
  return {
    get: store.get,
    subscribe: store.subscribe,
    setTuning(id) {
      stored = { ...stored, tuning: id };
      save(storage, stored);
      update();
    },
    setCapo(capo) {
      stored = { ...stored, capo: cleanCapo(capo) };
      save(storage, stored);
      update();
    },
    ownTunings(list) {
      own = list;
      update();
    },
  };
}

/** The one reference tuning of the interface. */
export const referenceTuning: TuningChoiceStore = createTuningChoice(pageStorage() ?? null);

/** The tuning with its capo as sounded: every string raised by the capo. */
export function soundingTuning(tuning: Tuning, capo: number): Tuning {
  return capo === 0 ? tuning : { ...tuning, strings: tuning.strings.map((s) => s + capo) };
}

/** The reference tuning as a store components read. */
export const referenceChoice = referenceTuning as unknown as Store<TuningChoice>;
export const setReferenceTuning = (id: string) => referenceTuning.setTuning(id);
export const setReferenceCapo = (capo: unknown) => referenceTuning.setCapo(cleanCapo(capo));
