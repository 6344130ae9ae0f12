// The interface's one library operations object.
import { invoke } from "../bridge";
import { createLibrary } from "./library_changes";
import { queryClient } from "./query";

export const library = createLibrary(queryClient, invoke);
