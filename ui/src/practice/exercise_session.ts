// The open exercise's practice session: the practice state and what its
// steps do outside it (practice logs, the played mark, the metronome, the
// click gain and drone), and the per-frame tick that follows what is heard.
import { listen } from "../bridge";
import { clockOffset, engine } from "../player/engine";
import { AnchorFollower, followAnchors, pageClock, type Anchor } from "../player/follow";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { setPlaying } from "../shell/playing";
import { createStore } from "../shell/store";
import type { ExerciseRecord } from "./collections";
import { MIN_LOGGED_MS } from "./practice_time";
import { clickGain, endedStretch, INITIAL_PRACTICE, practiceStep, tempoInForce, timeLeftMs, unratedMs, type PracticeAction, type PracticeState } from "./practice_state";

export interface Shown {
  elapsedMs: number;
  countInBeat: number | null;
  heardBpm: number | null;
  /** The beat being heard while playing, else −1. */
  beat: number;
  roundEnded: boolean;
}

const NOTHING_SHOWN: Shown = { elapsedMs: 0, countInBeat: null, heardBpm: null, beat: -1, roundEnded: false };

type Practice = {
  countIn?: boolean;
  accents?: boolean[];
  subdivision?: string;
  ramp?: { on: boolean; start: number; target: number; increase: number; every: number };
  round?: number;
  metronome?: { sound: string; volume: number };
};

/** What the metronome plays for an exercise. */
export function metronomeSettings(e: Pick<ExerciseRecord, "currentBpm" | "practice">, s: PracticeState, countIn: boolean) {
  const p = e.practice as Practice;
  const accents = p.accents ?? [true, false, false, false];
  const ramp = p.ramp?.on ? { start: p.ramp.start, target: p.ramp.target, increase: p.ramp.increase, every: p.ramp.every } : null;
  return {
    bpm: e.currentBpm,
    beats: accents.length,
    accents,
    subdivision: p.subdivision ?? "none",
    sound: p.metronome?.sound ?? "click",
    skipPercent: 0,
    ramp,
    countIn,
    muted: !s.click,
    startBar: s.rampBar,
  };
}

export function createSession(deps = { engine, run: library.run, log, now: pageClock }) {
  const state = createStore<PracticeState>(INITIAL_PRACTICE);
  state.subscribe(() => {
    const { status } = state.get().transport;
    setPlaying("exercise", status === "playing" || status === "countingIn");
  });
  const shown = createStore<Shown>(NOTHING_SHOWN);
  const follower = new AnchorFollower();
  let exercise: ExerciseRecord | null = null;
  let roundSeconds: number | null = null;
  let wallStart: number | null = null;
  let awaiting = false;
  let lastWrite: Promise<unknown> = Promise.resolve();
  let lastBar = 0;

  const metronomePlayed = () => exercise !== null && exercise.content.type !== "tab";

  /** The drone: MIDI key 48 + root at gain 1 while on for a scale exercise. */
  function applyDrone(): void {
    const content = exercise?.content as { type: string; root?: number } | undefined;
    const on = state.get().drone && content?.type === "scale";
    deps.engine.setDrone(on ? { note: 48 + (content.root ?? 0), gain: 1 } : null).catch((error) => deps.log.error("exercise practice", error));
  }

  function dispatch(action: PracticeAction): void {
    const before = state.get();
    const { state: after, effect } = practiceStep(before, action);
    state.set(after);
    // A round's end shows 0 until the next play, stop or leave.
    if ((action.type === "playOrPause" || action.type === "stop") && shown.get().roundEnded) shown.set({ ...shown.get(), roundEnded: false });
    const now = "now" in action ? action.now : deps.now();
    const e = exercise;
    if (!e) return;
    const ended = endedStretch(before, after, now);
    if (ended) {
      if (ended.ms >= MIN_LOGGED_MS && wallStart !== null) {
        lastWrite = deps
          .run("logPractice", { played: { kind: "exercise", id: e.id }, startedAt: Math.round(wallStart), seconds: Math.round(ended.ms / 1000) })
          .catch((error: unknown) => deps.log.error("exercise practice", error));
      }
      wallStart = null;
    }
    if (before.stretchFrom === null && after.stretchFrom !== null) wallStart = Date.now() - (deps.now() - after.stretchFrom);
    // Played when it starts, by its own transport or by the tab player's it mirrors.
    const sounding = (t: PracticeState["transport"]) => t.status === "playing" || t.status === "countingIn";
    if ((action.type === "playOrPause" || action.type === "mirror") && !sounding(before.transport) && sounding(after.transport))
      deps.run("markExercisePlayed", { id: e.id }).catch((error: unknown) => deps.log.error("exercise practice", error));
    if (!metronomePlayed()) return;
    if (effect === "play" || effect === "playWithCountIn") {
      follower.reset();
      awaiting = true;
      deps.engine.metronomeStart(metronomeSettings(e, after, effect === "playWithCountIn")).catch((error) => {
        deps.log.error("exercise practice", error);
        awaiting = false;
        dispatch({ type: "stop", now: deps.now() });
      });
    } else if (effect === "pause" || effect === "stop") {
      awaiting = false;
      deps.engine.metronomeStop().catch(() => {});
    }
    if (effect === null && (action.type === "click") && after.transport.status !== "stopped")
      deps.engine.metronomeUpdate(metronomeSettings(e, after, false)).catch(() => {});
    if (action.type === "drone" || action.type === "leave") applyDrone();
  }

  function anchors(batch: Anchor[]): void {
    let taken = batch;
    if (awaiting) {
      const i = batch.findIndex((a) => a.jump && a.playing);
      if (i < 0) return;
      awaiting = false;
      taken = batch.slice(i);
    }
    follower.push(taken);
  }

  /** Once a frame: what the metronome is heard doing, the round's end and the shown values. */
  function tick(): void {
    if (!metronomePlayed() || awaiting) return publish();
    const t = deps.now();
    const s = state.get();
    const a = follower.anchorAt(t);
    const status = s.transport.status;
    if (a && (status === "playing" || status === "countingIn")) {
      lastBar = Math.max(0, Math.floor(a.beat / Math.max(1, ((exercise?.practice as Practice).accents ?? [0, 0, 0, 0]).length)));
      if (!a.playing) dispatch({ type: "heard", playing: false, now: t, bar: lastBar });
      else if (status === "countingIn" && follower.exactAt(t) >= 0) dispatch({ type: "heard", playing: true, now: t, bar: lastBar });
    }
    const stale = !a || t - a.heardAtMs > 1000;
    const after = state.get();
    if (roundSeconds !== null && !stale && after.transport.status === "playing" && timeLeftMs(after, t, roundSeconds) === 0) {
      dispatch({ type: "roundEnded", now: t });
      shown.set((old) => ({ ...old, roundEnded: true }));
    }
    publish(a);
  }

  function publish(a: Anchor | null = null): void {
    const s = state.get();
    const t = deps.now();
    const elapsed = Math.floor((s.heardMs + (s.stretchFrom !== null ? Math.max(0, t - s.stretchFrom) : 0)) / 1000) * 1000;
    const countInBeat = s.transport.status === "countingIn" && a && a.scoreMs < 0 ? a.countInBeat + 1 : null;
    const old = shown.get();
    const heardBpm = metronomePlayed() && s.transport.status === "playing" && a ? Math.round(a.bpm) : old.heardBpm;
    const beat = metronomePlayed() && s.transport.status === "playing" && a?.playing ? a.beat : -1;
    if (old.elapsedMs !== elapsed || old.countInBeat !== countInBeat || old.heardBpm !== heardBpm || old.beat !== beat)
      shown.set({ ...old, elapsedMs: elapsed, countInBeat, heardBpm, beat });
  }

  return {
    state,
    shown,
    dispatch,
    tick,
    anchors,
    /** Follows the metronome's anchors; the answer stops following. */
    listen: () => followAnchors("metronome", { listen, clock: clockOffset }, anchors, (error) => deps.log.error("exercise practice", error)),
    /** Opens an exercise: a different one starts afresh; the same one takes its new record. */
    open(next: ExerciseRecord, round: number | null): void {
      const changed = exercise?.id !== next.id;
      const contentChanged = !changed && (JSON.stringify(exercise?.content) !== JSON.stringify(next.content) || round !== roundSeconds);
      if (changed) this.leave(false);
      else if (contentChanged) dispatch({ type: "stop", now: deps.now() });
      const settingsChanged = !changed && !contentChanged && exercise !== null && JSON.stringify(exercise.practice) !== JSON.stringify(next.practice);
      const oldVolume = (exercise?.practice as Practice | undefined)?.metronome?.volume ?? 100;
      exercise = next;
      roundSeconds = round;
      const volume = (next.practice as Practice).metronome?.volume ?? 100;
      if (changed || contentChanged || volume !== oldVolume) deps.engine.setClickGain(clickGain(volume)).catch(() => {});
      if (changed || contentChanged) applyDrone();
      // Settings changed while the metronome plays: it takes them at once, without a count-in.
      const status = state.get().transport.status;
      if (settingsChanged && metronomePlayed() && status !== "stopped" && status !== "paused")
        deps.engine.metronomeUpdate(metronomeSettings(next, state.get(), false)).catch(() => {});
    },
    /** The tempo the tab player is heard at, while a tab exercise plays. */
    showHeard(bpm: number | null): void {
      const old = shown.get();
      if (bpm !== null && bpm !== old.heardBpm) shown.set({ ...old, heardBpm: bpm });
    },
    setTempo(bpm: number): void {
      if (!exercise) return;
      exercise = { ...exercise, currentBpm: bpm };
      const s = state.get();
      if (metronomePlayed() && s.transport.status !== "stopped")
        deps.engine.metronomeUpdate(metronomeSettings(exercise, s, false)).catch(() => {});
    },
    /** Leaves the exercise, logging a running stretch; closing the page also resets the click gain. */
    leave(closing: boolean): void {
      if (exercise) dispatch({ type: "leave", now: deps.now() });
      exercise = null;
      roundSeconds = null;
      shown.set(NOTHING_SHOWN);
      deps.engine.setDrone(null).catch(() => {});
      if (closing) deps.engine.setClickGain(1).catch(() => {});
    },
    lastWrite: () => lastWrite,
    unrated: () => unratedMs(state.get(), deps.now()),
    tempoShown: () => (exercise ? tempoInForce(exercise.currentBpm, { on: false, start: 0, target: 0, increase: 0, every: 1, ...((exercise.practice as Practice).ramp ?? {}) }, state.get().rampBar) : 0),
    openId: () => exercise?.id ?? null,
    bar: () => lastBar,
  };
}

/** The one exercise session of the interface. */
export const session = createSession();
