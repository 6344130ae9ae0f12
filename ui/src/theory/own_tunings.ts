// The player's own tunings from the library, handed to the reference tuning
// whenever they arrive.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import type { Tuning } from "./tuning";
import { referenceTuning } from "./tuning_choice";
import { fromLibrary, type LibraryTuning } from "./tunings";

export const tuningsQuery = {
  queryKey: ["library", "tunings"],
  queryFn: async () => (await library.run("tunings")) as LibraryTuning[],
};

/** The own tunings (also handed to the reference tuning) and the list's error. */
export function useOwnTunings(): { own: Tuning[]; error: string | null } {
  const query = useQuery(tuningsQuery);
  const own = useMemo(() => (query.data ?? []).map(fromLibrary), [query.data]);
  useEffect(() => {
    if (query.data) referenceTuning.ownTunings(own);
  }, [own, query.data]);
  return { own, error: query.error ? errorText(query.error) : null };
}

/** The reference tuning and capo, followed. */
export function useReferenceTuning() {
  return useSyncExternalStore(referenceTuning.subscribe, referenceTuning.get, referenceTuning.get);
}
