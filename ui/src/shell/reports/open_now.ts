// What the screens on show add to a problem report's "what is open": the
// settings that live in the players and pages, not in the library's records.
// Each screen names its part while it is shown.

export interface OpenParts {
  /** The open tab's mix and sound choices, as the tab player holds them. */
  tab: { id: string; mix: unknown; choices: unknown };
  /** The exercise on show, with its run: null on its own, {stepId, seconds} as a routine's step. */
  exercise: { id: string; settings: Record<string, unknown>; run: { stepId: string; seconds: number } | null };
  /** The chord progression on show, or null when none is. */
  progression: { name: string; settings: unknown } | null;
}

type Getters = { [K in keyof OpenParts]?: () => OpenParts[K] };
const getters: Getters = {};

/** Names a screen's part; the answer removes it unless another screen named it since. */
export function showOpen<K extends keyof OpenParts>(kind: K, get: () => OpenParts[K]): () => void {
  (getters as Record<K, () => OpenParts[K]>)[kind] = get;
  return () => {
    if (getters[kind] === get) delete getters[kind];
  };
}

export function openParts(): Partial<OpenParts> {
  return Object.fromEntries(Object.entries(getters).map(([kind, get]) => [kind, get()])) as Partial<OpenParts>;
}
