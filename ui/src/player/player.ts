// The interface's one tab player, on the core's bridge and the library.
import { invoke, listen } from "../bridge";
import { tabTracker } from "../practice/trackers";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { setPlaying } from "../shell/playing";
import { queryClient } from "../shell/query";
import { clockOffset, engine } from "./engine";
import { pageClock } from "./follow";
import { createReferenceSound } from "./reference_sound";
import { createInstalledPacks } from "./sounds";
import { shownTab, tabDescription } from "./tab_description";
import { createTabPlayer } from "./tab_player";

export const installedPacks = createInstalledPacks(invoke, (error) => log.error("track sounds", error));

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

function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The one sound of auditions and of the chord-progression player. */
export const referenceSound = createReferenceSound({
  invoke: (command, args) => invoke(command, args),
  audition: (notes, target) => engine.audition(notes, target),
  stopAudition: () => engine.stopAudition(),
  packs: installedPacks,
  storage: localStore(),
  log,
});

tabPlayer.state.subscribe(() => {
  const { status } = tabPlayer.state.get().transport;
  setPlaying("tabs", status === "playing" || status === "countingIn");
});
