// Entry points that open the exercise editor from other screens.
import type { model } from "@coderline/alphatab";
import { openEditor } from "./editor_requests";
import { tabFileOf } from "./tab_file";

/** The tab player's loop, "Create Exercise": the shown track and the loop's bars, drum tracks along. */
export function createExerciseFromLoop(tab: { id: string; title: string }, score: model.Score, track: number, bars: { first: number; last: number }): void {
  const file = { ...tabFileOf(score, { tab: tab.id }, tab.title), title: tab.title };
  const along = file.tracks.filter((t) => t.drums && t.index !== track).map((t) => t.index);
  openEditor({ mode: "loop", file, track, bars, along });
}
