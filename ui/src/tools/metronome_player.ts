// The metronome's state at module level: its stored settings, the player and
// the dispatch that runs the reducer and its effects against the engine.
import { engine } from "../player/engine";
import { AnchorFollower, pageClock } from "../player/follow";
import { metronomeTracker, setTrackerClock } from "../practice/trackers";
import { setPlaying } from "../shell/playing";
import { createStore, createStoredStore } from "../shell/store";
import {
  commandSettings,
  INITIAL_PLAYER,
  isRunning,
  metronomeKey,
  playerStep,
  type MetronomeSettings,
  type PlayerAction,
  type PlayerState,
} from "./metronome_model";

export const metronomeSettings = createStoredStore(metronomeKey);
export const player = createStore<PlayerState>(INITIAL_PLAYER);
export const follower = new AnchorFollower();
player.subscribe(() => setPlaying("metronome", isRunning(player.get())));

/** Set by a start until an anchor that jumps and plays arrives. */
export const awaitingStart = { value: false };

type Untimed<A> = A extends { playedMs: number } ? Omit<A, "playedMs"> & { playedMs?: number } : A;

export function dispatch(action: Untimed<PlayerAction>): void {
  const timed = ("playedMs" in action || !needsTime(action.type)
    ? action
    : { ...action, playedMs: follower.exactAt(pageClock()) }) as PlayerAction;
  const { state, effect } = playerStep(player.get(), timed);
  player.set(state);
  trackHeard("playedMs" in timed ? timed.playedMs : undefined);
  if (effect === "start") {
    bankedAtStart = state.accumulatedMs;
    follower.reset();
    awaitingStart.value = true;
    engine.metronomeStart(commandSettings(metronomeSettings.get())).catch(() => {
      awaitingStart.value = false;
      dispatch({ type: "startFailed" });
    });
  } else if (effect === "stop") {
    engine.metronomeStop().catch(() => {});
  }
}

// Practice time runs on the heard time: what was banked at the last start plus
// the heard position, so it stands still until sound is heard.
let bankedAtStart = 0;
let heardAt = 0;
const heardTime = (playedMs: number) => bankedAtStart + Math.max(0, playedMs);
setTrackerClock(metronomeTracker, () => (isHeard() ? heardTime(follower.exactAt(pageClock())) : heardAt));

function isHeard(): boolean {
  return player.get().phase === "playing" && !awaitingStart.value;
}

/** Practice time: the metronome is heard while it plays and its first anchor has come. */
export function trackHeard(playedMs?: number): void {
  const heard = isHeard();
  if (heard) heardAt = heardTime(follower.exactAt(pageClock()));
  else if (playedMs !== undefined && metronomeTracker.tracking()) heardAt = heardTime(playedMs);
  const settings = metronomeSettings.get();
  metronomeTracker.report(heard ? { kind: "metronome", name: "Metronome" } : null, heardAt, () => ({
    bpm: settings.rampOn ? settings.ramp.start : settings.bpm,
    countIn: settings.countIn,
    ramp: settings.rampOn,
  }));
}

function needsTime(type: PlayerAction["type"]): boolean {
  return type === "main" || type === "reset" || type === "engineStopped" || type === "restart";
}

/** Stores a change of the settings; a running metronome follows it. */
export function changeSettings(change: (s: MetronomeSettings) => MetronomeSettings): void {
  const next = change(metronomeSettings.get());
  metronomeSettings.set(next);
  if (isRunning(player.get())) engine.metronomeUpdate(commandSettings(next)).catch(() => {});
}
