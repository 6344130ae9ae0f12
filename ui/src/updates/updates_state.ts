// The interface's side of updates and release notes: the cached update state
// and notes, what the player dismissed or asked for, and the commands.
import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { invoke as coreInvoke } from "../bridge";
import { errorText } from "../shell/error_text";
import { log as coreLog } from "../shell/log";
import { queryClient } from "../shell/query";
import { menuActions } from "../shell/start";
import { createStore } from "../shell/store";
import { IDLE, readUpdateState, type NotesView, type UpdateState } from "./update_rules";

interface Deps {
  invoke: typeof coreInvoke;
  log: typeof coreLog;
}

const coreDeps: Deps = { invoke: coreInvoke, log: coreLog };

export interface Notes {
  version: string;
  notes: string[];
}

export const UPDATE_KEY = ["update", "state"] as const;
export const OWED_KEY = ["whats-new", "owed"] as const;

export const updateStateQuery = ({ invoke, log }: Deps) =>
  queryOptions({
    queryKey: UPDATE_KEY,
    queryFn: async (): Promise<UpdateState> => {
      try {
        return readUpdateState(await invoke("update_state")) ?? IDLE;
      } catch (error) {
        log.error("update state", error);
        throw error;
      }
    },
  });

export const runningVersionQuery = ({ invoke, log }: Deps) =>
  queryOptions({
    queryKey: ["update", "running"],
    queryFn: async (): Promise<string> => {
      try {
        return String(await invoke("plugin:app|version"));
      } catch (error) {
        log.error("app version", error);
        throw error;
      }
    },
  });

export const owedNotesQuery = ({ invoke }: Pick<Deps, "invoke">) =>
  queryOptions({
    queryKey: OWED_KEY,
    queryFn: async () => readNotesAnswer(await invoke("whats_new")),
    retry: 3,
    refetchOnReconnect: true,
  });

export const runningNotesQuery = ({ invoke }: Pick<Deps, "invoke">) =>
  queryOptions({
    queryKey: ["whats-new", "running"],
    queryFn: async () => readNotesAnswer(await invoke("whats_new_running")),
  });

/** The pending crash as the report sheet reads it: only whether it is known matters here. */
export const crashPendingQuery = ({ invoke }: Pick<Deps, "invoke">) =>
  queryOptions({
    queryKey: ["crash"],
    queryFn: async () => (await invoke<unknown>("crash_pending")) ?? null,
  });

export function readNotesAnswer(value: unknown): Notes | null {
  if (typeof value !== "object" || value === null) return null;
  const { version, notes } = value as { version?: unknown; notes?: unknown };
  if (typeof version !== "string" || !Array.isArray(notes)) return null;
  return { version, notes: notes.filter((n): n is string => typeof n === "string") };
}

/** The version the player chose "Not Now" for, this run only. */
export const dismissedRestart = createStore<string | null>(null);
export const notesView = createStore<NotesView>("none");
export const helpAsked = createStore(false);
export const checkOpen = createStore(false);
/**
 * What the consent and report dialogs show, set by them: the release notes
 * wait while any of these is up.
 */
export const reportOverlays = createStore({ crashNoticeShown: false, sheetOpen: false });

/**
 * Starts a check; its answer replaces the cached state only when no
 * "update-state" event came in the meantime.
 */
export async function checkForUpdates(client: QueryClient, { invoke, log }: Deps): Promise<void> {
  const replaced = client.getQueryState(UPDATE_KEY)?.dataUpdateCount ?? 0;
  try {
    const answer = readUpdateState(await invoke("check_for_updates"));
    if (answer && (client.getQueryState(UPDATE_KEY)?.dataUpdateCount ?? 0) === replaced) client.setQueryData(UPDATE_KEY, answer);
  } catch (error) {
    log.error("check for updates", error);
  }
}

export function restartToUpdate({ invoke, log }: Deps = coreDeps): void {
  invoke("restart_to_update").catch((error) => log.error("restart to update", error));
}

/** Ends the notes view; the owed notes are marked seen first, so the view ends at once. */
export function closeNotes(client: QueryClient, { invoke, log }: Deps = coreDeps): void {
  const view = notesView.get();
  notesView.set("none");
  if (view !== "owed") return;
  client.setQueryData(OWED_KEY, null);
  invoke("whats_new_seen").catch((error) => log.warn("whats new", `the version seen was not kept: ${errorText(error)}`));
}

menuActions.set("menu-check-for-updates", () => {
  checkOpen.set(true);
  void checkForUpdates(queryClient, coreDeps);
});
menuActions.set("menu-whats-new", () => helpAsked.set(true));
