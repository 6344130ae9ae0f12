// Listening to a pack's exercises before adding them: a line's bars built as
// a tab exercise plays them, at the line's tempo, on the tracks' default
// sounds. One preview at a time, each waiting for the engine to stop the one
// before and giving up at its next step when another play or stop came in.
import type { model } from "@coderline/alphatab";
import { errorText } from "../shell/error_text";
import { createStore } from "../shell/store";
import type { PlayedAbout } from "../usage";
import type { Engine } from "../player/engine";
import { AnchorFollower, type ClockOffset, followAnchors, type Gate, type Listen, passGate, scoreMsToTicks } from "../player/follow";
import { makePiece, PPQ } from "../player/load_request";
import { type Invoke, type Pack, prepare, routing } from "../player/sounds";
import { planOf } from "../player/tab_player";
import { volumeGain } from "../player/transport";
import {
  type BarSignature, type BuildLog, buildExercisePiece, type ExercisePiece, exercisePlayback,
} from "../practice/exercise_passes";
import type { Card, PackLine } from "./catalogue";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : errorText(error));

type Score = model.Score;

export interface ListenState {
  pack: string | null;
  playing: number | null;
  failed: number[];
}

export interface PreviewDeps {
  engine: Engine;
  invoke: Invoke;
  listen: Listen;
  clock: ClockOffset;
  now: () => number;
  packs: () => Promise<Pack[]>;
  fetchFile: (pack: string, item: string) => Promise<Uint8Array>;
  readTab: (bytes: Uint8Array) => Promise<Score>;
  played: (about: PlayedAbout, seconds: number) => void;
  log: { error(source: string, value: unknown): void } & BuildLog;
  /** Calls `each` with the page's time on every display frame until the answer is called. */
  frames?: (each: (t: number) => void) => () => void;
}

class Superseded extends Error {}

function animationFrames(each: (t: number) => void): () => void {
  let frame = requestAnimationFrame(function step() {
    frame = requestAnimationFrame(step);
    each(performance.timeOrigin + performance.now());
  });
  return () => cancelAnimationFrame(frame);
}

/** A line as a tab exercise plays it: its bars with repeats played out, its track and along tracks, at its target tempo. */
export function previewPiece(score: Score, line: PackLine, log: BuildLog): { piece: ExercisePiece; tracks: number[] } {
  const { played, tracks, source } = exercisePlayback(score, line.track, line.along ?? [], line.bars ?? null);
  const piece = buildExercisePiece(source, score.masterBars as BarSignature[], played, { bpm: line.target, ramp: null, bars: null }, log);
  return { piece, tracks };
}

interface Current {
  card: Card;
  line: PackLine;
  place: number;
  follower: AnchorFollower;
  gate: Gate;
  piece: ExercisePiece | null;
  unfollow: () => void;
  loading: Promise<void>;
}

export function createPreview(deps: PreviewDeps) {
  const frames = deps.frames ?? animationFrames;
  const state = createStore<ListenState>({ pack: null, playing: null, failed: [] });
  const progress = createStore(0);
  let token = 0;
  let stopped: Promise<void> = Promise.resolve();
  let current: Current | null = null;

  function stop(): void {
    token += 1;
    const was = current;
    current = null;
    progress.set(0);
    if (state.get().playing !== null) state.set((s) => ({ ...s, playing: null }));
    if (!was) return;
    was.unfollow();
    // Heard from the start's heard time until now, or until the heard positions stopped.
    const t = deps.now();
    const from = typeof was.gate === "number" ? was.gate : null;
    const seconds = from !== null && from < t ? (was.follower.soundedUntil(t) - from) / 1000 : 0;
    if (seconds > 0)
      deps.played({ what: "preview", bpm: was.line.target, pack: { id: was.card.id, version: was.card.version, place: was.place } }, seconds);
    stopped = was.loading
      .catch(() => undefined)
      .then(() => deps.engine.stop(0))
      .catch((error) => deps.log.error("marketplace", error));
  }

  /** One display frame: the progress bar, and the end of a preview whose playback has stopped. */
  function frame(entry: Current, t: number): void {
    if (current !== entry || typeof entry.gate !== "number" || t < entry.gate || !entry.piece) return;
    const heard = scoreMsToTicks(entry.follower.positionAt(t), entry.piece.tempos, PPQ);
    progress.set(Math.min(1, Math.max(0, heard / Math.max(1, entry.piece.endTick))));
    if (!entry.follower.playingAt(t)) stop();
  }

  async function play(card: Card, line: PackLine, index: number): Promise<void> {
    stop();
    const my = token;
    state.set((s) => ({ pack: card.id, playing: index, failed: s.pack === card.id ? s.failed : [] }));
    const check = () => {
      if (my !== token) throw new Superseded();
    };
    let settle: () => void = () => undefined;
    const loading = new Promise<void>((resolve) => (settle = resolve));
    const entry: Current = {
      card, line, place: index + 1, follower: new AnchorFollower(), gate: null, piece: null, unfollow: () => undefined, loading,
    };
    current = entry;
    try {
      await stopped;
      check();
      // 1. The file, read.
      const bytes = await deps.fetchFile(card.id, line.item);
      check();
      const score = await deps.readTab(bytes);
      check();
      // 2. The line's piece.
      const { piece, tracks } = previewPiece(score, line, deps.log);
      // 3. Default sounds, prepared; the engine loaded and its channels set.
      const packs = await deps.packs().catch(() => [] as Pack[]);
      check();
      const plan = planOf(score, tracks, new Map(), packs);
      const { prepared, failures } = await prepare(deps.invoke, plan, piece.channels, "store", "first", () => my === token);
      for (const failure of failures) deps.log.error("track sounds", failure);
      check();
      const { piece: request } = makePiece(piece, routing(plan, prepared));
      await deps.engine.load(request);
      check();
      const channels = [...new Set([...piece.channels.values()].flat())].sort((a, b) => a - b);
      await Promise.all([
        deps.engine.setSpeed(1),
        deps.engine.setClick(false),
        deps.engine.setClickGain(volumeGain(100)),
        deps.engine.setAudibleChannels(channels),
        ...channels.map((c) => deps.engine.setChannelGain(c, volumeGain(100))),
      ]);
      check();
      // 4. Playing, followed from the first heard position of this start.
      entry.piece = piece;
      entry.gate = "awaited";
      const unlisten = followAnchors("piece", deps, (batch) => {
        if (current !== entry) return;
        const { gate, taken } = passGate(entry.gate, batch);
        entry.gate = gate;
        if (taken.length > 0) entry.follower.push(taken);
      }, (error) => deps.log.error("marketplace", error));
      const stopFrames = frames((t) => frame(entry, t));
      entry.unfollow = () => {
        unlisten();
        stopFrames();
      };
      if (current !== entry) entry.unfollow();
      await deps.engine.play();
      settle();
    } catch (error) {
      settle();
      if (error instanceof Superseded || my !== token) return;
      deps.log.error("marketplace", `pack ${card.id}: exercise ${index + 1} couldn't be played: ${messageOf(error)}`);
      stop();
      state.set((s) => ({ ...s, failed: s.failed.includes(index) ? s.failed : [...s.failed, index] }));
    }
  }

  return {
    state,
    progress,
    play,
    stop,
    /** Entering a pack page: another pack's preview stops; the failures start afresh. */
    enter(pack: string): void {
      if (state.get().pack !== pack) stop();
      state.set((s) => ({ ...s, pack, failed: [] }));
    },
    leave(): void {
      stop();
      state.set((s) => ({ ...s, failed: [] }));
    },
  };
}
