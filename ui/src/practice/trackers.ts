// The practice-time trackers of the tab player and the metronome screen.
import { invoke } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { createPracticeTracker, type Played } from "./practice_time";

function trackerFor(what: string) {
  return createPracticeTracker({
    logPractice: (played: Played, startedAt: number, seconds: number) => library.run("logPractice", { played, startedAt, seconds }),
    played: (description, seconds) => {
      invoke("usage_event", { name: "played", props: { what, ...description, seconds } }).catch(() => {});
    },
    wallNow: () => Date.now(),
    log,
  });
}

export const tabTracker = trackerFor("tab");
export const metronomeTracker = trackerFor("metronome");
