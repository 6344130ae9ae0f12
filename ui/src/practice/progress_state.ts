// My Progress's view for the run of the application: the period and the held
// pick. Today's practice-time button opens the week without a pick.
import { createStore } from "../shell/store";
import type { HeldPick, Period } from "./progress_view";

export const progressPeriod = createStore<Period>("week");
export const progressHeld = createStore<HeldPick | null>(null);

export function showWeek(): void {
  progressPeriod.set("week");
  progressHeld.set(null);
}
