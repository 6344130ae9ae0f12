// A small player for pieces the interface composes at a fixed tempo (the
// chord-progression player): the shared transport, gate and follower, and a
// reload whenever the content, tempo, pattern or sound changes.
import { errorText } from "../shell/error_text";
import { createStore } from "../shell/store";
import type { Engine } from "./engine";
import { type Anchor, AnchorFollower, type ClockOffset, followAnchors, type Gate, gateOpen, type Listen, passGate } from "./follow";
import type { LoadRequest } from "./load_request";
import type { SoundPlan } from "./sounds";
import { INITIAL_TRANSPORT, type Transport, type TransportAction, transportStep } from "./transport";

const PPQ = 960;
const COUNT_IN_BEATS = 4;

export interface PieceSettings {
  tempo: number;
  countIn: boolean;
  click: boolean;
}

export interface PracticeDescription {
  what: string;
  bpm: number;
  countIn: boolean;
  click: boolean;
  soundPack: string | null;
}

export interface PiecePlayerConfig<C> {
  name: string;
  settings: () => PieceSettings;
  sounds: () => Promise<SoundPlan>;
  /** Before each start: gets the sounds back when another player's preparation replaced them. */
  reclaim?: () => Promise<unknown>;
  build: (content: C, tempo: number, sounds: SoundPlan) => LoadRequest;
  setUp: (sounds: SoundPlan) => ((engine: Engine) => Promise<void>)[];
  soundPack: (sounds: SoundPlan) => string | null;
  /** What the practice-time record hears: the played value and its description, or null when nothing plays. */
  practice?: (played: unknown | null, description: PracticeDescription | null) => void;
  /** What practice time calls the played kind ("chords"). */
  what?: string;
}

export interface PiecePlayerDeps {
  engine: Engine;
  listen: Listen;
  clock: ClockOffset;
  now: () => number;
  log: { error(source: string, value: unknown): void };
}

/** Maps a position onto a rebuilt piece: (position, old end, new end) → new position. */
export type PositionMapper = (position: number, oldEnd: number, newEnd: number) => number;

interface Entry<C> {
  content: C;
  bpm: number;
  sounds: SoundPlan | null;
  generation: number;
  piece: LoadRequest | null;
  load: Promise<void>;
}

export function anotherPiece(name: string): string {
  return `another piece was loaded in the ${name} player`;
}

export function createPiecePlayer<C>(config: PiecePlayerConfig<C>, deps: PiecePlayerDeps) {
  const { engine } = deps;
  const transport = createStore<Transport>(INITIAL_TRANSPORT);
  const follower = new AnchorFollower();
  const superseded = anotherPiece(config.name);
  let wanted: (() => C | null) | null = null;
  let played: (() => unknown) | null = null;
  let entry: Entry<C> | null = null;
  let counter = 0;
  let gate: Gate = null;
  let lastAnchor: Anchor | null = null;
  let held: number | null = 0;
  let heardSinceStart = false;

  const bpmNow = () => config.settings().tempo;

  function report(error: unknown): void {
    if (errorText(error) === superseded || (error instanceof Error && error.message === superseded)) return;
    deps.log.error(`${config.name} player`, error);
  }

  function tellPractice(): void {
    if (!config.practice) return;
    const s = config.settings();
    const sounding = transport.get().status === "playing" && entry !== null && gate === null;
    if (!sounding || !entry) {
      config.practice(null, null);
      return;
    }
    config.practice(played?.() ?? null, {
      what: config.what ?? "chords", bpm: s.tempo, countIn: s.countIn, click: s.click,
      soundPack: entry.sounds ? config.soundPack(entry.sounds) : null,
    });
  }

  /** Runs a step after the entry's load, only while it is still the loaded entry. */
  function send(step: (engine: Engine) => Promise<void>): void {
    const own = entry;
    if (!own) return;
    own.load.then(() => {
      if (entry !== own) return;
      return step(engine).catch(report);
    }, () => {});
  }

  /** Starts the loaded piece once its sounds are the engine's again. */
  function start(go: (engine: Engine) => Promise<void>): void {
    const own = entry;
    send(async (e) => {
      await config.reclaim?.();
      if (entry === own) await go(e);
    });
  }

  function unload(): void {
    const previous = entry;
    if (transport.get().status !== "stopped") {
      const after = previous?.load ?? Promise.resolve();
      void after.then(() => engine.stop(0)).catch(report);
    }
    transport.set(INITIAL_TRANSPORT);
    counter++;
    entry = null;
    gate = null;
    held = 0;
    tellPractice();
  }

  function load(position: number, content: C | null): Promise<void> {
    if (content === null) {
      unload();
      return Promise.resolve();
    }
    const previous = entry;
    const generation = ++counter;
    const settled = previous ? previous.load.catch(() => {}) : Promise.resolve();
    const next: Entry<C> = { content, bpm: bpmNow(), sounds: previous?.sounds ?? null, generation, piece: null, load: Promise.resolve() };
    entry = next;
    held = position;
    follower.reset();
    const stale = () => {
      if (entry !== next) throw new Error(superseded);
    };
    next.load = settled.then(async () => {
      const sounds = await config.sounds();
      stale();
      next.sounds = sounds;
      const piece = config.build(content, next.bpm, sounds);
      next.piece = piece;
      await engine.load(piece);
      stale();
      const s = config.settings();
      await Promise.all([
        engine.setSpeed(1),
        engine.setClick(s.click),
        engine.setClickSubdivision("none"),
        engine.setClickGain(1),
        ...config.setUp(sounds).map((step) => step(engine)),
        engine.setLoop(0, piece.endTick),
        engine.seek(position),
      ]);
    });
    next.load.catch(report);
    return next.load.catch(() => {});
  }

  function startTick(): number {
    if (held !== null) return held;
    if (lastAnchor && entry) return Math.round((lastAnchor.scoreMs * entry.bpm * PPQ) / 60000);
    return 0;
  }

  function runEffect(effect: ReturnType<typeof transportStep>["effect"]): void {
    switch (effect) {
      case "play":
        gate = "awaited";
        heardSinceStart = false;
        start((e) => e.play());
        return;
      case "playWithCountIn": {
        const at = startTick();
        const beatMs = 60000 / bpmNow();
        const intoQuarter = at % PPQ;
        const sinceQuarter = intoQuarter < 0.5 || PPQ - intoQuarter < 0.5 ? PPQ : intoQuarter;
        const leadMs = (sinceQuarter / PPQ) * beatMs;
        gate = "awaited";
        heardSinceStart = false;
        start((e) => e.playWithCountIn(at, COUNT_IN_BEATS, beatMs, leadMs));
        return;
      }
      case "pause":
        gate = null;
        send((e) => e.pause());
        return;
      case "stop":
        gate = null;
        held = 0;
        send((e) => e.stop(0));
        return;
      default:
    }
  }

  function dispatch(action: TransportAction): void {
    const before = transport.get();
    const { state, effect } = transportStep(before, action);
    if (action.type === "heard" && state.status === "playing") held = null;
    if (state !== before) transport.set(state);
    runEffect(effect);
    if (state !== before) tellPractice();
  }

  function positionNow(): number {
    if (held !== null) return held;
    if (!entry) return 0;
    const end = entry.piece?.endTick ?? 0;
    const tick = Math.round((follower.positionAt(deps.now()) * entry.bpm * PPQ) / 60000);
    return end > 0 ? ((tick % end) + end) % end : tick;
  }

  function resume(status: Transport["status"]): void {
    if (status === "playing") {
      transport.set({ status: "paused", before: "paused" });
      dispatch({ type: "playOrPause", countIn: false });
    } else if (status === "countingIn") {
      transport.set({ status: "paused", before: transport.get().before });
      dispatch({ type: "playOrPause", countIn: true });
    }
  }

  function onAnchors(batch: Anchor[]): void {
    if (!entry) return;
    const wasAwaited = gate === "awaited";
    const out = passGate(gate, batch);
    gate = out.gate;
    if (wasAwaited && gate !== "awaited") heardSinceStart = true;
    if (out.taken.length === 0) return;
    follower.push(out.taken);
    lastAnchor = out.taken[out.taken.length - 1];
  }

  const frameOut = { countInBeat: null as number | null, tick: null as number | null, content: null as C | null };

  return {
    transport,
    follower,

    open(content: () => C | null, playedBy: () => unknown): () => void {
      wanted = content;
      played = playedBy;
      const stop = followAnchors("piece", { listen: deps.listen, clock: deps.clock, now: deps.now }, onAnchors, report);
      void load(0, content());
      return () => {
        stop();
        if (wanted === content) {
          wanted = null;
          unload();
        }
      };
    },

    playOrPause(): void {
      if (!entry && wanted) void load(held ?? 0, wanted());
      if (!entry) return;
      if (transport.get().status === "stopped" && bpmNow() !== entry.bpm) void load(held ?? 0, wanted?.() ?? entry.content);
      dispatch({ type: "playOrPause", countIn: config.settings().countIn });
    },
    stop(): void {
      dispatch({ type: "stop" });
    },
    cancelCountIn(): void {
      dispatch({ type: "cancelCountIn" });
    },
    seek(tick: number): void {
      if (transport.get().status !== "playing" || held !== null) held = tick;
      send((e) => e.seek(tick));
      dispatch({ type: "seek" });
    },

    tempoChanged(): void {
      const own = entry;
      if (!own) return;
      const scale = bpmNow() / own.bpm;
      send((e) => e.setSpeed(scale));
    },
    clickChanged(): void {
      const on = config.settings().click;
      send((e) => e.setClick(on));
    },
    rebuild(mapper: PositionMapper = () => 0): Promise<void> {
      const status = transport.get().status;
      const oldEnd = entry?.piece?.endTick ?? 0;
      const position = positionNow();
      const content = wanted?.() ?? null;
      const previous = entry;
      const done = load(0, content);
      const own = entry;
      if (own && own !== previous) {
        // The new end is known only once built: map the position then.
        own.load = own.load.then(() => {
          const at = mapper(position, oldEnd, own.piece?.endTick ?? 0);
          held = at;
          return engine.seek(at);
        });
        own.load.catch(report);
      }
      resume(status);
      return done.then(() => own?.load.catch(() => {}));
    },
    soundChanged(mapper?: PositionMapper): Promise<void> {
      if (transport.get().status === "playing") void engine.pause().catch(report);
      return this.rebuild(mapper);
    },
    restart(): Promise<void> {
      const status = transport.get().status;
      if (status === "paused") dispatch({ type: "stop" });
      const done = load(0, wanted?.() ?? null);
      resume(status === "paused" ? "stopped" : status);
      return done;
    },

    frame(t: number): { countInBeat: number | null; tick: number | null; content: C | null } {
      const a = follower.anchorAt(t);
      const open = gateOpen(gate, t);
      if (open) {
        const opened = gate !== null;
        gate = null;
        if (a) {
          const status = transport.get().status;
          if ((status === "countingIn" && a.playing) || (status === "playing" && !a.playing)) dispatch({ type: "heard", playing: a.playing });
          else if (status === "playing" && a.playing) held = null;
        }
        // A play without count-in changes no status when it is first heard: practice time starts here.
        if (opened) tellPractice();
      }
      const status = transport.get().status;
      frameOut.countInBeat = status === "countingIn" && open && a && a.countInBeat > 0 ? a.countInBeat : null;
      frameOut.tick = status === "stopped" || !entry ? null : positionNow();
      frameOut.content = entry?.content ?? null;
      return frameOut;
    },

    loadedContent: (): C | null => entry?.content ?? null,
    wantedContent: (): C | null => wanted?.() ?? null,
    sounding(): boolean {
      const s = transport.get().status;
      return s === "playing" || s === "countingIn";
    },
    heardSinceStart: () => heardSinceStart,
    send,
    /** Settles when the loaded entry's load has settled. */
    settled: (): Promise<void> => (entry ? entry.load.catch(() => {}) : Promise.resolve()),
  };
}

export type PiecePlayer<C> = ReturnType<typeof createPiecePlayer<C>>;

/** The progression player's rebuild mapper: the start of the position's bar (3840 ticks) when the new piece holds it. */
export function barStartMapper(position: number, _oldEnd: number, newEnd: number): number {
  const start = Math.floor(position / 3840) * 3840;
  return start < newEnd ? start : 0;
}
