// The practice-time trackers of the tab player and the metronome screen.
// When the page goes away (reload, window closed) running stretches end and
// their logs go out on requests that outlive the page.
import { invokeKeepalive } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { played, type PlayedAbout } from "../usage";
import { createPracticeTracker, type Played, type PracticeTracker } from "./practice_time";

let closing = false;

function trackerFor(what: PlayedAbout["what"]) {
  return createPracticeTracker({
    logPractice: (played: Played, startedAt: number, seconds: number) =>
      closing
        ? invokeKeepalive("library_log_practice", { played, startedAt, seconds })
        : library.run("logPractice", { played, startedAt, seconds }),
    played: (description, seconds) => played({ ...(description as Partial<PlayedAbout>), what }, seconds),
    wallNow: () => Date.now(),
    log,
  });
}

export const tabTracker = trackerFor("tab");
export const metronomeTracker = trackerFor("metronome");
export const chordsTracker = trackerFor("chords");

const pageNow = () => performance.timeOrigin + performance.now();
// Each tracker's own clock: the page's, or one its player sets.
const clocks = new Map<PracticeTracker, () => number>([
  [tabTracker, pageNow],
  [metronomeTracker, pageNow],
  [chordsTracker, pageNow],
]);

/** The clock a tracker's stretches are told on, read when the page goes away. */
export function setTrackerClock(tracker: PracticeTracker, clock: () => number): void {
  clocks.set(tracker, clock);
}

/** Ends every running stretch now, each on its tracker's own clock. */
export function endAllStretches(): void {
  for (const [tracker, clock] of clocks) tracker.report(null, clock());
}

globalThis.addEventListener?.("pagehide", () => {
  closing = true;
  endAllStretches();
  closing = false;
});
