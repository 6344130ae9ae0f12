// The savers of an exercise's current tempo and practice settings.
import { library } from "../shell/library";
import { log } from "../shell/log";
import { refresh } from "./collections";
import { createSaver } from "./saver";

export const tempoSaver = createSaver<number>({
  send: (id, bpm) => library.run("setExerciseCurrentBpm", { id, bpm }),
  settled: () => void refresh("exercises"),
  log,
  source: "exercise practice",
});

export const practiceSaver = createSaver<Record<string, unknown>>({
  send: (id, practice) => library.run("setExercisePractice", { id, practice }),
  settled: () => void refresh("exercises"),
  log,
  source: "exercise practice",
});
