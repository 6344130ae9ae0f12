// The open exercise's practice session: the practice state and what its
// steps do outside it (practice logs, the played mark, the metronome or the
// tab player, the click gain and drone), and the per-frame tick that follows
// what is heard and ends a round. Every kind of exercise is driven through
// the same commands: the metronome plays the others, the tab player a tab.
import { listen } from "../bridge";
import { clockOffset, engine } from "../player/engine";
import { AnchorFollower, followAnchors, pageClock, type Anchor } from "../player/follow";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { setPlaying } from "../shell/playing";
import { createStore } from "../shell/store";
import { played as reportPlayed, rated as reportRated, type PackFacts, type PlayedAbout, type RatedFacts } from "../usage";
import { refresh, type ExerciseRecord } from "./collections";
import { clampTempo } from "./exercise_form";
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

/**
 * What plays a tab exercise: the tab player, hooked up by the page while the
 * piece is loaded. Its transport comes back to the session as "mirror".
 */
export interface TabDriver {
  playOrPause(): void;
  stop(): void;
  cancelCountIn(): void;
  /** Nothing has been heard from the tab player for a while. */
  stale(t: number): boolean;
  /** The tab player's loop is on. */
  loop(): boolean;
}

export interface SessionDeps {
  engine: Pick<typeof engine, "metronomeStart" | "metronomeStop" | "metronomeUpdate" | "setDrone" | "setClickGain">;
  run: typeof library.run;
  log: Pick<typeof log, "error">;
  now: () => number;
  played?: (about: PlayedAbout, seconds: number) => void;
  rated?: (rating: "good" | "medium" | "bad" | "none", facts: RatedFacts) => void;
  refreshExercises?: () => void;
}

const LIVE: SessionDeps = { engine, run: library.run, log, now: pageClock, played: reportPlayed, rated: reportRated, refreshExercises: () => void refresh("exercises") };

export function createSession(deps: SessionDeps = LIVE) {
  const state = createStore<PracticeState>(INITIAL_PRACTICE);
  state.subscribe(() => {
    const { status } = state.get().transport;
    setPlaying("exercise", status === "playing" || status === "countingIn");
  });
  const shown = createStore<Shown>(NOTHING_SHOWN);
  const follower = new AnchorFollower();
  let exercise: ExerciseRecord | null = null;
  let roundSeconds: number | null = null;
  let inRun = false;
  let tab: TabDriver | null = null;
  const roundEnds = new Set<(bpm: number) => void>();
  let wallStart: number | null = null;
  /** The tempo last heard while playing: offered for a rating, reported with the stretch. */
  let lastHeard: number | null = null;
  // A metronome start not yet heard: the practice clock stands still until it is.
  let awaiting = false;
  let lastWrite: Promise<unknown> = Promise.resolve();
  let lastBar = 0;

  const packOf = (e: ExerciseRecord) => (e as { pack?: PackFacts }).pack;
  const metronomePlayed = () => exercise !== null && exercise.content.type !== "tab";
  const isTab = () => exercise?.content.type === "tab";

  /** The practice clock: for the metronome it stands still until the start is heard. */
  function clock(): number {
    const from = state.get().stretchFrom;
    return awaiting && from !== null ? from : deps.now();
  }

  function describe(e: ExerciseRecord, s: PracticeState): PlayedAbout {
    const p = e.practice as Practice;
    const pack = packOf(e);
    return {
      what: "exercise",
      exercise: e.content.type,
      routine: inRun,
      bpm: lastHeard ?? e.currentBpm,
      countIn: p.countIn ?? true,
      click: s.click,
      ramp: p.ramp?.on ?? false,
      ...(e.content.type === "tab" ? { loop: tab?.loop() ?? false } : {}),
      ...(pack ? { pack } : {}),
    };
  }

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
    const sounds = after.transport.status === "playing" || after.transport.status === "countingIn";
    if ((action.type === "playOrPause" || action.type === "stop" || (action.type === "mirror" && sounds)) && shown.get().roundEnded)
      shown.set({ ...shown.get(), roundEnded: false });
    const now = "now" in action ? action.now : deps.now();
    const e = exercise;
    if (!e) return;
    const ended = endedStretch(before, after, now);
    if (ended) {
      if (ended.ms >= MIN_LOGGED_MS && wallStart !== null) {
        const seconds = Math.round(ended.ms / 1000);
        deps.played?.(describe(e, before), seconds);
        lastWrite = deps
          .run("logPractice", { played: { kind: "exercise", id: e.id }, startedAt: Math.round(wallStart), seconds })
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
      // Without a count-in the stretch begins when the first beat is heard.
      const s = state.get();
      if (s.transport.status === "playing" && s.stretchFrom !== null) {
        const heardFrom = Math.max(s.stretchFrom, taken[0].heardAtMs);
        if (heardFrom !== s.stretchFrom) {
          wallStart = wallStart === null ? null : wallStart + (heardFrom - s.stretchFrom);
          state.set({ ...s, stretchFrom: heardFrom });
        }
      }
    }
    follower.push(taken);
  }

  /** The round is over: the player stops; a run is told, and its countdown shows 0 until the next play. */
  function endRound(t: number): void {
    const bpm = lastHeard ?? exercise?.currentBpm ?? 0;
    if (inRun) shown.set((old) => ({ ...old, roundEnded: true }));
    if (isTab()) tab?.stop();
    else dispatch({ type: "roundEnded", now: t });
    if (inRun) for (const handler of [...roundEnds]) handler(bpm);
  }

  /** Once a frame: what is heard, the round's end and the shown values. */
  function tick(): void {
    if (!exercise) return publish();
    const t = deps.now();
    if (isTab()) {
      const s = state.get();
      const stale = !tab || tab.stale(t);
      if (roundSeconds !== null && !shown.get().roundEnded && !stale && s.transport.status === "playing" && timeLeftMs(s, t, roundSeconds) === 0) endRound(t);
      return publish();
    }
    if (awaiting) return publish();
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
    if (after.transport.status === "playing" && a?.playing) lastHeard = Math.round(a.bpm);
    if (roundSeconds !== null && !shown.get().roundEnded && !stale && after.transport.status === "playing" && timeLeftMs(after, t, roundSeconds) === 0) endRound(t);
    publish(a);
  }

  function publish(a: Anchor | null = null): void {
    const s = state.get();
    const t = clock();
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
    /** Play or pause, whatever plays the exercise. */
    playOrPause(countIn: boolean): void {
      if (!exercise) return;
      if (isTab()) return tab?.playOrPause();
      dispatch({ type: "playOrPause", countIn, now: clock(), bar: lastBar });
    },
    stop(): void {
      if (!exercise) return;
      if (shown.get().roundEnded) shown.set({ ...shown.get(), roundEnded: false });
      if (isTab()) return tab?.stop();
      dispatch({ type: "stop", now: clock() });
    },
    cancelCountIn(): void {
      if (!exercise) return;
      if (isTab()) return tab?.cancelCountIn();
      dispatch({ type: "cancelCountIn", now: clock(), bar: lastBar });
    },
    /** Holds the sound: a playing exercise pauses, a count-in is cancelled. */
    hold(): void {
      const { status } = state.get().transport;
      if (status === "playing") this.playOrPause(false);
      else if (status === "countingIn") this.cancelCountIn();
    },
    /** The page's tab player hookup, while its piece is loaded; the answer removes it. */
    attachTab(driver: TabDriver): () => void {
      tab = driver;
      return () => {
        if (tab === driver) tab = null;
      };
    },
    /** Calls `handler` with the tempo last heard whenever a run's step runs out of time. */
    onRoundEnd(handler: (bpm: number) => void): () => void {
      roundEnds.add(handler);
      return () => void roundEnds.delete(handler);
    },
    /**
     * Answers the rating dialog (null: "Don't Track") with the unrated time as
     * its seconds. A rating outside a run is recorded here (a run records it
     * for its step) and clears the unrated time; so does any answer in a run.
     */
    answer(rating: "good" | "medium" | "bad" | null, bpm: number): number {
      const e = exercise;
      const seconds = Math.round(unratedMs(state.get(), clock()) / 1000);
      if (!e) return seconds;
      const tempo = clampTempo(bpm);
      deps.rated?.(rating ?? "none", { exercise: e.content.type, routine: inRun, bpm: tempo, seconds, pack: packOf(e) });
      if (rating && !inRun)
        deps
          .run("addProgressEntry", { id: e.id, bpm: tempo, rating, seconds })
          .then(() => deps.refreshExercises?.())
          .catch((error: unknown) => deps.log.error("exercise progress", error));
      if (rating || inRun) dispatch({ type: "rated" });
      return seconds;
    },
    /** The tempo last heard, else the exercise's own. */
    heardBpm: () => lastHeard ?? exercise?.currentBpm ?? null,
    /** Follows the metronome's anchors; the answer stops following. */
    listen: () => followAnchors("metronome", { listen, clock: clockOffset }, anchors, (error) => deps.log.error("exercise practice", error)),
    /** Opens an exercise: a different one starts afresh; the same one takes its new record. */
    open(next: ExerciseRecord, round: number | null, run = false): void {
      const changed = exercise?.id !== next.id || run !== inRun;
      const contentChanged = !changed && (JSON.stringify(exercise?.content) !== JSON.stringify(next.content) || round !== roundSeconds);
      if (changed) this.leave(false);
      else if (contentChanged) dispatch({ type: "stop", now: deps.now() });
      const settingsChanged = !changed && !contentChanged && exercise !== null && JSON.stringify(exercise.practice) !== JSON.stringify(next.practice);
      const oldVolume = (exercise?.practice as Practice | undefined)?.metronome?.volume ?? 100;
      exercise = next;
      roundSeconds = round;
      inRun = run;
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
      if (bpm !== null && state.get().transport.status === "playing") lastHeard = bpm;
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
      if (exercise) dispatch({ type: "leave", now: clock() });
      exercise = null;
      roundSeconds = null;
      inRun = false;
      lastHeard = null;
      awaiting = false;
      shown.set(NOTHING_SHOWN);
      deps.engine.setDrone(null).catch(() => {});
      if (closing) deps.engine.setClickGain(1).catch(() => {});
    },
    lastWrite: () => lastWrite,
    unrated: () => unratedMs(state.get(), clock()),
    tempoShown: () => (exercise ? tempoInForce(exercise.currentBpm, { on: false, start: 0, target: 0, increase: 0, every: 1, ...((exercise.practice as Practice).ramp ?? {}) }, state.get().rampBar) : 0),
    openId: () => exercise?.id ?? null,
  };
}

/** The one exercise session of the interface. */
export const session = createSession();
