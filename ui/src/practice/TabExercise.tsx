// A tab exercise on its page: the exercise's file read and retuned, its
// piece built and handed to the tab player in exercise mode, the written
// bars drawn, and the tab player's transport mirrored into the practice state.
import type { model } from "@coderline/alphatab";
import { useEffect, useMemo, useRef, useState } from "react";
import { LineView, type CursorSource } from "../notation/LineView";
import type { NotationModel } from "../notation/model";
import { toNotationModel } from "../notation/notation_model";
import { createFrameClock, pageClock } from "../player/follow";
import { readTab } from "../player/gp_reader";
import type { Retuned } from "../player/details";
import { trackName, type MidiPiece } from "../player/load_request";
import { tabPlayer } from "../player/player";
import { prepareTab } from "../player/retuning";
import type { ScorePointer } from "../player/selection";
import type { TrackRow } from "../player/screen/MixerRows";
import { descriptorsOf, passAt, type TrackSound } from "../player/tab_player";
import { createStore } from "../shell/store";
import { library } from "../shell/library";
import { MissingFileError } from "../shell/library_changes";
import { log } from "../shell/log";
import { useStore } from "../shell/store";
import type { Subdivision } from "../shell/stored_state";
import { used } from "../shell/usage";
import type { ExerciseRecord } from "./collections";
import { session } from "./exercise_session";
import {
  buildExercisePiece, CORRUPTED, exercisePlayback, placeOf, tickOf, withPasses, writtenBars,
  type BarSignature, type BuildSettings, type ExercisePiece, type Ramp,
} from "./exercise_passes";
import { withTrackSound } from "./exercise_page";
import { practiceSaver } from "./savers";

export const FAILURE_TEXT = {
  missing: "The tab file was moved or deleted.",
  unreadable: "The tab file could not be read.",
  unsupported: CORRUPTED,
} as const;

type Practice = {
  countIn?: boolean;
  subdivision?: Subdivision;
  ramp?: Ramp & { on: boolean };
  metronome?: { sound: string; volume: number };
  trackSounds?: TrackSound[];
  trackVolumes?: [number, number][];
};

interface Prepared {
  score: model.Score;
  source: MidiPiece;
  played: number[];
  tracks: number[];
  written: NotationModel;
  retuned: Retuned;
}

/** What the page around a tab exercise shows of it: its played tracks, its retuning, whether it can play. */
export interface TabExerciseView {
  id: string;
  /** The piece is loaded into the tab player. */
  ready: boolean;
  score: model.Score;
  /** The exercise's own track in the score. */
  track: number;
  tracks: TrackRow[];
  retuned: Retuned;
}

export const tabExerciseView = createStore<TabExerciseView | null>(null);

type Preparation = { kind: "preparing" } | { kind: "ready"; prepared: Prepared } | { kind: "failed"; reason: keyof typeof FAILURE_TEXT };

/** Reads and prepares the exercise's file: its score, the tab's playback of the played tracks and the written bars. */
export async function prepareExercise(bytes: Uint8Array, exercise: ExerciseRecord, retuning: unknown): Promise<Prepared> {
  const { score, moved, infos, plan } = await prepareTab(bytes, retuning, (b) => readTab(b), log.warn);
  const content = exercise.content as { track?: number; along?: number[]; bars?: { first: number; last: number } | null };
  const { played, tracks, source } = exercisePlayback(score, content.track ?? 0, content.along ?? [], content.bars ?? null);
  const written = writtenBars(toNotationModel(score, moved), played, tracks[0]);
  return { score, source, played, tracks, written, retuned: { infos, plan } };
}

/** The settings of a build: the exercise's tempo, its ramp when on, the loop's bars when the ramp and loop are on. */
export function settingsOf(exercise: ExerciseRecord, loop: { on: boolean; selection: { first: number; last: number } | null }): BuildSettings {
  const p = exercise.practice as Practice;
  const ramp = p.ramp?.on ? { start: p.ramp.start, target: p.ramp.target, increase: p.ramp.increase, every: p.ramp.every } : null;
  return { bpm: exercise.currentBpm, ramp, bars: ramp && loop.on && loop.selection ? loop.selection : null };
}

const sameSettings = (a: BuildSettings | null, b: BuildSettings) => a !== null && JSON.stringify(a) === JSON.stringify(b);

/** The piece as the tab player sees it: passes numbered by the written bar they play. */
function viewOf(piece: ExercisePiece, played: readonly number[], settings: BuildSettings): MidiPiece {
  const perPass = piece.bars.length;
  // A pass of the loop's bars only starts at the loop's first written bar.
  const first = settings.bars && perPass < played.length ? settings.bars.first : 0;
  return withPasses(piece, piece.passes.map((p, i) => ({ ...p, bar: first + (i % perPass) })));
}

function cursorSource(): CursorSource {
  const clock = createFrameClock();
  return {
    position: (time) => tabPlayer.position(time),
    passes: () => tabPlayer.passes(),
    heardBar: (tick) => passAt(tabPlayer.passes(), tick)?.bar ?? null,
    playing: () => tabPlayer.state.get().transport.status === "playing",
    home: () => tabPlayer.home(),
    displayTime: (timestamp) => clock.displayTime(timestamp),
  };
}

/** The page's controls of a tab exercise: play (rebuilding when the settings changed) and tempo. */
export const tabExercise = {
  play: () => {},
  tempo: (_bpm: number) => {},
};

const STALE_MS = 1000;

/** The practice session drives the tab player through these, as it drives the metronome. */
const driver = {
  playOrPause: () => tabExercise.play(),
  stop: () => tabPlayer.stop(),
  cancelCountIn: () => tabPlayer.cancelCountIn(),
  stale: (t: number) => {
    const a = tabPlayer.follower.anchorAt(t);
    return !a || t - a.heardAtMs > STALE_MS;
  },
  loop: () => tabPlayer.state.get().loop,
};

export function TabExercise({ exercise }: { exercise: ExerciseRecord }) {
  const [prep, setPrep] = useState<Preparation>({ kind: "preparing" });
  const [drawn, setDrawn] = useState(false);
  const state = useStore(tabPlayer.state);
  const scroller = useRef<HTMLDivElement>(null);
  const source = useMemo(cursorSource, []);
  const latest = useRef(exercise);
  latest.current = exercise;
  const built = useRef<{ settings: BuildSettings; piece: ExercisePiece } | null>(null);
  const content = JSON.stringify(exercise.content);
  const retuning = JSON.stringify((exercise as { retuning?: unknown }).retuning ?? null);

  useEffect(() => tabPlayer.followAnchors(), []);
  useEffect(() => session.attachTab(driver), []);

  // Every display frame the tab player hears what plays; the count-in beat shows.
  const [beat, setBeat] = useState<number | null>(null);
  useEffect(() => {
    const clock = createFrameClock();
    let shown: number | null = null;
    let frame = requestAnimationFrame(function each(timestamp) {
      frame = requestAnimationFrame(each);
      const info = tabPlayer.frame(clock.displayTime(timestamp));
      if (info.countInBeat !== shown) setBeat((shown = info.countInBeat));
      if (info.tempo !== null && tabPlayer.state.get().transport.status === "playing") session.showHeard(Math.round(info.tempo));
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  // Where a retune found the piece, to build it again there.
  const keep = useRef<{ tick: number | null; playing: boolean } | null>(null);
  // Read and prepare the file again when what is played changes.
  const lastRead = useRef<{ id: string; content: string } | null>(null);
  useEffect(() => {
    let live = true;
    // Only the retuning changed: the piece is built again where it is heard.
    const sameContent = lastRead.current?.id === exercise.id && lastRead.current.content === content;
    lastRead.current = { id: exercise.id, content };
    if (sameContent && built.current && tabPlayer.loadedId() === exercise.id) {
      const status = tabPlayer.state.get().transport.status;
      const playing = status === "playing";
      if (playing) tabPlayer.playOrPause();
      keep.current = { tick: status === "stopped" ? null : tabPlayer.position(pageClock()), playing };
    } else keep.current = null;
    setPrep({ kind: "preparing" });
    setDrawn(false);
    library.run("readExercise", { id: exercise.id }).then(
      async (bytes) => {
        try {
          const prepared = await prepareExercise(bytes as Uint8Array, latest.current, JSON.parse(retuning));
          if (live) setPrep({ kind: "ready", prepared });
        } catch (error) {
          log.warn("exercise piece", `tab not prepared: ${error instanceof Error ? error.message : String(error)}`);
          if (live) setPrep({ kind: "failed", reason: "unsupported" });
        }
      },
      (error) => {
        if (live) setPrep({ kind: "failed", reason: error instanceof MissingFileError && error.missing ? "missing" : "unreadable" });
      },
    );
    return () => {
      live = false;
    };
  }, [exercise.id, content, retuning]);

  const prepared = prep.kind === "ready" ? prep.prepared : null;

  // Builds and loads the piece; a rebuild keeps the place.
  const load = (settings: BuildSettings, keepTick: number | null) => {
    if (!prepared) return Promise.resolve();
    const e = latest.current;
    const p = e.practice as Practice;
    let piece: ExercisePiece;
    try {
      piece = buildExercisePiece(prepared.source, prepared.score.masterBars as BarSignature[], prepared.played, settings, log);
    } catch (error) {
      log.warn("exercise piece", error instanceof Error ? error.message : String(error));
      setPrep({ kind: "failed", reason: "unsupported" });
      return Promise.resolve();
    }
    const old = built.current;
    const startTick = old && keepTick !== null ? tickOf(piece, placeOf(old.piece, keepTick) ?? { bar: piece.bars[0], offset: 0, round: 0 }) : 0;
    built.current = { settings, piece };
    const s = tabPlayer.state.get();
    const keepLoop = old !== null && tabPlayer.loadedId() === e.id;
    return tabPlayer.openExercise({
      id: e.id,
      score: prepared.score,
      tracks: prepared.tracks,
      piece: viewOf(piece, prepared.played, settings),
      bars: prepared.played.map((b) => prepared.score.masterBars[b]),
      barStarts: prepared.written.masterBars.map((m) => m.start),
      loop: piece.loop,
      ramped: piece.ramped,
      speed: 1,
      countIn: p.countIn ?? true,
      click: session.state.get().click,
      clickVolume: p.metronome?.volume ?? 100,
      subdivision: p.subdivision ?? "none",
      trackVolumes: p.trackVolumes ?? [],
      trackSounds: p.trackSounds ?? [],
      selection: keepLoop ? s.selection : null,
      loopOn: keepLoop ? s.loop : false,
      startTick,
      saveSound: (sound) =>
        practiceSaver.update(e.id, latest.current.practice, (value) => ({
          ...value,
          trackSounds: withTrackSound((value.trackSounds as TrackSound[] | undefined) ?? [], sound),
        })),
      saveVolumes: (volumes) => practiceSaver.update(e.id, latest.current.practice, (value) => ({ ...value, trackVolumes: volumes })),
    });
  };

  // The first build once the file is prepared; a new preparation of the same
  // exercise (a retune) keeps the place and plays on when it played.
  useEffect(() => {
    if (!prepared) return;
    const id = latest.current.id;
    const again = keep.current;
    keep.current = null;
    // Anything else that changed what is played starts the player afresh.
    if (!again) {
      built.current = null;
      tabPlayer.close(id);
    }
    const settings = again && built.current ? built.current.settings : settingsOf(latest.current, { on: false, selection: null });
    const view = {
      id,
      score: prepared.score,
      track: prepared.tracks[0] ?? 0,
      tracks: descriptorsOf(prepared.score, prepared.tracks).map((sound) => ({ index: sound.index, name: trackName(prepared.score, sound.index), sound })),
      retuned: prepared.retuned,
    };
    tabExerciseView.set({ ...view, ready: false });
    void load(settings, again?.tick ?? null).then(() => {
      if (latest.current.id !== id) return;
      tabExerciseView.set({ ...view, ready: true });
      if (again?.playing && tabPlayer.state.get().transport.status !== "playing") tabPlayer.playOrPause();
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prepared]);
  useEffect(() => {
    const id = exercise.id;
    return () => {
      tabExerciseView.set(null);
      tabPlayer.close(id);
    };
  }, [exercise.id]);

  // The practice state mirrors the tab player's transport.
  useEffect(() => {
    let last = tabPlayer.state.get().transport;
    return tabPlayer.state.subscribe(() => {
      const now = tabPlayer.state.get().transport;
      if (now === last || tabPlayer.loadedId() !== latest.current.id) return;
      last = now;
      const t = pageClock();
      const tick = tabPlayer.position(t) ?? 0;
      const passes = built.current?.piece.passes ?? [];
      const bar = Math.max(0, passes.findIndex((p) => tick < p.end));
      session.dispatch({ type: "mirror", transport: now, now: t, bar });
    });
  }, []);

  tabExercise.play = () => {
    const current = built.current;
    const status = tabPlayer.state.get().transport.status;
    const s = tabPlayer.state.get();
    const wanted = settingsOf(latest.current, { on: s.loop, selection: s.selection });
    if ((status === "stopped" || status === "paused") && current && !sameSettings(current.settings, wanted)) {
      const at = status === "paused" ? tabPlayer.position(pageClock()) : null;
      void load(wanted, at).then(() => tabPlayer.playOrPause());
      return;
    }
    tabPlayer.playOrPause();
  };
  tabExercise.tempo = (bpm: number) => {
    const current = built.current;
    if (!current || current.piece.ramped || tabPlayer.state.get().transport.status === "stopped") return;
    tabPlayer.setExerciseSpeed(bpm / current.settings.bpm);
  };

  // The click follows the practice state's.
  const click = useStore(session.state).click;
  useEffect(() => tabPlayer.setClick(click), [click]);

  const onGesture = (pointer: ScorePointer) => {
    const sought = tabPlayer.selectOrSeek(pointer);
    used(pointer.type === "drag" ? "tabs.select" : "tabs.seek", "button");
    return sought;
  };

  if (prep.kind === "failed")
    return (
      <div className="tab-failure" role="alert">
        <h2>Could Not Load Exercise</h2>
        <p>{FAILURE_TEXT[prep.reason]}</p>
      </div>
    );
  const opensAt = state.loop && state.selection ? state.selection.first : null;
  return (
    <div className="tab-exercise">
      {prepared && (
        <div className="tab-score" ref={scroller}>
          <LineView
            model={prepared.written}
            track={0}
            notation="tab"
            zoom={1}
            opensAt={opensAt}
            selection={state.loop ? state.selection : null}
            source={source}
            status={state.transport.status}
            scroller={scroller}
            onGesture={onGesture}
            onRendered={() => setDrawn(true)}
            onFailed={() => setPrep({ kind: "failed", reason: "unsupported" })}
          />
        </div>
      )}
      {beat !== null && state.transport.status === "countingIn" && (
        <div
          className="count-in-overlay"
          data-usage="count-in.cancel"
          onPointerDown={() => {
            session.cancelCountIn();
            used("count-in.cancel", "button");
          }}
        >
          <span className="count-in-beat" aria-live="assertive">
            {beat}
          </span>
        </div>
      )}
      {!drawn && (
        <div className="tab-preparing" role="status">
          <span className="spinner" aria-hidden="true" />
          Preparing exercise…
        </div>
      )}
    </div>
  );
}
