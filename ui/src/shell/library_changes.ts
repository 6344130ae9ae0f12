// The library operations of the interface. Reads answer as the core does;
// every change goes through one rule: a failure invalidates the collection's
// lists and raises a LibraryMutationError; imports run one after another.
import { MutationObserver, type MutationObserverOptions, type MutationState, type QueryClient } from "@tanstack/react-query";
import { errorText } from "./error_text";

export class LibraryMutationError extends Error {
  readonly reason: unknown;
  readonly at: number;
  constructor(reason: unknown, at: number) {
    const message = (reason as { message?: unknown } | null)?.message;
    super(typeof message === "string" ? message : errorText(reason));
    this.name = "LibraryMutationError";
    this.reason = reason;
    this.at = at;
  }
}

export class MissingFileError extends Error {
  readonly missing: boolean;
  constructor(message: string, missing: boolean) {
    super(message);
    this.name = "MissingFileError";
    this.missing = missing;
  }
}

export function toMissingFileError(refusal: unknown): MissingFileError {
  if (typeof refusal === "object" && refusal !== null && !Array.isArray(refusal)) {
    const r = refusal as { missing?: unknown; message?: unknown };
    const message = typeof r.message === "string" ? r.message : errorText(refusal);
    return new MissingFileError(message, r.missing === true);
  }
  return new MissingFileError(errorText(refusal), false);
}

export type Invoke = <T = unknown>(command: string, args?: unknown) => Promise<T>;

type Collection =
  | "presets"
  | "tabs"
  | "exercises"
  | "progress"
  | "clocked"
  | "routines"
  | "progressions"
  | "tunings"
  | "folders"
  | "opened"
  | "marketplace-packs";

interface Row {
  command: string;
  keys: readonly string[];
  /** Changes name their collection and action; reads have none. */
  change?: [Collection, string];
  /** A read of a tab's or exercise's file, whose refusal is a MissingFileError. */
  file?: boolean;
  import?: boolean;
  /** Keys sent as null when not given. */
  nullable?: readonly string[];
  /**
   * A change that shown lists must follow at once: a practice log written as a
   * page is left lands after the next screen has read the practice time.
   */
  refreshes?: boolean;
}

const read = (command: string, ...keys: string[]): Row => ({ command, keys });
const change = (collection: Collection, action: string, command: string, ...keys: string[]): Row => ({
  command,
  keys,
  change: [collection, action],
});

export const LIBRARY_OPERATIONS = {
  presets: read("library_presets"),
  savePreset: change("presets", "save", "library_save_preset", "name", "settings"),
  updatePreset: change("presets", "update", "library_update_preset", "id", "settings"),
  renamePreset: change("presets", "rename", "library_rename_preset", "id", "name"),
  setPresetFavorite: change("presets", "favorite", "library_set_preset_favorite", "id", "favorite"),
  movePreset: change("presets", "move", "library_move_preset", "id", "folderId"),
  deletePreset: change("presets", "delete", "library_delete_preset", "id"),
  markPresetPlayed: change("presets", "played", "library_mark_preset_played", "id"),
  tabs: read("library_tabs"),
  readFile: read("library_read_file", "path"),
  pathKinds: read("library_path_kinds", "paths"),
  folderFiles: read("library_folder_files", "path", "extensions", "limit"),
  readTab: { ...read("library_read_tab", "id"), file: true },
  importTab: { ...change("tabs", "import", "library_import_tab", "path", "title", "artist", "folderId"), import: true },
  editTab: change("tabs", "edit", "library_edit_tab", "id", "title", "artist"),
  setTabFavorite: change("tabs", "favorite", "library_set_tab_favorite", "id", "favorite"),
  moveTab: change("tabs", "move", "library_move_tab", "id", "folderId"),
  deleteTab: change("tabs", "delete", "library_delete_tab", "id"),
  markTabPlayed: change("tabs", "played", "library_mark_tab_played", "id"),
  setTabShownTrack: change("tabs", "shown-track", "library_set_tab_shown_track", "id", "track"),
  setTabPractice: change("tabs", "practice", "library_set_tab_practice", "id", "practice"),
  setTabNotes: change("tabs", "notes", "library_set_tab_notes", "id", "notes"),
  setTabTrackSound: change("tabs", "track-sound", "library_set_tab_track_sound", "id", "sound"),
  setTabRetuning: change("tabs", "retuning", "library_set_tab_retuning", "id", "retuning"),
  exercises: read("library_exercises"),
  readExercise: { ...read("library_read_exercise", "id"), file: true },
  createExercise: { ...change("exercises", "create", "library_create_exercise", "fields", "source"), import: true },
  updateExercise: change("exercises", "update", "library_update_exercise", "id", "fields"),
  setExerciseTarget: change("exercises", "target", "library_set_exercise_target", "id", "targetBpm"),
  setExerciseCurrentBpm: change("exercises", "current-bpm", "library_set_exercise_current_bpm", "id", "bpm"),
  setExercisePractice: change("exercises", "practice", "library_set_exercise_practice", "id", "practice"),
  setExerciseRetuning: change("exercises", "retuning", "library_set_exercise_retuning", "id", "retuning"),
  markExercisePlayed: change("exercises", "played", "library_mark_exercise_played", "id"),
  duplicateExercise: { ...change("exercises", "duplicate", "library_duplicate_exercise", "id"), file: true },
  setExerciseFavorite: change("exercises", "favorite", "library_set_exercise_favorite", "id", "favorite"),
  moveExercise: change("exercises", "move", "library_move_exercise", "id", "folderId"),
  deleteExercise: change("exercises", "delete", "library_delete_exercise", "id"),
  exerciseProgress: read("library_exercise_progress", "id"),
  progressEntries: read("library_progress_entries"),
  addProgressEntry: change("progress", "add", "library_add_progress_entry", "id", "bpm", "rating", "seconds"),
  clearProgress: change("progress", "clear", "library_clear_progress", "id"),
  logPractice: { ...change("clocked", "log", "library_log_practice", "played", "startedAt", "seconds"), refreshes: true },
  practiceLogs: read("library_practice_logs", "from"),
  routines: read("library_routines"),
  createRoutine: change("routines", "create", "library_create_routine", "name", "steps"),
  updateRoutine: change("routines", "update", "library_update_routine", "id", "name", "steps"),
  setRoutineStepMinutes: change("routines", "step-minutes", "library_set_routine_step_minutes", "stepId", "minutes"),
  duplicateRoutine: change("routines", "duplicate", "library_duplicate_routine", "id"),
  setRoutineFavorite: change("routines", "favorite", "library_set_routine_favorite", "id", "favorite"),
  markRoutineRun: change("routines", "run", "library_mark_routine_run", "id"),
  deleteRoutine: change("routines", "delete", "library_delete_routine", "id"),
  progressions: read("library_progressions"),
  createProgression: change("progressions", "create", "library_create_progression", "name", "chords", "bars"),
  updateProgression: change("progressions", "update", "library_update_progression", "id", "name", "chords", "bars"),
  renameProgression: change("progressions", "rename", "library_rename_progression", "id", "name"),
  deleteProgression: change("progressions", "delete", "library_delete_progression", "id"),
  tunings: read("library_tunings"),
  createTuning: change("tunings", "create", "library_create_tuning", "fields"),
  updateTuning: change("tunings", "update", "library_update_tuning", "id", "fields"),
  deleteTuning: change("tunings", "delete", "library_delete_tuning", "id"),
  createFolder: change("folders", "create", "library_create_folder", "collection", "name"),
  renameFolder: change("folders", "rename", "library_rename_folder", "id", "name"),
  deleteFolder: { ...change("folders", "delete", "library_delete_folder", "id", "items"), nullable: ["items"] },
  takeOpenedFiles: read("library_take_opened_files"),
  addPack: { ...change("marketplace-packs", "add", "marketplace_add", "id", "practices"), import: true },
  packsInLibrary: read("marketplace_packs_in_library"),
} satisfies Record<string, Row>;

export type LibraryOperation = keyof typeof LIBRARY_OPERATIONS;

/** The scope that makes every import wait for the one before. */
export const IMPORT_SCOPE = { id: "library-import" };

export interface ChangeOptions {
  /** The screen needs fresh lists at once: refetch the collection's lists, used or not. */
  fresh?: boolean;
}

function argumentsOf(row: Row, given: Record<string, unknown>): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  for (const key of row.keys) {
    if (key in given) args[key] = given[key];
    else if (row.nullable?.includes(key)) args[key] = null;
  }
  return args;
}

/** The mutation options of a change: key, function and the failure rule. */
export function changeOptions(client: QueryClient, invoke: Invoke, row: Row, options: ChangeOptions = {}) {
  const [collection, action] = row.change!;
  return {
    mutationKey: ["library", collection, action],
    scope: row.import ? IMPORT_SCOPE : undefined,
    mutationFn: async (given: Record<string, unknown>) => {
      try {
        return await invoke(row.command, argumentsOf(row, given));
      } catch (reason) {
        if (row.file) {
          const error = toMissingFileError(reason);
          // A missing exercise file is not a failed change of the library.
          if (error.missing) throw error;
        }
        void client.invalidateQueries({ queryKey: ["library", collection] });
        throw new LibraryMutationError(reason, Date.now());
      }
    },
    onSuccess: async () => {
      if (options.fresh) await client.invalidateQueries({ queryKey: ["library", collection], refetchType: "all" });
      else if (row.refreshes) void client.invalidateQueries({ queryKey: ["library", collection] });
    },
  };
}

/** Runs a cached change outside any screen and forgets its state when it settles. */
export async function runMutation<R, V>(client: QueryClient, options: MutationObserverOptions<R, unknown, V>, variables: V): Promise<R> {
  const observer = new MutationObserver(client, options);
  try {
    return await observer.mutate(variables);
  } finally {
    observer.reset();
  }
}

export function createLibrary(client: QueryClient, invoke: Invoke) {
  /** Runs a change outside any screen and forgets its state when it settles. */
  async function run(operation: LibraryOperation, given: Record<string, unknown> = {}, options?: ChangeOptions) {
    const row: Row = LIBRARY_OPERATIONS[operation];
    if (!row.change) {
      try {
        return await invoke(row.command, argumentsOf(row, given));
      } catch (reason) {
        throw row.file ? toMissingFileError(reason) : reason;
      }
    }
    return runMutation(client, changeOptions(client, invoke, row, options), given);
  }
  return { run };
}

/**
 * The error a collection's screen shows: its newest failed change while the
 * list was not fetched again after it, else the list's own error, else none.
 */
export function shownLibraryError(
  failures: readonly Pick<MutationState, "error">[],
  list: { error: unknown; dataUpdatedAt: number; errorUpdatedAt: number } | undefined,
): unknown {
  let newest: LibraryMutationError | undefined;
  for (const { error } of failures)
    if (error instanceof LibraryMutationError && (!newest || error.at >= newest.at)) newest = error;
  const fetchedAt = list ? Math.max(list.dataUpdatedAt, list.errorUpdatedAt) : 0;
  if (newest && newest.at >= fetchedAt) return newest;
  return list?.error ?? null;
}
