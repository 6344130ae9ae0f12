// The exercise editor's queue: every entry point pushes a request and the
// dialog shows them one at a time.
import { createStore } from "../shell/store";
import type { EditorRequest } from "./exercise_form";

export interface Queued {
  id: number;
  request: EditorRequest;
}

let next = 0;

export const editorQueue = createStore<readonly Queued[]>([]);

export const openEditor = (request: EditorRequest) => editorQueue.set((queue) => [...queue, { id: (next += 1), request }]);

/** The request shown is done: the next one shows. */
export const closeEditor = () => editorQueue.set((queue) => queue.slice(1));

/** The routine editor: a new form, an id to edit, or closed. */
export const routineEditor = createStore<{ kind: "new" } | { kind: "edit"; id: string } | null>(null);
