// The three collections of the library columns: their queries, their items
// in the column's shape, and their changes with the failure rule.
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import type { LibraryOperation } from "../shell/library_changes";
import { queryClient } from "../shell/query";
import { createStore, useStore, type Store } from "../shell/store";
import { failureText, type ColumnItem, type Failure, type Folder } from "./column_model";
import { libraryEmpty, type CollectionName } from "./column_views";
import type { ExerciseKind } from "./exercise_kinds";

export interface TabRecord extends ColumnItem {
  title: string;
  artist: string;
}

export interface ExerciseRecord extends ColumnItem {
  instructions: string;
  targetBpm: number;
  currentBpm: number;
  content: { type: ExerciseKind; [key: string]: unknown };
  practice: Record<string, unknown>;
  fileName: string | null;
  bestGoodBpm: number | null;
  routineCount: number;
}

export interface RoutineRecord extends ColumnItem {
  lastRunAt: number | null;
  steps: { id: string; exerciseId: string; minutes: number }[];
}

interface Listing<T> {
  items: T[];
  folders: Folder[] | null;
}

type Raw = Record<string, unknown>;

const READS: Record<CollectionName, () => Promise<Listing<ColumnItem>>> = {
  async tabs() {
    const answer = (await library.run("tabs")) as { tabs: Raw[]; folders: Folder[] };
    return {
      items: answer.tabs.map((tab) => ({ ...tab, name: tab.title as string, folderId: (tab.folderId as string | null) ?? null }) as unknown as TabRecord),
      folders: answer.folders,
    };
  },
  async exercises() {
    const answer = (await library.run("exercises")) as { exercises: Raw[]; folders: Folder[] };
    return { items: answer.exercises as unknown as ExerciseRecord[], folders: answer.folders };
  },
  async routines() {
    const answer = (await library.run("routines")) as Raw[];
    return {
      items: answer.map((r) => ({ ...r, folderId: null, lastPlayedAt: (r.lastRunAt as number | null) ?? null }) as unknown as RoutineRecord),
      folders: null,
    };
  },
};

// The column's own key: the screens of the player keep theirs under ["library", "tabs"].
export const collectionKey = (name: CollectionName) => ["library", name, "column"] as const;

export const failures: Record<CollectionName, Store<Failure[]>> = {
  tabs: createStore<Failure[]>([]),
  exercises: createStore<Failure[]>([]),
  routines: createStore<Failure[]>([]),
};

export const refresh = (name: CollectionName) => queryClient.invalidateQueries({ queryKey: ["library", name] });

const messageOf = (error: unknown) => {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : errorText(error);
};

/** A change of a collection: refreshed when it settles; a failure refreshes first, then takes its time. */
/** A change of a collection; its failure is told above the list unless `toldElsewhere` takes it. */
export async function change(
  name: CollectionName,
  operation: LibraryOperation,
  args: Record<string, unknown>,
  toldElsewhere: (error: unknown) => boolean = () => false,
): Promise<unknown> {
  try {
    const answer = await library.run(operation, args);
    await refresh(name);
    return answer;
  } catch (error) {
    await refresh(name).catch(() => {});
    if (!toldElsewhere(error)) failures[name].set((old) => [...old.slice(-19), { text: messageOf(error), at: Date.now() }]);
    throw error;
  }
}

export function useCollection<T extends ColumnItem>(name: CollectionName) {
  const query = useQuery({ queryKey: collectionKey(name), queryFn: READS[name] });
  const failed = useStore(failures[name]);
  const data = query.data as Listing<T> | undefined;
  useEffect(() => {
    if (data) libraryEmpty[name].set(data.items.length === 0);
  }, [data, name]);
  const loadError = query.error ? messageOf(query.error) : null;
  return {
    items: data?.items ?? null,
    folders: data?.folders ?? null,
    failure: failureText(failed, query.dataUpdatedAt, loadError),
  };
}
