// The installed packs and the one reference sound that every screen that
// sounds shares. Apart from the tab player, so that screens without tabs load
// no score library.
import { invoke } from "../bridge";
import { log } from "../shell/log";
import { engine } from "./engine";
import { createReferenceSound } from "./reference_sound";
import { createInstalledPacks } from "./sounds";

export const installedPacks = createInstalledPacks(invoke, (error) => log.error("track sounds", error));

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
