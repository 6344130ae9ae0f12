// Listening to a pack's exercises before adding them: one preview at a time,
// each waiting for the engine to stop the one before and giving up at its
// next step when another play or stop came in meanwhile.
import type { model } from "@coderline/alphatab";
import { errorText } from "../shell/error_text";
import { createStore } from "../shell/store";
import type { PlayedAbout } from "../usage";
import type { Engine } from "../player/engine";
import { type Anchor, type ClockOffset, followAnchors, type Listen } from "../player/follow";
import { generate, makePiece, type MidiPiece } from "../player/load_request";
import { type Invoke, type Pack, prepare, routing } from "../player/sounds";
import { planOf } from "../player/tab_player";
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
  log: { error(source: string, value: unknown): void };
}

class Superseded extends Error {}

/** The ticks a line plays: its bars on their first pass, or the whole piece. */
export function window(midi: Pick<MidiPiece, "passes" | "endTick">, bars: PackLine["bars"]): { start: number; end: number } {
  if (!bars) return { start: 0, end: midi.endTick };
  const first = midi.passes.find((p) => p.bar === bars.first - 1);
  if (!first) return { start: 0, end: midi.endTick };
  const last = midi.passes.find((p) => p.bar === bars.last - 1 && p.start >= first.start) ?? first;
  return { start: first.start, end: Math.max(first.end, last.end) };
}

export function createPreview(deps: PreviewDeps) {
  const state = createStore<ListenState>({ pack: null, playing: null, failed: [] });
  const progress = createStore(0);
  let token = 0;
  let stopped: Promise<void> = Promise.resolve();
  let current: {
    card: Card;
    line: PackLine;
    place: number;
    unfollow: () => void;
    heardFrom: number | null;
    heardMs: number;
    loading: Promise<void>;
  } | null = null;

  function stop(): void {
    token += 1;
    const was = current;
    current = null;
    progress.set(0);
    if (state.get().playing !== null) state.set((s) => ({ ...s, playing: null }));
    if (!was) return;
    was.unfollow();
    const seconds = (was.heardMs + (was.heardFrom !== null ? deps.now() - was.heardFrom : 0)) / 1000;
    if (seconds > 0)
      deps.played({ what: "preview", bpm: was.line.target, pack: { id: was.card.id, version: was.card.version, place: was.place } }, seconds);
    stopped = was.loading.catch(() => undefined).then(() => deps.engine.stop(0)).catch((error) => deps.log.error("marketplace", error));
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
    const entry = { card, line, place: index + 1, unfollow: (() => undefined) as () => void, heardFrom: null as number | null, heardMs: 0, loading };
    current = entry;
    try {
      await stopped;
      check();
      const bytes = await deps.fetchFile(card.id, line.item);
      check();
      const score = await deps.readTab(bytes);
      check();
      const tracks = [line.track, ...(line.along ?? [])].filter((t, i, all) => t < score.tracks.length && all.indexOf(t) === i);
      if (tracks.length === 0) throw new Error(`the file has no track ${line.track}`);
      const midi = generate(score, new Set(tracks));
      const packs = await deps.packs().catch(() => [] as Pack[]);
      check();
      const plan = planOf(score, tracks, new Map(), packs);
      const { prepared } = await prepare(deps.invoke, plan, midi.channels, "store");
      check();
      const { piece } = makePiece(midi, routing(plan, prepared));
      piece.tempos = [[0, line.target]];
      const { start, end } = window(midi, line.bars);
      await deps.engine.load(piece);
      check();
      const channels = [...new Set([...midi.channels.values()].flat())].sort((a, b) => a - b);
      await Promise.all([
        deps.engine.setSpeed(1),
        deps.engine.setClick(false),
        deps.engine.setClickGain(1),
        deps.engine.setAudibleChannels(channels),
        ...channels.map((c) => deps.engine.setChannelGain(c, 1)),
        deps.engine.seek(start),
      ]);
      check();
      const msPerTick = 60_000 / line.target / 960;
      const span = Math.max(1, (end - start) * msPerTick);
      entry.unfollow = followAnchors("piece", deps, (batch: Anchor[]) => {
        if (current !== entry) return;
        for (const anchor of batch) {
          if (anchor.playing && entry.heardFrom === null) entry.heardFrom = deps.now();
          // Anchors from before the start describe the last piece.
          if (entry.heardFrom === null) continue;
          const done = (anchor.scoreMs - start * msPerTick) / span;
          progress.set(Math.min(1, Math.max(0, done)));
          if (anchor.ended || done >= 1 || (!anchor.playing && entry.heardFrom !== null)) {
            stop();
            return;
          }
        }
      }, (error) => deps.log.error("marketplace", error));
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
