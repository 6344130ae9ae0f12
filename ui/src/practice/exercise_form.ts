// The exercise editor's form as a pure reducer: its entries, actions,
// derived name and target, the check before saving and what is sent.
import { ionian, patternById, scaleNameById, spelledRoot } from "../theory/scales";
import type { Tuning } from "../theory/tuning";
import { cutName, resolveStoredTuning, tabTuning, TAB_PREFIX, type LibraryTuning } from "../theory/tunings";
import { chordById } from "../theory/chord_kinds";
import { STANDARD_STRINGS } from "../theory/tuning";
import type { ExerciseRecord } from "./collections";
import type { ExerciseKind } from "./exercise_kinds";
import { playedBars, type BarRepeat } from "./repeats";
import { moveItem } from "./row_drag";

export type FormMode = "new" | "file" | "loop" | "progression" | "scale" | "edit";

export interface TabFile {
  source: { path: string } | { tab: string } | null;
  label: string;
  title: string;
  tracks: { index: number; name: string; drums: boolean }[];
  barCount: number;
  /** The tempo at the start of each bar, null where unknown. */
  tempos: (number | null)[];
  repeats: BarRepeat[];
}

export type EditorRequest =
  | { mode: "new"; type?: ExerciseKind }
  | { mode: "file"; file: TabFile }
  | { mode: "loop"; file: TabFile; track: number; bars: { first: number; last: number }; along: number[] }
  | { mode: "progression"; chords: string[]; name: string | null; targetBpm: number; instructions: string }
  | { mode: "scale"; root: number; pattern: string; tuning: string; strings: number[]; instructions: string }
  | { mode: "edit"; exercise: ExerciseRecord; file?: TabFile | null; refusal?: string | null };

export interface FormState {
  mode: FormMode;
  type: ExerciseKind;
  name: string;
  nameTyped: boolean;
  targetBpm: number;
  targetSet: boolean;
  instructions: string;
  folderId: string | null;
  newFolder: string | null;
  file: TabFile | null;
  refusal: string | null;
  track: number;
  along: number[];
  wholeTab: boolean;
  from: number;
  to: number;
  chords: string[];
  tuning: string;
  strings: number[];
  root: number;
  pattern: string;
  round: number;
  original: ExerciseRecord["content"] | null;
  /** The exercise being edited. */
  editing: ExerciseRecord | null;
}

export type FormAction =
  | { type: "setType"; kind: ExerciseKind }
  | { type: "setName"; name: string }
  | { type: "setTarget"; bpm: number }
  | { type: "setInstructions"; text: string }
  | { type: "setFolder"; id: string | null }
  | { type: "newFolder"; name: string | null }
  | { type: "chooseFile"; file: TabFile }
  | { type: "refuseFile"; refusal: string }
  | { type: "setTrack"; track: number }
  | { type: "setAlong"; track: number; on: boolean }
  | { type: "setRange"; wholeTab: boolean; from?: number; to?: number }
  | { type: "addChord"; chord: string }
  | { type: "replaceChord"; index: number; chord: string }
  | { type: "removeChord"; index: number }
  | { type: "moveChord"; from: number; to: number }
  | { type: "setTuning"; tuning: string; strings: number[] }
  | { type: "setRoot"; root: number }
  | { type: "setPattern"; pattern: string }
  | { type: "setRound"; seconds: number };

export const INSTRUCTIONS_LIMIT = 10_000;
export const MAX_CHORDS = 6;
export const FOLDER_LIMIT = 38;

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));
export const clampTempo = (bpm: number) => clamp(Math.round(bpm), 30, 300);
export const roundSeconds = (seconds: number) => clamp(Math.round(seconds / 30) * 30, 30, 300);

/** A scale the core knows: a catalogue id or old id. */
export const knownPattern = (id: string) => patternById(id) !== undefined;
export const scaleName = (id: string) => scaleNameById(id) ?? id;

/** The twelve roots (0 = C) named as the scale spells them. */
export function rootNames(pattern: string): string[] {
  const p = patternById(pattern) ?? ionian();
  return Array.from({ length: 12 }, (_, pc) => spelledRoot(pc, p));
}

export function initialForm(): FormState {
  return {
    mode: "new",
    type: "tab",
    name: "",
    nameTyped: false,
    targetBpm: 120,
    targetSet: false,
    instructions: "",
    folderId: null,
    newFolder: null,
    file: null,
    refusal: null,
    track: 0,
    along: [],
    wholeTab: true,
    from: 1,
    to: 1,
    chords: [],
    tuning: "standardE",
    strings: [...STANDARD_STRINGS],
    root: 4,
    pattern: "ionian",
    round: 60,
    original: null,
    editing: null,
  };
}

const range = (s: FormState) => (s.wholeTab ? null : { first: s.from, last: s.to });

/** The bars a tab exercise plays once repeats are followed; 4 when unknown. */
export function barCount(s: FormState): number {
  if (s.type !== "tab" || !s.file) return 4;
  return Math.max(1, playedBars(s.file.repeats, range(s)).length);
}

function derivedName(s: FormState): string {
  switch (s.type) {
    case "tab":
      if (!s.file) return "";
      if (s.wholeTab) return s.file.title;
      return s.from === s.to ? `${s.file.title} Bar ${s.from}` : `${s.file.title} Bars ${s.from}–${s.to}`;
    case "chordChange": {
      const names = s.chords.map((id) => chordById(id)?.name).filter((n): n is string => n !== undefined);
      return names.length === 0 ? "" : `Chords ${names.join(" ")}`;
    }
    case "scale":
      return `${rootNames(s.pattern)[s.root]} ${scaleName(s.pattern)}`;
    case "custom":
      return "";
  }
}

function derivedTarget(s: FormState): number {
  switch (s.type) {
    case "tab": {
      if (!s.file) return 120;
      const tempo = s.file.tempos[(s.wholeTab ? 1 : s.from) - 1];
      return typeof tempo === "number" && Number.isFinite(tempo) ? clampTempo(tempo) : 120;
    }
    case "chordChange":
      return 80;
    default:
      return 120;
  }
}

function derive(s: FormState): FormState {
  if (s.mode === "edit") return s;
  const name = s.nameTyped ? s.name : derivedName(s);
  const targetBpm = s.targetSet ? s.targetBpm : derivedTarget(s);
  return name === s.name && targetBpm === s.targetBpm ? s : { ...s, name, targetBpm };
}

function withFile(s: FormState, file: TabFile): FormState {
  const track = file.tracks[0]?.index ?? 0;
  return {
    ...s,
    file,
    refusal: null,
    track,
    along: file.tracks.filter((t) => t.drums && t.index !== track).map((t) => t.index),
    wholeTab: true,
    from: 1,
    to: Math.max(1, file.barCount),
  };
}

/** The form a request opens. */
export function formFor(request: EditorRequest): FormState {
  const s = { ...initialForm(), mode: request.mode };
  switch (request.mode) {
    case "new":
      return derive({ ...s, type: request.type ?? "tab" });
    case "file":
      return derive(withFile(s, request.file));
    case "loop":
      return derive({
        ...withFile(s, request.file),
        track: request.track,
        along: request.along.filter((t) => t !== request.track).sort((a, b) => a - b),
        wholeTab: false,
        from: request.bars.first,
        to: request.bars.last,
      });
    case "progression":
      return derive({
        ...s,
        type: "chordChange",
        chords: request.chords.slice(0, MAX_CHORDS),
        name: request.name ?? "",
        nameTyped: request.name !== null && request.name.trim() !== "",
        targetBpm: clampTempo(request.targetBpm),
        targetSet: true,
        instructions: request.instructions,
      });
    case "scale":
      return derive({
        ...s,
        type: "scale",
        root: request.root,
        pattern: request.pattern,
        tuning: request.tuning,
        strings: request.strings,
        targetBpm: 120,
        targetSet: true,
        instructions: request.instructions,
      });
    case "edit": {
      const e = request.exercise;
      const c = e.content as Record<string, unknown>;
      let form: FormState = {
        ...s,
        type: e.content.type,
        name: e.name,
        nameTyped: true,
        targetBpm: e.targetBpm,
        targetSet: true,
        instructions: e.instructions,
        folderId: e.folderId,
        original: e.content,
        editing: e,
        round: typeof e.practice.round === "number" ? e.practice.round : 60,
        refusal: request.refusal ?? null,
      };
      if (c.type === "tab") {
        if (request.file) form = { ...form, file: request.file };
        form.track = typeof c.track === "number" ? c.track : 0;
        form.along = Array.isArray(c.along) ? (c.along as number[]) : [];
        const bars = c.bars as { first: number; last: number } | null;
        form.wholeTab = bars === null || bars === undefined;
        if (bars) {
          form.from = bars.first;
          form.to = bars.last;
        }
      } else if (c.type === "chordChange") form.chords = [...(c.chords as string[])];
      else if (c.type === "scale") {
        form.tuning = c.tuning as string;
        if (Array.isArray(c.strings)) form.strings = c.strings as number[];
        form.root = c.root as number;
        form.pattern = c.pattern as string;
      }
      return form;
    }
  }
}

export function formReducer(s: FormState, action: FormAction): FormState {
  switch (action.type) {
    case "setType":
      return derive({ ...s, type: action.kind });
    case "setName":
      if (s.mode === "edit") return { ...s, name: action.name };
      if (action.name.trim() === "") return derive({ ...s, nameTyped: false });
      return { ...s, name: action.name, nameTyped: true };
    case "setTarget":
      return Number.isFinite(action.bpm) ? { ...s, targetBpm: clampTempo(action.bpm), targetSet: true } : s;
    case "setInstructions":
      return { ...s, instructions: action.text.slice(0, INSTRUCTIONS_LIMIT) };
    case "setFolder":
      return { ...s, folderId: action.id, newFolder: null };
    case "newFolder":
      return { ...s, newFolder: action.name === null ? null : action.name.slice(0, FOLDER_LIMIT), folderId: null };
    case "chooseFile":
      return derive(withFile(s, action.file));
    case "refuseFile":
      return derive({ ...s, file: null, refusal: action.refusal });
    case "setTrack":
      return { ...s, track: action.track, along: s.along.filter((t) => t !== action.track) };
    case "setAlong": {
      if (action.track === s.track) return s;
      const rest = s.along.filter((t) => t !== action.track);
      return { ...s, along: action.on ? [...rest, action.track].sort((a, b) => a - b) : rest };
    }
    case "setRange": {
      const count = Math.max(1, s.file?.barCount ?? 1);
      const from = clamp(Math.round(action.from ?? s.from), 1, count);
      const to = clamp(Math.round(action.to ?? s.to), from, count);
      return derive({ ...s, wholeTab: action.wholeTab, from, to });
    }
    case "addChord":
      return s.chords.length >= MAX_CHORDS ? s : derive({ ...s, chords: [...s.chords, action.chord] });
    case "replaceChord":
      if (action.index < 0 || action.index >= s.chords.length) return s;
      return derive({ ...s, chords: s.chords.map((c, i) => (i === action.index ? action.chord : c)) });
    case "removeChord":
      return derive({ ...s, chords: s.chords.filter((_, i) => i !== action.index) });
    case "moveChord":
      return derive({ ...s, chords: moveItem(s.chords, action.from, action.to) });
    case "setTuning": {
      const oldLowest = s.strings[0];
      const root = oldLowest !== undefined && action.strings.length > 0 && oldLowest % 12 === s.root ? action.strings[0] % 12 : s.root;
      return derive({ ...s, tuning: action.tuning, strings: action.strings, root });
    }
    case "setRoot":
      return derive({ ...s, root: action.root });
    case "setPattern":
      return derive({ ...s, pattern: action.pattern });
    case "setRound":
      return Number.isFinite(action.seconds) ? { ...s, round: roundSeconds(action.seconds) } : s;
  }
}

export function canSave(s: FormState): boolean {
  if (s.name.trim() === "") return false;
  if (s.newFolder !== null && s.newFolder.trim() === "") return false;
  if (s.type === "tab" && s.mode !== "edit" && !s.file) return false;
  if (s.type === "chordChange" && (s.chords.length < 1 || s.chords.length > MAX_CHORDS)) return false;
  if (s.type === "scale" && !knownPattern(s.pattern)) return false;
  return true;
}

export function contentOf(s: FormState): ExerciseRecord["content"] {
  switch (s.type) {
    case "tab": {
      if (s.mode === "edit" && !s.file && s.original?.type === "tab") return s.original;
      return {
        type: "tab",
        track: s.track,
        bars: s.wholeTab ? null : { first: s.from, last: s.to },
        ...(s.along.length > 0 ? { along: s.along } : {}),
      };
    }
    case "chordChange":
      return { type: "chordChange", chords: s.chords };
    case "scale":
      return { type: "scale", tuning: s.tuning, strings: s.strings, root: s.root, pattern: s.pattern };
    case "custom":
      return { type: "custom" };
  }
}

/** Default practice settings for a target tempo and a bar count. */
export function defaultPractice(target: number, bars: number, round = 60) {
  return {
    countIn: true,
    accents: [true, false, false, false],
    subdivision: "none",
    ramp: { on: false, start: Math.min(80, target), target, increase: 4, every: clamp(bars, 1, 32) },
    round,
    metronome: { sound: "click", volume: 100 },
    trackSounds: [],
    trackVolumes: [],
  };
}

export interface SaveDeps {
  run(operation: string, args: Record<string, unknown>): Promise<unknown>;
  /** A new round goes onto the latest practice settings, through the page's saver. */
  setRound(id: string, practice: Record<string, unknown>, round: number): void;
  /** The player's own tunings, to match a tab's tuning against. */
  own: readonly Tuning[];
}

/**
 * A scale on a tuning taken from a tab is kept on a library tuning: the named
 * one with those strings, else an own tuning made from it.
 */
async function libraryTuning(form: FormState, deps: SaveDeps): Promise<FormState> {
  if (form.type !== "scale" || !form.tuning.startsWith(TAB_PREFIX)) return form;
  const matched = tabTuning(form.strings, 0, deps.own)?.tuning ?? resolveStoredTuning(form.tuning, form.strings, deps.own).tuning;
  if (!matched.id.startsWith(TAB_PREFIX)) return { ...form, tuning: matched.id, strings: [...matched.strings] };
  const fields = { name: cutName(matched.name), instrument: matched.instrument, strings: [...matched.strings], short: matched.short ?? null, flats: matched.flats ?? false };
  const created = (await deps.run("createTuning", { fields })) as LibraryTuning;
  return { ...form, tuning: created.id, strings: [...created.strings] };
}

export type SaveOutcome = { ok: true; created: ExerciseRecord | null; form: FormState } | { ok: false; error: string; form: FormState };

const messageOf = (error: unknown) => {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
};

/**
 * Saves the form. A new folder (and an own tuning for a tab's tuning) is
 * created first and the form then points at it, so a retry after a later
 * failure does not make a second one.
 */
export async function saveForm(s: FormState, deps: SaveDeps): Promise<SaveOutcome> {
  let form = s;
  try {
    if (form.newFolder !== null) {
      const folder = (await deps.run("createFolder", { collection: "exercises", name: form.newFolder.trim() })) as { id: string };
      form = { ...form, folderId: folder.id, newFolder: null };
    }
    form = await libraryTuning(form, deps);
    const content = contentOf(form);
    const fields = {
      name: form.name.trim(),
      instructions: form.instructions.trim(),
      targetBpm: form.targetBpm,
      content,
      folderId: form.folderId,
    };
    if (form.editing) {
      await deps.run("updateExercise", { id: form.editing.id, fields });
      const oldRound = form.editing.practice.round;
      if (form.type === "chordChange" && oldRound !== form.round) deps.setRound(form.editing.id, form.editing.practice, form.round);
      return { ok: true, created: null, form };
    }
    const source = form.type === "tab" && form.file?.source ? form.file.source : null;
    const created = (await deps.run("createExercise", {
      fields: { ...fields, practice: defaultPractice(form.targetBpm, barCount(form), form.round) },
      source,
    })) as ExerciseRecord;
    return { ok: true, created, form };
  } catch (error) {
    return { ok: false, error: `Not saved: ${messageOf(error)}`, form };
  }
}
