// The tuning of the Chords and Scales screens as components read it: the
// reference tuning resolved against the own tunings, and it under the capo.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { library } from "../shell/library";
import { useStore } from "../shell/store";
import type { Tuning } from "./tuning";
import { referenceChoice, resolveChoice, soundingTuning } from "./tuning_choice";
import { type LibraryTuning, SHIPPED_TUNINGS, allowedOnScreens } from "./tunings";

export const ownTuningsQuery = {
  queryKey: ["library", "tunings"],
  queryFn: () => library.run("tunings") as Promise<LibraryTuning[]>,
};

export function ownTunings(answer: unknown): Tuning[] {
  if (!Array.isArray(answer)) return [];
  return (answer as LibraryTuning[]).map((t) => ({ ...t, others: [], common: false }));
}

export interface ScreenTuning {
  tuning: Tuning;
  capo: number;
  sounding: Tuning;
  own: Tuning[];
}

export function useScreenTuning(): ScreenTuning {
  const choice = useStore(referenceChoice);
  const { data } = useQuery(ownTuningsQuery);
  const own = useMemo(() => ownTunings(data), [data]);
  const tuning = useMemo(() => resolveChoice(choice.id, own), [choice.id, own]);
  const sounding = useMemo(() => soundingTuning(tuning, choice.capo), [tuning, choice.capo]);
  return { tuning, capo: choice.capo, sounding, own };
}

/** The screens' short menu: the common six-string guitar tunings offered there, the one in use first when not among them. */
export function shortMenu(current: Tuning): Tuning[] {
  const list = SHIPPED_TUNINGS.filter((t) => t.common && t.instrument === "guitar" && t.strings.length === 6 && allowedOnScreens(t));
  return list.some((t) => t.id === current.id) ? list : [current, ...list];
}
