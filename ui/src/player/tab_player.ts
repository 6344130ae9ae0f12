// The tab player: which tab is in the engine, its practice settings, and the
// order in which it is loaded, looped, sought, started and stopped. Engine
// commands run one after another on one chain, each after the loads before
// it settled, and none for a tab that is no longer loaded.
import type { model } from "@coderline/alphatab";
import { errorText } from "../shell/error_text";
import { createStore, type Store } from "../shell/store";
import type { Engine, Subdivision } from "./engine";
import { type Anchor, AnchorFollower, type ClockOffset, followAnchors, type Gate, gateOpen, type Listen, passGate, scoreMsToTicks } from "./follow";
import type { NotationModel } from "../notation/model";
import { toNotationModel } from "../notation/notation_model";
import { generate, makePiece, type MidiPiece, type Pass, playableTracks, PPQ } from "./load_request";
import { plucksOfTrack } from "./plucks";
import {
  type Choice, choiceOf, lastPreparer, plan as makePlan, type Pack, prepare, routing, samePlan, type SoundPlan,
  type TrackDescriptor, type TrackSound, trackSoundOf,
} from "./sounds";
import { clampPractice, DEFAULT_PRACTICE, practiceWriter, resetDifferences, samePractice, type TabPractice } from "./practice";
import { type BarHit, type ScorePointer, selectOrSeek, type Selection } from "./selection";
import {
  audibleChannels,
  clampSpeed,
  clampVolume,
  countIn,
  INITIAL_TRANSPORT,
  type Mix,
  stepSpeed,
  tempoAt,
  type Transport,
  type TransportAction,
  transportStep,
  volumeGain,
  loopTicks as loopOfSelection,
} from "./transport";

type Score = model.Score;

export const ANOTHER_TAB = "another tab opened while this one loaded";

export type { Choice, SoundPlan, TrackSound } from "./sounds";
export { choiceOf } from "./sounds";

export interface TabPlayerState {
  transport: Transport;
  /** The exercise being played, or null for a plain tab. */
  exercise: string | null;
  loadingSounds: boolean;
  choices: Map<number, Choice>;
  plan: SoundPlan | null;
  /** The usable installed packs as last read. */
  packs: Pack[];
  /** Tracks that play on a prepared sampled slot. */
  sampled: ReadonlySet<number>;
  speed: number;
  countIn: boolean;
  click: boolean;
  selection: Selection | null;
  loop: boolean;
  mix: Mix;
  clickVolume: number;
}

export interface FrameInfo {
  /** The count-in beat to show, or null. */
  countInBeat: number | null;
  /** The tempo in force at the position, or null without a tab. */
  tempo: number | null;
}

export type MixAction =
  | { kind: "mute"; track: number }
  | { kind: "solo"; track: number }
  | { kind: "volume"; track: number; percent: number };

export interface TabPlayerDeps {
  engine: Engine;
  setPractice: (id: string, practice: TabPractice) => Promise<unknown>;
  markPlayed: (id: string) => Promise<unknown>;
  refreshTabs: () => void;
  log: { error(source: string, value: unknown): void };
  listen: Listen;
  clock: ClockOffset;
  now: () => number;
  /** Practice time: told whether a plain tab is heard, on every transport change. */
  practiceHeard?: (heard: boolean) => void;
  /** The usable installed packs; none plays every track on General MIDI. */
  packs?: () => Promise<Pack[]>;
  /** `packs_prepare`; needed when packs are given. */
  invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** Keeps a track's chosen sound for the tab. */
  setTrackSound?: (id: string, sound: TrackSound) => Promise<unknown>;
}

interface Loaded {
  id: string;
  score: Score;
  bars: model.MasterBar[];
  tracks: number[];
  midi: MidiPiece;
  plan: SoundPlan;
  shift: number;
  notation: NotationModel | null;
  /** The pack tracks whose slot is ready, from the last preparation. */
  prepared: Map<number, number> | null;
  /** Set while the piece plays an exercise. */
  exercise?: ExerciseHooks;
  /** The shown bars' starts where they are not the score's (an exercise's written bars). */
  barStarts?: number[];
}

/** What an exercise in the player keeps and where its settings go. */
interface ExerciseHooks {
  /** The piece's own loop (its last pass). */
  loop: { start: number; end: number };
  ramped: boolean;
  /** Engine speed: the exercise's tempo over the tempo of the build. */
  speed: number;
  subdivision: Subdivision;
  saveSound: (sound: TrackSound) => void;
  saveVolumes: (volumes: [number, number][]) => void;
}

/** An exercise's piece and settings, as the exercise page hands them over. */
export interface ExerciseLoad {
  /** The exercise's id. */
  id: string;
  score: Score;
  /** The played tracks, the exercise's own first. */
  tracks: number[];
  /** The piece, its passes numbered by the written bars. */
  piece: MidiPiece;
  /** The master bar of each written bar. */
  bars: model.MasterBar[];
  /** Where each written bar starts in the shown notation. */
  barStarts: number[];
  loop: { start: number; end: number };
  ramped: boolean;
  speed: number;
  countIn: boolean;
  click: boolean;
  clickVolume: number;
  subdivision: Subdivision;
  trackVolumes: [number, number][];
  trackSounds: readonly TrackSound[];
  selection: Selection | null;
  loopOn: boolean;
  startTick: number;
  saveSound: (sound: TrackSound) => void;
  saveVolumes: (volumes: [number, number][]) => void;
}

type PracticeState = Pick<TabPlayerState, "speed" | "countIn" | "click" | "selection" | "loop" | "mix" | "clickVolume">;

/** The player's state of stored practice settings; mute and solo start cleared. */
function practiceState(practice: TabPractice): PracticeState {
  const selection = practice.loopBars ? { first: practice.loopBars[0], last: practice.loopBars[1] } : null;
  return {
    speed: practice.speedPercent,
    countIn: practice.countIn,
    click: practice.click,
    selection,
    loop: practice.loopOn && selection !== null,
    mix: { muted: new Set(), soloed: new Set(), volumes: new Map(practice.trackVolumes) },
    clickVolume: practice.clickVolume,
  };
}

function initialState(): TabPlayerState {
  return {
    transport: INITIAL_TRANSPORT,
    exercise: null,
    loadingSounds: false,
    choices: new Map(),
    plan: null,
    packs: [],
    sampled: new Set(),
    ...practiceState(DEFAULT_PRACTICE),
  };
}

/** The tracks as the sound plan sees them. */
export function descriptorsOf(score: Score, tracks: number[]): TrackDescriptor[] {
  return tracks.map((index) => {
    const track = score.tracks[index];
    return {
      index,
      program: track?.playbackInfo.program ?? 0,
      percussion: track?.isPercussion ?? false,
      stringed: track?.staves.some((staff) => staff.tuning.length > 0 && !staff.isPercussion) ?? false,
    };
  });
}

/** The plan of a tab's tracks: sampled where a pack fits, else General MIDI. */
export function planOf(score: Score, tracks: number[], choices: ReadonlyMap<number, Choice>, packs: Pack[] = []): SoundPlan {
  return makePlan(descriptorsOf(score, tracks), choices, packs);
}

export function practiceOf(state: TabPlayerState): TabPractice {
  return {
    speedPercent: state.speed,
    countIn: state.countIn,
    click: state.click,
    loopOn: state.loop && state.selection !== null,
    loopBars: state.selection ? [state.selection.first, state.selection.last] : null,
    trackVolumes: [...state.mix.volumes].filter(([, v]) => v !== 100).sort((a, b) => a[0] - b[0]),
    clickVolume: state.clickVolume,
  };
}

/** What a reset would undo, as its confirmation lists it. */
export function resetLines(state: TabPlayerState, retuning: { tuning: string; capo: number } | null): string[] {
  const mixChanged = state.mix.muted.size > 0 || state.mix.soloed.size > 0 || state.choices.size > 0;
  return resetDifferences({ practice: practiceOf(state), mixChanged, retuning });
}

/** The pass that holds a tick: the last starting at or before it, else the first. */
export function passAt(passes: readonly Pass[], tick: number): Pass | null {
  if (passes.length === 0) return null;
  let low = 0;
  let high = passes.length - 1;
  if (tick < passes[0].start) return passes[0];
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (passes[mid].start <= tick) low = mid;
    else high = mid - 1;
  }
  return passes[low];
}

export function createTabPlayer(deps: TabPlayerDeps) {
  const { engine, log } = deps;
  const store: Store<TabPlayerState> = createStore(initialState());
  const follower = new AnchorFollower();
  let loaded: Loaded | null = null;
  let chain: Promise<void> = Promise.resolve();
  let held: number | null = null;
  let loop: { start: number; end: number } | null = null;
  let gate: Gate = null;
  let lastAnchor: Anchor | null = null;
  let writer: { id: string; put: (p: TabPractice) => void; last: TabPractice } | null = null;
  const frameInfo: FrameInfo = { countInBeat: null, tempo: null };

  const get = () => store.get();
  const patch = (change: Partial<TabPlayerState>) => store.set({ ...get(), ...change });

  function report(error: unknown): void {
    if (errorText(error) === ANOTHER_TAB || (error instanceof Error && error.message === ANOTHER_TAB)) return;
    log.error("tab player", error);
  }

  /** Runs a step on the chain; `owner` must still be loaded when it starts. */
  function enqueue(owner: Loaded | null, step: () => Promise<void>): Promise<void> {
    const run = chain.then(() => {
      if (owner && loaded !== owner) throw new Error(ANOTHER_TAB);
      return step();
    });
    chain = run.catch(() => {});
    run.catch(report);
    return run.catch(() => {});
  }

  const command = (step: () => Promise<void>) => {
    if (loaded) void enqueue(loaded, step);
  };

  function check(owner: Loaded): void {
    if (loaded !== owner) throw new Error(ANOTHER_TAB);
  }

  function home(): number {
    // An exercise's own loop is where the ramp ends: a stop goes back to its start.
    if (loaded?.exercise && loop === loaded.exercise.loop) return 0;
    return loop ? loop.start : 0;
  }

  /** The loop in force: the selection's, else an exercise's own. */
  function loopFor(owner: Loaded, s: TabPlayerState, reference: number): { start: number; end: number } | null {
    const chosen = s.loop && s.selection && !owner.exercise?.ramped ? loopOfSelection(s.selection, owner.midi.passes, reference) : null;
    return chosen ?? owner.exercise?.loop ?? null;
  }

  function position(t: number): number | null {
    if (held !== null) return held;
    if (!loaded) return null;
    const tick = scoreMsToTicks(follower.positionAt(t), loaded.midi.tempos, PPQ);
    // Past a loop's end the engine is about to jump back: so does the position.
    const a = follower.current;
    if (loop && a?.playing && tick >= loop.end && loop.end > loop.start) {
      const from = scoreMsToTicks(a.scoreMs, loaded.midi.tempos, PPQ);
      if (from < loop.end) return loop.start + ((tick - loop.end) % (loop.end - loop.start));
    }
    return tick;
  }

  function channelsOf(track: number): number[] {
    const pair = loaded?.midi.channels.get(track);
    return pair ? [...new Set(pair)] : [];
  }

  function allChannels(): number[] {
    return loaded ? [...new Set([...loaded.midi.channels.values()].flat())].sort((a, b) => a - b) : [];
  }

  let packs: Pack[] = [];

  function notationOf(owner: Loaded): NotationModel {
    owner.notation ??= toNotationModel(owner.score);
    return owner.notation;
  }

  /** Prepares the plan's instruments for the tab; failed slots stay on the file's program. */
  async function prepareSounds(owner: Loaded): Promise<void> {
    if (owner.plan.slots.length === 0 || !deps.invoke) {
      owner.prepared = new Map();
      return;
    }
    const { prepared, failures } = await prepare(deps.invoke, owner.plan, owner.midi.channels, "tab", "first", () => loaded === owner);
    for (const failure of failures) log.error("track sounds", failure);
    owner.prepared = prepared;
  }

  function load(owner: Loaded, startTick: number): Promise<void> {
    return enqueue(owner, async () => {
      patch({ loadingSounds: true });
      try {
        if (deps.packs) {
          packs = await deps.packs().catch((error) => {
            log.error("track sounds", error);
            return [];
          });
          check(owner);
          if (get().packs !== packs) patch({ packs });
          const next = planOf(owner.score, owner.tracks, get().choices, packs);
          if (!samePlan(next, owner.plan) || owner.prepared === null) {
            owner.plan = next;
            owner.prepared = null;
            patch({ plan: next });
          }
        }
        if (owner.prepared === null || lastPreparer() !== "tab") await prepareSounds(owner);
        check(owner);
        const route = routing(owner.plan, owner.prepared);
        patch({ sampled: new Set(route.slots.keys()) });
        const stringed = new Set(descriptorsOf(owner.score, owner.tracks).filter((t) => t.stringed && !t.percussion).map((t) => t.index));
        const { piece } = makePiece(owner.midi, route, (track, channel) => {
          // An exercise's bars are cut from the tab: its sampled tracks play their notes.
          if (!stringed.has(track) || owner.exercise) return null;
          const model = notationOf(owner);
          const trackModel = model.tracks[track];
          return trackModel ? plucksOfTrack(trackModel, model.masterBars, owner.midi.passes, channel) : null;
        });
        check(owner);
        await engine.load(piece);
        check(owner);
        const s = get();
        const steps: Promise<void>[] = [
          engine.setSpeed(owner.exercise ? owner.exercise.speed : s.speed / 100),
          engine.setClick(s.click),
          engine.setClickGain(volumeGain(s.clickVolume)),
          engine.setAudibleChannels(audibleChannels(s.mix, owner.midi.channels)),
        ];
        for (const [track, pair] of owner.midi.channels) {
          const gain = volumeGain(s.mix.volumes.get(track) ?? 100);
          for (const channel of new Set(pair)) steps.push(engine.setChannelGain(channel, gain));
        }
        steps.push(engine.setClickSubdivision(owner.exercise?.subdivision ?? "none"));
        if (loop) steps.push(engine.setLoop(loop.start, loop.end));
        steps.push(engine.seek(startTick));
        await Promise.all(steps);
      } finally {
        patch({ loadingSounds: false });
      }
    });
  }

  /**
   * Loads the owner's piece again where it is heard: a count-in is cancelled,
   * a playing piece pauses, holds its place and plays on once loaded.
   */
  function reload(owner: Loaded, t: number): Promise<void> {
    const status = get().transport.status;
    const sounding = status === "playing" || status === "countingIn";
    const at = Math.max(0, Math.round(position(t) ?? home()));
    if (sounding) dispatch({ type: "playOrPause", countIn: false });
    held = at;
    follower.reset();
    const done = load(owner, at);
    if (sounding)
      void done.then(() => {
        if (loaded === owner && get().transport.status === "paused") dispatch({ type: "playOrPause", countIn: false });
      });
    return done;
  }

  function heardNow(): boolean {
    const s = get();
    return loaded !== null && s.exercise === null && s.transport.status === "playing" && gate === null;
  }

  function dispatch(action: TransportAction): void {
    const before = get().transport;
    const { state, effect } = transportStep(before, action);
    if (action.type === "heard" && state.status === "playing") held = null;
    if (state !== before) patch({ transport: state });
    if (effect) runEffect(effect);
    if (state !== before) deps.practiceHeard?.(heardNow());
  }

  /** "heard" without the reducer's work on frames where it changes nothing. */
  function heard(playing: boolean): void {
    const status = get().transport.status;
    if (status === "playing" && playing) held = null;
    else if ((status === "countingIn" && playing) || (status === "playing" && !playing)) dispatch({ type: "heard", playing });
  }

  function runEffect(effect: NonNullable<ReturnType<typeof transportStep>["effect"]>): void {
    const owner = loaded;
    if (!owner) return;
    switch (effect) {
      case "play":
        gate = "awaited";
        started(owner);
        reclaimSounds(owner);
        command(() => engine.play());
        return;
      case "playWithCountIn": {
        const s = get();
        const at =
          held ?? (lastAnchor ? scoreMsToTicks(lastAnchor.scoreMs, owner.midi.tempos, PPQ) : 0);
        const c = countIn(at, owner.midi.passes, owner.bars, owner.midi.tempos, PPQ, s.speed);
        gate = "awaited";
        started(owner);
        reclaimSounds(owner);
        command(() => engine.playWithCountIn(at, c.beats, c.beatMs, c.leadMs));
        return;
      }
      case "pause":
        gate = null;
        command(() => engine.pause());
        return;
      case "stop": {
        gate = null;
        held = home();
        const to = held;
        command(() => engine.stop(to));
        return;
      }
    }
  }

  /** Another owner's preparation replaced the sampler: the tab's sounds are prepared again first. */
  function reclaimSounds(owner: Loaded): void {
    if (owner.plan.slots.length > 0 && lastPreparer() !== "tab") command(() => prepareSounds(owner));
  }

  function started(owner: Loaded): void {
    if (get().exercise === null) deps.markPlayed(owner.id).catch((error) => log.error("tab player", error));
  }

  function onAnchors(batch: Anchor[]): void {
    if (!loaded) return;
    const wasAwaited = gate === "awaited";
    const out = passGate(gate, batch);
    gate = out.gate;
    if (wasAwaited && gate !== "awaited") deps.practiceHeard?.(false);
    if (out.taken.length === 0) return;
    follower.push(out.taken);
    lastAnchor = out.taken[out.taken.length - 1];
    if (out.taken.some((a) => a.ended)) dispatch({ type: "ended" });
  }

  // An exercise keeps its track volumes in its own practice settings.
  let exerciseVolumes = "";
  store.subscribe(() => {
    const hooks = loaded?.exercise;
    if (!hooks) return;
    const volumes = practiceOf(get()).trackVolumes;
    const text = JSON.stringify(volumes);
    if (text === exerciseVolumes) return;
    exerciseVolumes = text;
    hooks.saveVolumes(volumes);
  });

  // Practice settings go to the library whenever they differ from the last written.
  store.subscribe(() => {
    if (!writer) return;
    const now = practiceOf(get());
    if (samePractice(now, writer.last)) return;
    writer.last = now;
    writer.put(now);
  });

  function seekEngine(tick: number): void {
    command(() => engine.seek(tick));
  }

  function applyLoop(t: number): void {
    const owner = loaded;
    if (!owner) return;
    const s = get();
    const reference = position(t) ?? 0;
    loop = loopFor(owner, s, reference);
    const ticks = loop;
    command(() => (ticks ? engine.setLoop(ticks.start, ticks.end) : engine.clearLoop()));
    if (s.transport.status === "stopped") {
      held = home();
      seekEngine(held);
    } else if (ticks && (reference < ticks.start || reference >= ticks.end)) {
      seekEngine(ticks.start);
    }
  }

  let anchorUsers = 0;
  let stopAnchors: (() => void) | null = null;

  const player = {
    state: store,
    follower,

    openSettings(id: string, stored: unknown): void {
      const practice = clampPractice(stored as Partial<Record<keyof TabPractice, unknown>>);
      const write = practiceWriter(
        async (p) => {
          await deps.setPractice(id, p);
          deps.refreshTabs();
        },
        (error) => log.error("tab practice", error),
      );
      writer = null;
      patch({ exercise: null, ...practiceState(practice) });
      writer = { id, put: (p) => void write.put(p), last: practiceOf(get()) };
    },

    closeSettings(id: string): void {
      if (writer?.id === id) writer = null;
    },

    setChoices(sounds: readonly TrackSound[]): void {
      patch({ choices: new Map(sounds.map((s) => [s.track, choiceOf(s)])), plan: null });
    },

    /**
     * Chooses a track's sound and keeps it for the tab. A new plan reloads the
     * piece where it is heard; while playing it pauses first and plays on.
     */
    chooseSound(track: number, choice: Choice, t: number = deps.now()): Promise<void> {
      const choices = new Map(get().choices);
      if (choice === "file") choices.delete(track);
      else choices.set(track, choice);
      patch({ choices });
      const owner = loaded;
      if (!owner) return Promise.resolve();
      if (owner.exercise) owner.exercise.saveSound(trackSoundOf(track, choice));
      else deps.setTrackSound?.(owner.id, trackSoundOf(track, choice)).catch((error) => log.error("track sounds", error));
      const next = planOf(owner.score, owner.tracks, choices, packs);
      if (samePlan(next, owner.plan)) return Promise.resolve();
      owner.plan = next;
      owner.prepared = null;
      patch({ plan: next });
      return reload(owner, t);
    },

    /** The installed packs changed: a stopped tab replans now, else at its next start. */
    packsChanged(): Promise<void> {
      const owner = loaded;
      if (!owner) return Promise.resolve();
      owner.prepared = null;
      if (get().transport.status !== "stopped") return Promise.resolve();
      return load(owner, held ?? home());
    },

    /** Plays `score`; its piece is `made` when given (of its playable tracks), else generated here. */
    openScore(id: string, score: Score, shift = 0, made?: MidiPiece): Promise<void> {
      const tracks = playableTracks(score);
      const midi = made ?? generate(score, new Set(tracks));
      const s = get();
      const plan = planOf(score, tracks, s.choices, packs);
      const owner: Loaded = { id, score, bars: score.masterBars, tracks, midi, plan, shift, notation: null, prepared: null };
      loaded = owner;
      loop = s.loop && s.selection ? loopOfSelection(s.selection, midi.passes, 0) : null;
      held = home();
      gate = null;
      lastAnchor = null;
      follower.reset();
      patch({ transport: INITIAL_TRANSPORT, exercise: null, plan });
      return load(owner, held);
    },

    /**
     * The loaded tab got a new score (another retuning): the piece is made and
     * loaded again where it is heard, paused or playing as before, with its
     * mix, loop and speed. Another tab, or the same score, changes nothing.
     */
    replaceScore(id: string, score: Score, shift = 0, made?: MidiPiece, t: number = deps.now()): Promise<void> {
      const owner = loaded;
      if (!owner || owner.id !== id || owner.exercise || owner.score === score) return Promise.resolve();
      const at = position(t);
      owner.score = score;
      owner.shift = shift;
      owner.bars = score.masterBars;
      owner.tracks = playableTracks(score);
      owner.midi = made ?? generate(score, new Set(owner.tracks));
      owner.notation = null;
      owner.plan = planOf(score, owner.tracks, get().choices, packs);
      owner.prepared = null;
      patch({ plan: owner.plan });
      const s = get();
      loop = s.loop && s.selection ? loopOfSelection(s.selection, owner.midi.passes, at ?? 0) : null;
      return reload(owner, t);
    },

    /**
     * Plays an exercise's piece: speed, count-in, click, loop, volumes and
     * sounds are the exercise's. A piece of the same exercise replaces the one
     * loaded and keeps the transport where it is, so a paused piece plays on.
     */
    openExercise(given: ExerciseLoad): Promise<void> {
      const exerciseLoad = given;
      const same = loaded?.exercise !== undefined && loaded.id === exerciseLoad.id;
      writer = null;
      const s = get();
      const choices = new Map(exerciseLoad.trackSounds.map((sound) => [sound.track, choiceOf(sound)]));
      const plan = planOf(exerciseLoad.score, exerciseLoad.tracks, choices, packs);
      const exercise: ExerciseHooks = {
        loop: exerciseLoad.loop,
        ramped: exerciseLoad.ramped,
        speed: exerciseLoad.speed,
        subdivision: exerciseLoad.subdivision,
        saveSound: exerciseLoad.saveSound,
        saveVolumes: exerciseLoad.saveVolumes,
      };
      const owner: Loaded = { id: exerciseLoad.id, score: exerciseLoad.score, bars: exerciseLoad.bars, tracks: exerciseLoad.tracks, midi: exerciseLoad.piece, plan, shift: 0, notation: null, prepared: null, exercise, barStarts: exerciseLoad.barStarts };
      const volumes = new Map(exerciseLoad.trackVolumes.filter(([, v]) => v !== 100));
      exerciseVolumes = JSON.stringify([...volumes].sort((a, b) => a[0] - b[0]));
      loaded = owner;
      patch({
        exercise: exerciseLoad.id,
        choices,
        plan,
        speed: 100,
        countIn: exerciseLoad.countIn,
        click: exerciseLoad.click,
        clickVolume: exerciseLoad.clickVolume,
        selection: exerciseLoad.selection,
        loop: exerciseLoad.loopOn && exerciseLoad.selection !== null,
        mix: same ? s.mix : { muted: new Set(), soloed: new Set(), volumes },
        ...(same ? {} : { transport: INITIAL_TRANSPORT }),
      });
      loop = loopFor(owner, get(), exerciseLoad.startTick);
      held = exerciseLoad.startTick;
      gate = null;
      lastAnchor = null;
      follower.reset();
      return load(owner, exerciseLoad.startTick);
    },

    /** The exercise's tempo changed without a rebuild: the engine plays at that share of the built tempo. */
    setExerciseSpeed(ratio: number): void {
      const hooks = loaded?.exercise;
      if (!hooks || !(ratio > 0) || hooks.speed === ratio) return;
      hooks.speed = ratio;
      command(() => engine.setSpeed(ratio));
    },

    setClickSubdivision(subdivision: Subdivision): void {
      const hooks = loaded?.exercise;
      if (!hooks || hooks.subdivision === subdivision) return;
      hooks.subdivision = subdivision;
      command(() => engine.setClickSubdivision(subdivision));
    },

    /** The exercise's engine speed, 1 for a plain tab. */
    exerciseSpeed: () => loaded?.exercise?.speed ?? 1,

    close(id: string): void {
      if (loaded?.id !== id) return;
      loaded = null;
      loop = null;
      held = null;
      gate = null;
      lastAnchor = null;
      follower.reset();
      void enqueue(null, () => engine.stop(0));
      patch({ transport: INITIAL_TRANSPORT, plan: null });
      deps.practiceHeard?.(false);
    },

    loadedId: () => loaded?.id ?? null,
    loadedPiece: () => loaded?.midi ?? null,
    playable: () => loaded?.tracks ?? [],
    /** The chain of engine commands, for callers that wait until it is idle. */
    settled: () => chain,

    playOrPause(): void {
      if (!loaded) return;
      // Packs changed while it played: the new plan is made before this start.
      if (get().transport.status === "stopped" && loaded.prepared === null) void load(loaded, held ?? home());
      dispatch({ type: "playOrPause", countIn: get().countIn });
    },
    stop(): void {
      dispatch({ type: "stop" });
    },
    cancelCountIn(): void {
      dispatch({ type: "cancelCountIn" });
    },

    setSpeed(percent: number): void {
      const next = clampSpeed(percent);
      if (!Number.isFinite(percent) || next === get().speed) return;
      patch({ speed: next });
      command(() => engine.setSpeed(next / 100));
    },
    stepSpeed(direction: 1 | -1): void {
      player.setSpeed(stepSpeed(get().speed, direction));
    },
    setCountIn(on: boolean): void {
      if (on !== get().countIn) patch({ countIn: on });
    },
    setClick(on: boolean): void {
      if (on === get().click) return;
      patch({ click: on });
      command(() => engine.setClick(on));
    },
    setClickVolume(percent: number): void {
      const next = clampVolume(percent);
      if (next === get().clickVolume) return;
      patch({ clickVolume: next });
      command(() => engine.setClickGain(volumeGain(next)));
    },

    setLoop(on: boolean, t: number = deps.now()): void {
      const s = get();
      if (!s.selection || on === s.loop || s.transport.status === "countingIn") return;
      patch({ loop: on });
      applyLoop(t);
    },

    /** A click or drag on the bars; answers the tick sought, or null. */
    selectOrSeek(pointer: ScorePointer, t: number = deps.now()): number | null {
      const owner = loaded;
      const s = get();
      if (!owner || s.transport.status === "countingIn") return null;
      const current = position(t) ?? 0;
      const cursorPass = passAt(owner.midi.passes, current);
      const cursor: BarHit | null = cursorPass ? { bar: cursorPass.bar, last: cursorPass.bar } : null;
      const reference = s.loop && loop ? loop.start : current;
      const action =
        pointer.type === "drag"
          ? { kind: "drag" as const, from: pointer.from, to: pointer.to }
          : pointer.shift
            ? { kind: "shiftClick" as const, hit: pointer.at, cursor }
            : {
                kind: "click" as const,
                hit: pointer.at,
                offset: pointer.tick === null ? null : pointer.tick - ((owner.barStarts ? owner.barStarts[pointer.at.bar] : owner.bars[pointer.at.bar]?.start) ?? 0),
              };
      const outcome = selectOrSeek(action, { selection: s.selection, loopOn: s.loop }, owner.midi.passes, reference);
      patch({ selection: outcome.selection, loop: outcome.loopOn && outcome.selection !== null });
      if (outcome.clearLoop) {
        loop = null;
        command(() => engine.clearLoop());
      }
      if (outcome.seek !== null) return player.seek(outcome.seek);
      if (!outcome.clearLoop) applyLoop(t);
      return null;
    },

    seek(tick: number): number {
      const status = get().transport.status;
      const at = Math.max(0, Math.round(tick));
      if (status !== "playing" || held !== null) held = at;
      seekEngine(at);
      dispatch({ type: "seek" });
      return at;
    },

    mix(action: MixAction): void {
      if (!loaded) return;
      const { mix } = get();
      if (action.kind === "volume") {
        const percent = clampVolume(action.percent);
        if ((mix.volumes.get(action.track) ?? 100) === percent) return;
        const volumes = new Map(mix.volumes);
        if (percent === 100) volumes.delete(action.track);
        else volumes.set(action.track, percent);
        patch({ mix: { ...mix, volumes } });
        const gain = volumeGain(percent);
        for (const channel of channelsOf(action.track)) command(() => engine.setChannelGain(channel, gain));
        return;
      }
      const key = action.kind === "mute" ? "muted" : "soloed";
      const set = new Set(mix[key]);
      if (set.has(action.track)) set.delete(action.track);
      else set.add(action.track);
      const next = { ...mix, [key]: set };
      patch({ mix: next });
      const channels = audibleChannels(next, loaded.midi.channels);
      command(() => engine.setAudibleChannels(channels));
    },

    /** Whether a reset has anything to undo. */
    canReset(retuned = false): boolean {
      const s = get();
      if (s.exercise !== null || s.transport.status === "playing" || s.transport.status === "countingIn") return false;
      return retuned || s.mix.muted.size > 0 || s.mix.soloed.size > 0 || s.choices.size > 0 || !samePractice(practiceOf(s), DEFAULT_PRACTICE);
    },

    reset(t: number = deps.now()): void {
      const s = get();
      if (s.exercise !== null || (s.transport.status !== "stopped" && s.transport.status !== "paused")) return;
      const hadLoop = loop !== null;
      const chosen = [...s.choices.keys()];
      patch({ ...practiceState(DEFAULT_PRACTICE), choices: new Map() });
      loop = null;
      const owner = loaded;
      if (!owner) return;
      // Every track plays its file's sound again.
      for (const track of chosen) deps.setTrackSound?.(owner.id, trackSoundOf(track, "file")).catch((error) => log.error("track sounds", error));
      const next = planOf(owner.score, owner.tracks, get().choices, packs);
      if (!samePlan(next, owner.plan)) {
        owner.plan = next;
        owner.prepared = null;
        patch({ plan: next });
        void reload(owner, t);
      }
      command(() => engine.setSpeed(1));
      command(() => engine.setClick(false));
      command(() => engine.setClickGain(1));
      const channels = allChannels();
      command(() => engine.setAudibleChannels(channels));
      for (const channel of channels) command(() => engine.setChannelGain(channel, 1));
      if (hadLoop) command(() => engine.clearLoop());
    },

    /** The tick heard at a time, or null without a tab. */
    position(t: number): number | null {
      return position(t);
    },
    home,
    passes: (): readonly Pass[] => loaded?.midi.passes ?? [],

    /** Called every display frame: lets the gate open and the transport hear. */
    frame(t: number): FrameInfo {
      const a = follower.anchorAt(t);
      const open = gateOpen(gate, t);
      if (open) {
        gate = null;
        if (a) heard(a.playing);
      }
      const status = get().transport.status;
      frameInfo.countInBeat = status === "countingIn" && open && a && a.countInBeat > 0 ? a.countInBeat : null;
      if (loaded) {
        const tick = position(t);
        frameInfo.tempo = tempoAt(loaded.midi.tempos, tick ?? 0) * (loaded.exercise?.speed ?? 1);
      } else frameInfo.tempo = null;
      return frameInfo;
    },

    /** Follows the piece anchors while subscribed; answers the unsubscribe. */
    followAnchors(): () => void {
      anchorUsers += 1;
      if (anchorUsers === 1)
        stopAnchors = followAnchors("piece", { listen: deps.listen, clock: deps.clock, now: deps.now }, onAnchors, (error) =>
          log.error("tab player", error),
        );
      let done = false;
      return () => {
        if (done) return;
        done = true;
        anchorUsers -= 1;
        if (anchorUsers === 0) {
          stopAnchors?.();
          stopAnchors = null;
        }
      };
    },

    anythingSounding(): boolean {
      const status = get().transport.status;
      return status === "playing" || status === "countingIn";
    },
  };
  return player;
}

export type TabPlayer = ReturnType<typeof createTabPlayer>;
