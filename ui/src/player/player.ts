// The interface's one tab player, on the core's bridge and the library.
import { invoke, listen } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { queryClient } from "../shell/query";
import { engine } from "./engine";
import { createClockOffset, pageClock } from "./follow";
import { tabTracker } from "../practice/trackers";
import { createTabPlayer } from "./tab_player";

/** The core's clock against the page's, measured once for every follower. */
export const clockOffset = createClockOffset(invoke);

export const tabPlayer = createTabPlayer({
  engine,
  setPractice: (id, practice) => library.run("setTabPractice", { id, practice }),
  markPlayed: (id) => library.run("markTabPlayed", { id }),
  refreshTabs: () => void queryClient.invalidateQueries({ queryKey: ["library", "tabs"] }),
  log,
  listen,
  clock: clockOffset,
  now: pageClock,
  practiceHeard: (heard) => {
    const id = tabPlayer.loadedId();
    tabTracker.report(heard && id !== null ? { kind: "tab", id } : null, pageClock());
  },
});
