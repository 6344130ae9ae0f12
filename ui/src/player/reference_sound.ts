// The reference sound: the one sound of auditions (chords, strings, scales)
// and of the chord-progression player, chosen once and kept in local storage.
import { createStore } from "../shell/store";
import {
  type Choice, type Invoke, lastPreparer, MELODIC_SOUNDS, type Pack, plan as makePlan, prepare, REFERENCE_TRACK, samePlan,
  type SoundPlan,
} from "./sounds";

export const REFERENCE_KEY = "chordova.referenceSound";
/** Channels that carry the reference sound's tone. */
export const REFERENCE_CHANNELS = [0, 63];
export const RING_OUT = { lengthMs: 4000, releaseMs: 1000 };

export const DEFAULT_REFERENCE_PLAN: SoundPlan = { slots: [], tracks: [{ track: 0, kind: "gm", program: REFERENCE_TRACK.program }] };

export interface AuditionNote {
  key: number;
  velocity: number;
  string: number;
  offsetMs: number;
  lengthMs: number;
  releaseMs?: number;
}

export interface ReferenceState {
  choice: Choice;
  plan: SoundPlan;
  loading: boolean;
}

export interface ReferenceDeps {
  invoke: Invoke;
  audition: (notes: AuditionNote[], target: { slot: number } | { program: number } | null) => Promise<unknown>;
  stopAudition: () => Promise<unknown>;
  packs: { get(): Promise<Pack[]>; subscribe(listener: (packs: Pack[]) => void): () => void };
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  log: { error(source: string, value: unknown): void };
}

/** A stored choice: {sound} with a melodic sound, {program} with a whole 0..127; anything else is "file". */
export function readReferenceChoice(text: string | null): Choice {
  if (text === null) return "file";
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object" || Array.isArray(value)) return "file";
    const v = value as Record<string, unknown>;
    if (typeof v.sound === "string" && (MELODIC_SOUNDS as string[]).includes(v.sound)) return { sound: v.sound };
    if (typeof v.program === "number" && Number.isInteger(v.program) && v.program >= 0 && v.program <= 127) return { program: v.program };
  } catch {
    // unreadable: the file's sound
  }
  return "file";
}

export function createReferenceSound(deps: ReferenceDeps) {
  let stored: string | null = null;
  try {
    stored = deps.storage?.getItem(REFERENCE_KEY) ?? null;
  } catch {
    stored = null;
  }
  let packs: Pack[] = [];
  const initial = readReferenceChoice(stored);
  const state = createStore<ReferenceState>({ choice: initial, plan: makePlan([REFERENCE_TRACK], new Map([[0, initial]]), packs), loading: false });
  let users = 0;
  let preparation = 0;
  let prepared: Promise<SoundPlan> = Promise.resolve(DEFAULT_REFERENCE_PLAN);
  let auditions = 0;
  let preparedFor: SoundPlan | null = null;

  const patch = (change: Partial<ReferenceState>) => state.set({ ...state.get(), ...change });

  function prepareNow(): void {
    const plan = state.get().plan;
    const mine = ++preparation;
    if (plan.slots.length === 0) {
      prepared = Promise.resolve(plan);
      preparedFor = plan;
      patch({ loading: false });
      return;
    }
    patch({ loading: true });
    const wanted = () => mine === preparation && users > 0;
    prepared = prepare(deps.invoke, plan, new Map([[0, REFERENCE_CHANNELS]]), "reference", "every", wanted).then(({ prepared: ready, failures }) => {
      // A newer preparation of this sound stands in for this one.
      if (mine !== preparation) return prepared;
      if (users > 0) for (const failure of failures) deps.log.error("reference sound", failure);
      patch({ loading: false });
      preparedFor = ready.has(0) ? plan : DEFAULT_REFERENCE_PLAN;
      return preparedFor;
    });
  }

  /** Re-makes the plan for the current choice and packs; a new plan is prepared, or stands in while nobody uses it. */
  function replan(): void {
    const next = makePlan([REFERENCE_TRACK], new Map([[0, state.get().choice]]), packs);
    if (samePlan(next, state.get().plan)) return;
    patch({ plan: next });
    if (users > 0) prepareNow();
    else {
      preparation++;
      preparedFor = null;
      prepared = Promise.resolve(next.slots.length === 0 ? next : DEFAULT_REFERENCE_PLAN);
    }
    void api.stopAudition();
  }

  deps.packs.subscribe((next) => {
    packs = next;
    replan();
  });

  const api = {
    state,

    choose(choice: Choice): void {
      try {
        deps.storage?.setItem(REFERENCE_KEY, JSON.stringify(choice === "file" ? {} : choice));
      } catch {
        // storage full or refused: the choice lasts for this run
      }
      patch({ choice });
      replan();
    },

    /** Called while a user is shown; the sound is prepared while there is one. */
    use(): () => void {
      users++;
      if (users === 1) {
        void deps.packs.get().then((next) => {
          packs = next;
          const fresh = makePlan([REFERENCE_TRACK], new Map([[0, state.get().choice]]), packs);
          if (!samePlan(fresh, state.get().plan)) patch({ plan: fresh });
          if (users > 0) prepareNow();
        });
      }
      let released = false;
      return () => {
        if (released) return;
        released = true;
        users--;
      };
    },

    /** The prepared plan, prepared again first when another owner's preparation replaced the sampler since. */
    async reclaim(): Promise<SoundPlan> {
      const plan = await prepared;
      // The core's cache makes it quick.
      if (plan.slots.length === 0 || lastPreparer() === "reference" || preparedFor !== plan) return plan;
      prepareNow();
      return prepared;
    },

    async audition(notes: AuditionNote[], ringOut: boolean): Promise<void> {
      const mine = ++auditions;
      const plan = await api.reclaim();
      if (mine !== auditions) return;
      const entry = plan.tracks[0];
      const pack = entry?.kind === "pack";
      const sent = ringOut && pack ? notes.map((n) => ({ ...n, ...RING_OUT })) : notes;
      const target = entry?.kind === "pack" ? { slot: entry.slot } : { program: entry?.kind === "gm" ? entry.program : REFERENCE_TRACK.program };
      await deps.audition(sent, target);
    },

    hearString(key: number, string: number): Promise<void> {
      return api.audition([{ key, velocity: 100, string, offsetMs: 0, lengthMs: 1200 }], true);
    },

    stopAudition(): Promise<unknown> {
      auditions++;
      return deps.stopAudition();
    },
  };
  return api;
}

export type ReferenceSound = ReturnType<typeof createReferenceSound>;
