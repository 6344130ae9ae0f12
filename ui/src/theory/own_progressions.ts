// The player's own progressions from the library, as the screens that show or
// save them read the list.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { library } from "../shell/library";
import type { OwnProgression } from "./progressions";

export interface OwnList {
  list: OwnProgression[];
  error: unknown;
  known: boolean;
}

const progressionsQuery = {
  queryKey: ["library", "progressions"],
  queryFn: () => library.run("progressions") as Promise<OwnProgression[]>,
};

const NONE: OwnProgression[] = [];

export function useOwnProgressions(): OwnList {
  const { data, error, isSuccess } = useQuery(progressionsQuery);
  const list = Array.isArray(data) ? data : NONE;
  return useMemo(() => ({ list, error: error ?? null, known: isSuccess }), [list, error, isSuccess]);
}
