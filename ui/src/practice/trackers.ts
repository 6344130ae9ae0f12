// The practice-time trackers of the tab player and the metronome screen.
// When the page goes away (reload, window closed) running stretches end and
// their logs go out on requests that outlive the page.
import { invoke, invokeKeepalive } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { createPracticeTracker, type Played, type PracticeTracker } from "./practice_time";

let closing = false;

function trackerFor(what: string) {
  return createPracticeTracker({
    logPractice: (played: Played, startedAt: number, seconds: number) =>
      closing
        ? invokeKeepalive("library_log_practice", { played, startedAt, seconds })
        : library.run("logPractice", { played, startedAt, seconds }),
    played: (description, seconds) => {
      invoke("usage_event", { name: "played", props: { what, ...description, seconds } }).catch(() => {});
    },
    wallNow: () => Date.now(),
    log,
  });
}

export const tabTracker = trackerFor("tab");
export const metronomeTracker = trackerFor("metronome");
export const chordsTracker = trackerFor("chords");

const trackers: PracticeTracker[] = [tabTracker, metronomeTracker, chordsTracker];

/** Ends every running stretch now; `at` is each tracker's own clock. */
export function endAllStretches(at: number): void {
  for (const tracker of trackers) tracker.report(null, at);
}

globalThis.addEventListener?.("pagehide", () => {
  closing = true;
  endAllStretches(performance.timeOrigin + performance.now());
  closing = false;
});
