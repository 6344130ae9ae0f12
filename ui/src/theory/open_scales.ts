// The Scales screen's settings store, and showing the screen on a given key:
// what the tab player's "Open in Scales" uses.
import { navigate } from "../shell/shell_state";
import { createStoredStore } from "../shell/store";
import { patternById } from "./scales";
import { scalesScreenKey, withPattern } from "./scales_screen";
import { referenceTuning } from "./tuning_choice";

export const scalesSettings = createStoredStore(scalesScreenKey);

/** Sets the reference tuning and capo, the root and the pattern, then shows the Scales screen. */
export function openScalesOn(place: { tuning: string; capo: number; root: number; pattern: string }): void {
  referenceTuning.setTuning(place.tuning);
  referenceTuning.setCapo(place.capo);
  const pattern = patternById(place.pattern);
  scalesSettings.set((s) => ({ ...(pattern ? withPattern(s, pattern) : s), root: ((place.root % 12) + 12) % 12 }));
  navigate("scales");
}
