// The interface's one tab player, on the core's bridge and the library.
import { invoke, listen } from "../bridge";
import { tabTracker } from "../practice/trackers";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { setPlaying } from "../shell/playing";
import { queryClient } from "../shell/query";
import { clockOffset, engine } from "./engine";
import { pageClock } from "./follow";
import { installedPacks } from "./shared_sound";
import { shownTab, tabDescription } from "./tab_description";
import { createTabPlayer } from "./tab_player";

export const tabPlayer = createTabPlayer({
  engine,
  setPractice: (id, practice) => library.run("setTabPractice", { id, practice }),
  markPlayed: (id) => library.run("markTabPlayed", { id }),
  refreshTabs: () => void queryClient.invalidateQueries({ queryKey: ["library", "tabs"] }),
  log,
  listen,
  clock: clockOffset,
  now: pageClock,
  packs: () => installedPacks.get(),
  invoke: (command, args) => invoke(command, args),
  setTrackSound: (id, sound) => library.run("setTabTrackSound", { id, sound }),
  practiceHeard: (heard) => {
    const id = tabPlayer.loadedId();
    tabTracker.report(heard && id !== null ? { kind: "tab", id } : null, pageClock(), () => ({ ...tabDescription(tabPlayer.state.get(), shownTab.get()) }));
  },
});

installedPacks.subscribe(() => void tabPlayer.packsChanged());

tabPlayer.state.subscribe(() => {
  const { status } = tabPlayer.state.get().transport;
  setPlaying("tabs", status === "playing" || status === "countingIn");
});
