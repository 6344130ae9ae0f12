// The interface's one tab player, on the core's bridge and the library.
import { listen } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { queryClient } from "../shell/query";
import { clockOffset, engine } from "./engine";
import { pageClock } from "./follow";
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
});
