// An open tab (#/tabs/{id}) in the Tabs screen's centre: its laid-out lines,
// transport and tracks column.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { KeyHints, type KeyHint } from "../../shell/KeyHints";
import { library } from "../../shell/library";
import { MissingFileError } from "../../shell/library_changes";
import { log } from "../../shell/log";
import { plainKeyAllowed } from "../../shell/platform";
import { focusMode } from "../../shell/shell_state";
import { setFocusMode } from "../../shell/focus_mode";
import { useStore } from "../../shell/store";
import { onOff, used } from "../../shell/usage";
import type { NotationModel } from "../../notation/model";
import { LineView, type CursorSource } from "../../notation/LineView";
import { checkMusicFont } from "../../notation/music_font";
import { canZoomIn, canZoomOut } from "../../notation/score_geometry";
import { setNotation, useZoomCommands, viewSetting, zoomView } from "../../notation/view_setting";
import { createFrameClock } from "../follow";
import { TabRefusal } from "../gp_reader";
import { openInWorker, type SafeOpening } from "../open_in_worker";
import { playableTracks, shownTrack as pickShown, trackName } from "../load_request";
import { tabPlayer } from "../player";
import { detailRows, type Retuned } from "../details";
import { useOwnTunings } from "../../theory/own_tunings";
import type { Retuning } from "../retuning";
import type { ScorePointer } from "../selection";
import { scalePlace, songKey } from "../song_key";
import { openScalesOn } from "../../theory/open_scales";
import { referenceTuning } from "../../theory/tuning_choice";
import { descriptorsOf, passAt, type TrackSound } from "../tab_player";
import { createExerciseFromLoop } from "../../practice/editor_entries";
import { focusOf, heldKeyRecorder, KEY_CONTROLS, keyAction, takesKey } from "./keys";
import { useReportedTab } from "./reported_tab";
import { useScoreRoom } from "./score_room";
import { TracksColumn, type TrackRow } from "./TracksColumn";
import { TransportBar } from "./TransportBar";
import type { model } from "@coderline/alphatab";

interface Tab {
  id: string;
  title: string;
  artist: string;
  shownTrack: number | null;
  practice: unknown;
  trackSounds: TrackSound[] | null;
  notes: string | null;
  retuning?: unknown;
}

type Preparation =
  | { kind: "preparing" }
  | { kind: "ready"; score: model.Score; notation: NotationModel; retuned: Retuned }
  | { kind: "failed"; reason: "missing" | "unreadable" | "unsupported" };

const FAILURE_TEXT = {
  missing: "The tab file was moved or deleted.",
  unreadable: "The tab file could not be read.",
  unsupported: "The tab file is corrupted or in an unsupported format.",
} as const;

/** A refusal with what was wrong, any other failure with its message. */
function refusalText(error: unknown): string {
  if (error instanceof TabRefusal) return `${error.message} (${error.detail})`;
  return error instanceof Error ? error.message : String(error);
}

const tabsQuery = {
  queryKey: ["library", "tabs"],
  queryFn: async () => (await library.run("tabs")) as { tabs: Tab[] },
};


const HINTS: KeyHint[] = [
  { keys: "Space", label: "Play / Pause" },
  { keys: "Return", label: "Stop" },
  { keys: "↓ ↑", label: "Speed" },
  { keys: "C", label: "Count-in" },
  { keys: "M", label: "Click" },
];
const LOOP_HINT: KeyHint = { keys: "L", label: "Loop" };

/** Every display frame: the count-in beat and the heard tempo at the frame's display time. */
function useFrames(): { countInBeat: number | null; tempo: number | null } {
  const [beat, setBeat] = useState<number | null>(null);
  const [tempo, setTempo] = useState<number | null>(null);
  useEffect(() => {
    const clock = createFrameClock();
    let shownBeat: number | null = null;
    let shownTempo: number | null = null;
    let frame = requestAnimationFrame(function each(timestamp) {
      frame = requestAnimationFrame(each);
      const info = tabPlayer.frame(clock.displayTime(timestamp));
      // State changes only when the shown values do.
      if (info.countInBeat !== shownBeat) setBeat((shownBeat = info.countInBeat));
      if (info.tempo !== shownTempo) setTempo((shownTempo = info.tempo));
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return { countInBeat: beat, tempo };
}

/** The tab player as the cursor's source, with its own frame clock. */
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

function onPointer(pointer: ScorePointer): number | null {
  const sought = tabPlayer.selectOrSeek(pointer);
  used(pointer.type === "drag" ? "tabs.select" : "tabs.seek", "button");
  return sought;
}

function useKeys(ready: boolean) {
  useEffect(() => {
    const heldSpeed = heldKeyRecorder(
      () => tabPlayer.state.get().speed,
      (value) => used("transport.speed", "shortcut", { value }),
    );
    const down = (event: KeyboardEvent) => {
      const s = tabPlayer.state.get();
      const context = {
        ...focusOf(document.activeElement),
        overlayOpen: !plainKeyAllowed({ metaKey: false, ctrlKey: false, altKey: false, shiftKey: false }),
        countingIn: s.transport.status === "countingIn",
        ready,
      };
      if (!takesKey(event, context)) return;
      // The screen's key, whatever button, switch or menu trigger has focus: it
      // neither activates that control nor opens its menu.
      event.preventDefault();
      event.stopPropagation();
      const action = keyAction(event, context);
      if (!action) return;
      const control = KEY_CONTROLS[action];
      switch (action) {
        case "playOrPause":
          tabPlayer.playOrPause();
          return used(control, "shortcut");
        case "stop":
          tabPlayer.stop();
          return used(control, "shortcut");
        case "speedUp":
        case "speedDown":
          heldSpeed.pressed();
          tabPlayer.stepSpeed(action === "speedUp" ? 1 : -1);
          return;
        case "loop":
          if (!s.selection) return;
          tabPlayer.setLoop(!s.loop);
          return used(control, "shortcut", { option: onOff(!s.loop) });
        case "countIn":
          tabPlayer.setCountIn(!s.countIn);
          return used(control, "shortcut", { option: onOff(!s.countIn) });
        case "click":
          tabPlayer.setClick(!s.click);
          return used(control, "shortcut", { option: onOff(!s.click) });
        case "cancelCountIn":
          tabPlayer.cancelCountIn();
          return used(control, "shortcut");
      }
    };
    const settle = () => heldSpeed.released();
    const up = (event: KeyboardEvent) => {
      if (event.key === "ArrowUp" || event.key === "ArrowDown") settle();
    };
    // Taken before the focused control sees it.
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", settle);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", settle);
    };
  }, [ready]);
}

function CountInOverlay({ beat }: { beat: number }) {
  return createPortal(
    <div
      className="count-in-overlay"
      data-usage="count-in.cancel"
      onPointerDown={() => {
        tabPlayer.cancelCountIn();
        used("count-in.cancel", "button");
      }}
    >
      <span className="count-in-beat" aria-live="assertive">
        {beat}
      </span>
    </div>,
    document.body,
  );
}

function OpenTab({ id }: { id: string }) {
  const tabs = useQuery(tabsQuery);
  const tab = tabs.data?.tabs.find((t) => t.id === id) ?? null;
  const listed = tabs.isSuccess;
  const [prep, setPrep] = useState<Preparation>({ kind: "preparing" });
  const [drawn, setDrawn] = useState(false);
  const [shown, setShown] = useState(0);
  const opened = useRef<Tab | null>(null);
  const state = useStore(tabPlayer.state);
  const focus = useStore(focusMode);
  const ready = prep.kind === "ready";
  const { countInBeat, tempo } = useFrames();
  const scroller = useRef<HTMLDivElement>(null);
  const source = useMemo(cursorSource, []);
  const view = useStore(viewSetting);
  const shownScore = ready && drawn;
  useZoomCommands(shownScore, view.zoom);
  useKeys(ready);
  useScoreRoom();

  useEffect(() => tabPlayer.followAnchors(), []);
  // Once a run, after the first drawing: whether the web view draws the music font or boxes.
  useEffect(() => {
    if (!drawn || musicFontLogged) return;
    musicFontLogged = true;
    void checkMusicFont().then((check) => {
      if (check.inUse) log.info("notation", "music font in use");
      else log.warn("notation", `music font not in use: ${check.differences.join(", ")}`);
    });
  }, [drawn]);

  // Settings and sounds are taken once, when the tab is first known; so are the file's bytes.
  const latest = useRef(tab);
  latest.current = tab;
  const known = tab !== null;
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  // The retuning the tab is prepared with: the stored one, then the ones chosen here.
  const [retuning, setRetuning] = useState<unknown>(undefined);
  // A new retuning is being prepared: the drawn score stays, blurred.
  const [rebuilding, setRebuilding] = useState(false);
  const scoreOpened = useRef(false);
  useEffect(() => {
    if (!known || opened.current) return;
    const first = latest.current!;
    opened.current = first;
    tabPlayer.openSettings(id, first.practice);
    tabPlayer.setChoices(first.trackSounds ?? []);
    setRetuning(first.retuning ?? null);
    let live = true;
    library.run("readTab", { id }).then(
      (read) => {
        if (live) setBytes(read as Uint8Array);
      },
      (error) => {
        if (live) setPrep({ kind: "failed", reason: error instanceof MissingFileError && error.missing ? "missing" : "unreadable" });
      },
    );
    return () => {
      live = false;
      opened.current = null;
    };
  }, [known, id]);

  // Prepares the bytes with the retuning; the newest preparation wins.
  useEffect(() => {
    if (!bytes || retuning === undefined) return;
    let live = true;
    const refused = (error: unknown) => {
      log.warn("tab player", `tab not read: ${refusalText(error)}`);
      if (live) setPrep({ kind: "failed", reason: "unsupported" });
    };
    void (async () => {
      let opening: SafeOpening;
      try {
        opening = await openInWorker(bytes, retuning);
      } catch (error) {
        return refused(error);
      }
      if (!live) return;
      const { prepared, notation, midi } = opening;
      const score = prepared.score;
      const retuned: Retuned = { infos: prepared.infos, plan: prepared.plan };
      const shift = retuned.plan?.retuning.shift ?? 0;
      const replacing = scoreOpened.current;
      let loading: Promise<void>;
      try {
        loading = replacing ? tabPlayer.replaceScore(id, score, shift, midi) : tabPlayer.openScore(id, score, shift, midi);
      } catch (error) {
        return refused(error);
      }
      loading.catch((error) => log.error("tab player", `tab not loaded: ${refusalText(error)}`));
      scoreOpened.current = true;
      if (replacing) setShown((current) => pickShown(score, current));
      else setShown(pickShown(score, opened.current?.shownTrack ?? playableTracks(score)[0] ?? 0));
      setPrep({ kind: "ready", score, notation, retuned });
      setRebuilding(false);
    })();
    return () => {
      live = false;
    };
  }, [bytes, retuning, id]);

  const applyRetuning = (next: Retuning | null) => {
    if (JSON.stringify(next) === JSON.stringify(retuning)) return;
    library.run("setTabRetuning", { id, retuning: next }).catch((error) => log.error("tab retuning", error));
    setRebuilding(true);
    setRetuning(next);
  };

  useEffect(
    () => () => {
      tabPlayer.closeSettings(id);
      tabPlayer.close(id);
    },
    [id],
  );

  const failure: Preparation | null =
    prep.kind === "failed" ? prep : listed && !tab && !opened.current ? { kind: "failed", reason: "missing" } : null;
  const score = prep.kind === "ready" ? prep.score : null;
  const tracks: TrackRow[] | null = score
    ? descriptorsOf(score, playableTracks(score)).map((sound) => ({ index: sound.index, name: trackName(score, sound.index), sound }))
    : null;
  const info = opened.current ?? tab;
  const key = useMemo(() => (score ? songKey(score) : null), [score]);
  const retuned = prep.kind === "ready" ? prep.retuned : null;
  const { own } = useOwnTunings();
  const details = useMemo(() => (score ? detailRows(score, shown, key, retuned, own) : []), [score, shown, key, retuned, own]);
  const bpm = tempo === null ? null : Math.round((tempo * state.speed) / 100);
  const opensAt = state.loop && state.selection ? state.selection.first : null;
  const hints = ready ? (state.selection ? [...HINTS.slice(0, 3), LOOP_HINT, ...HINTS.slice(3)] : HINTS) : [];

  useReportedTab(id, info && retuned ? { artist: info.artist, title: info.title, shownTrack: shown, shift: retuned.plan?.retuning.shift ?? null, tempo } : null);

  const onShow = (track: number) => {
    setShown(track);
    library.run("setTabShownTrack", { id, track }).catch((error) => log.error("tab player", error));
  };

  return (
    <div className="tab-screen" data-focus={focus || undefined}>
      <div className="tab-centre">
        <div className="tab-toolbar">
          <button
            type="button"
            className="quiet"
            data-usage="view.focus"
            data-usage-option={onOff(!focus)}
            onClick={() => setFocusMode(!focus)}
          >
            {focus ? "Exit Focus Mode" : "Focus Mode"}
          </button>
          <div className="tab-show" role="group" aria-label="Show">
            <span className="tab-show-label">Show</span>
            {(["tab", "notes"] as const).map((value) => (
              <button
                key={value}
                type="button"
                className="quiet"
                aria-pressed={view.notation === value}
                disabled={!shownScore}
                data-usage="tabs.notation"
                data-usage-option={value}
                onClick={() => setNotation(value)}
              >
                {value === "tab" ? "Tab" : "Notes"}
              </button>
            ))}
          </div>
          <button
            type="button"
            className="quiet"
            aria-label="Zoom Out"
            title="Zoom Out (Ctrl+−)"
            disabled={!shownScore || !canZoomOut(view.zoom)}
            data-usage="tabs.zoom"
            data-usage-option="out"
            onClick={() => zoomView("out")}
          >
            −
          </button>
          <button
            type="button"
            className="quiet"
            aria-label="Zoom In"
            title="Zoom In (Ctrl++)"
            disabled={!shownScore || !canZoomIn(view.zoom)}
            data-usage="tabs.zoom"
            data-usage-option="in"
            onClick={() => zoomView("in")}
          >
            +
          </button>
        </div>
        <div className="tab-stage">
          {failure && failure.kind === "failed" ? (
            <div className="tab-failure" role="alert">
              <h2>Could Not Load Tab</h2>
              <p>{FAILURE_TEXT[failure.reason]}</p>
            </div>
          ) : (
            <>
              {prep.kind === "ready" && state.loop && state.selection && (
                <button
                  type="button"
                  className="button loop-exercise"
                  data-usage="tabs.loop-exercise"
                  onClick={() => {
                    const sel = state.selection;
                    if (!sel || !info) return;
                    createExerciseFromLoop({ id, title: info.title }, prep.score, shown, { first: sel.first + 1, last: sel.last + 1 });
                  }}
                >
                  Create Exercise
                </button>
              )}
              {prep.kind === "ready" && (
                <div className="tab-score" ref={scroller} data-rebuilding={rebuilding || undefined} aria-busy={rebuilding || undefined}>
                  <header className="score-header">
                    <h2>{info?.title}</h2>
                    {info?.artist && <p>{info.artist}</p>}
                  </header>
                  <LineView
                    model={prep.notation}
                    track={shown}
                    notation={view.notation}
                    zoom={view.zoom}
                    opensAt={opensAt}
                    selection={state.loop ? state.selection : null}
                    source={source}
                    status={state.transport.status}
                    scroller={scroller}
                    onGesture={onPointer}
                    onRendered={() => setDrawn(true)}
                    onFailed={() => setPrep({ kind: "failed", reason: "unsupported" })}
                  />
                </div>
              )}
              {!drawn && (
                <div className="tab-preparing" role="status">
                  <span className="spinner" aria-hidden="true" />
                  Preparing tab…
                </div>
              )}
            </>
          )}
        </div>
        <TransportBar
          status={state.transport.status}
          ready={ready && !failure}
          loadingSounds={state.loadingSounds}
          loop={state.loop}
          canLoop={state.selection !== null}
          countIn={state.countIn}
          click={state.click}
          speed={state.speed}
          bpm={bpm}
          onPlayOrPause={() => tabPlayer.playOrPause()}
          onStop={() => tabPlayer.stop()}
          onLoop={(on) => tabPlayer.setLoop(on)}
          onCountIn={(on) => tabPlayer.setCountIn(on)}
          onClick={(on) => tabPlayer.setClick(on)}
          onSpeed={(percent) => tabPlayer.setSpeed(percent)}
        />
        <div className="key-hints-room">
          <KeyHints hints={hints} />
        </div>
      </div>
      <TracksColumn
        id={id}
        title={info?.title ?? null}
        artist={info ? info.artist : null}
        notes={info ? (info.notes ?? "") : null}
        tracks={failure ? [] : tracks}
        shown={shown}
        onShow={onShow}
        player={tabPlayer}
        failed={failure !== null}
        details={details}
        onOpenScale={(pattern) => key && openScalesOn(scalePlace(key, pattern, { tuning: referenceTuning.get().id, capo: referenceTuning.get().capo }))}
        retune={retuned ? { ...retuned, disabled: state.transport.status === "playing" || state.transport.status === "countingIn", onApply: applyRetuning } : null}
      />
      {countInBeat !== null && state.transport.status === "countingIn" && <CountInOverlay beat={countInBeat} />}
    </div>
  );
}

let musicFontLogged = false;

export default function TabsScreen({ rest }: { rest: string[] }) {
  const id = rest[0];
  return id ? <OpenTab key={id} id={id} /> : null;
}
// For the exercise page, which loads it with this screen.
export { ChangeTuning } from "./ChangeTuning";
