// The columns' views kept over a restart, and the item each collection has
// just created, imported or duplicated.
import { createStore, createStoredStore, type Store } from "../shell/store";
import { exercisePickerKey, libraryEmptyKey, railedKey, routinesColumnKey, tabsColumnKey, exercisesColumnKey, type ColumnView } from "../shell/stored_state";

export type CollectionName = "tabs" | "exercises" | "routines";

export const columnViews: Record<CollectionName | "picker", Store<ColumnView>> = {
  tabs: createStoredStore(tabsColumnKey),
  exercises: createStoredStore(exercisesColumnKey),
  routines: createStoredStore(routinesColumnKey),
  picker: createStoredStore(exercisePickerKey),
};

/** The right-hand columns of an open tab and of an open exercise: railed or not. */
export const tracksRailed = createStoredStore(railedKey("tracks"));
export const detailsRailed = createStoredStore(railedKey("details"));

export const freshIds: Record<CollectionName, Store<string | null>> = {
  tabs: createStore<string | null>(null),
  exercises: createStore<string | null>(null),
  routines: createStore<string | null>(null),
};

const NOUN: Record<CollectionName, string> = { tabs: "tab", exercises: "exercise", routines: "routine" };

/** Whether the collection was empty when last loaded; before any load, anything but "false" is empty. */
export const libraryEmpty: Record<CollectionName, Store<boolean>> = {
  tabs: createStoredStore(libraryEmptyKey(NOUN.tabs)),
  exercises: createStoredStore(libraryEmptyKey(NOUN.exercises)),
  routines: createStoredStore(libraryEmptyKey(NOUN.routines)),
};
