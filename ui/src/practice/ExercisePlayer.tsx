// The open exercise's page: the exercise by kind in the centre, the transport
// bar with the tempo meter and the timer, the key hints, and the Details
// column; the keys, the rating dialog and what each control saves.
import { showOpen } from "../shell/reports/open_now";
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { tabPlayer } from "../player/player";
import { PlayStop, Toggle } from "../player/screen/TransportBar";
import { KeyHints } from "../shell/KeyHints";
import { plainKeyAllowed } from "../shell/platform";
import { registerLeaveGuard } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { Tip } from "../shell/Tip";
import { used } from "../shell/usage";
import { tapTempo, type Subdivision } from "../tools/metronome_model";
import type { ExerciseRecord } from "./collections";
import { ChordGrid, FreeTempoPanel, ScaleBody } from "./ExerciseBodies";
import { ExerciseDetails } from "./ExerciseDetails";
import { clampTempo } from "./exercise_form";
import { kindInfo, progressColour } from "./exercise_kinds";
import { meterFill, pageHints, pageKey, roomHints, type StoredRamp } from "./exercise_page";
import { session } from "./exercise_session";
import { ExerciseProgress } from "./ExerciseProgress";
import { tempoInForce, timeLeftMs, timeLeftText, timerText } from "./practice_state";
import { practiceSaver, tempoSaver } from "./savers";
import { TabExercise, tabExercise, tabExerciseView } from "./TabExercise";

type Rating = "good" | "medium" | "bad";
const UNRATED_ASK_MS = 30_000;
const RATINGS: { rating: Rating; label: string; key: string }[] = [
  { rating: "good", label: "Good", key: "1" },
  { rating: "medium", label: "Medium", key: "2" },
  { rating: "bad", label: "Bad", key: "3" },
];

let taps: number[] = [];

const DEFAULT_RAMP: StoredRamp = { on: false, start: 80, target: 120, increase: 4, every: 4 };

/** What a routine run puts into the page of one of its steps. */
export interface RunSlot {
  /** The routine step this page plays. */
  stepId: string;
  /** The step's countdown in seconds. */
  seconds: number;
  strip: ReactNode;
  details: ReactNode;
  /** The runner's rating request, or null. */
  gate: { bpm: number } | null;
  onEnded(bpm: number): void;
  onRate(rating: Rating | null, bpm: number): void;
  onRepeat(): void;
  onDismiss(): void;
}

export function ExercisePlayer({ exercise: record, run }: { exercise: ExerciseRecord; run?: RunSlot }) {
  // The page's practice settings: the record's, ahead of it while a save is under way.
  const [practiceShown, setPracticeShown] = useState(record.practice);
  useEffect(() => {
    if (!practiceSaver.busy()) setPracticeShown(record.practice);
  }, [record.practice]);
  const exercise = useMemo(() => ({ ...record, practice: practiceShown }), [record, practiceShown]);
  const reported = useRef({ exercise, run });
  reported.current = { exercise, run };
  useEffect(() => showOpen("exercise", () => {
    const { exercise: shown, run: step } = reported.current;
    return { id: shown.id, settings: shown as unknown as Record<string, unknown>, run: step ? { stepId: step.stepId, seconds: step.seconds } : null };
  }), []);
  const changePractice = (change: (p: Record<string, unknown>) => Record<string, unknown>) => {
    setPracticeShown((old) => change(old));
    practiceSaver.update(record.id, record.practice, change);
  };
  const ramp: StoredRamp = { ...DEFAULT_RAMP, ...((practiceShown.ramp as Partial<StoredRamp> | undefined) ?? {}) };
  const setRamp = (next: StoredRamp) => changePractice((p) => ({ ...p, ramp: next }));
  const kind = kindInfo(exercise.content.type);
  const practice = exercise.practice as { countIn?: boolean; round?: number };
  const round = run ? run.seconds : exercise.content.type === "chordChange" ? (practice.round ?? 60) : null;
  const state = useStore(session.state);
  const shown = useStore(session.shown);
  const [bpm, setBpm] = useState(exercise.currentBpm);
  const [countIn, setCountIn] = useState(practice.countIn ?? true);
  const [rating, setRating] = useState<number | null>(null);
  // What the rating dialog continues with when it closes (a held navigation).
  const then = useRef<(() => void) | null>(null);
  const status = state.transport.status;
  const running = status === "playing" || status === "countingIn";

  // A fresh record replaces the page's tempo unless a save is under way.
  useEffect(() => {
    if (!tempoSaver.busy()) setBpm(exercise.currentBpm);
  }, [exercise.currentBpm]);

  const inRun = run !== undefined;
  useEffect(() => {
    session.open({ ...exercise, currentBpm: tempoSaver.busy() ? bpm : exercise.currentBpm }, round, inRun);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exercise, round, inRun]);

  useEffect(() => {
    let frame = 0;
    const loop = () => {
      session.tick();
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    const unlisten = session.listen();
    return () => {
      cancelAnimationFrame(frame);
      unlisten();
    };
  }, []);

  useEffect(() => () => session.leave(true), []);

  // In a run the countdown's end goes to the runner.
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => session.onRoundEnd((heard) => runRef.current?.onEnded(heard)), []);

  // Leaving with 30 s or more unrated asks first, outside a run; whatever closes the dialog goes on.
  useEffect(
    () =>
      inRun ? undefined : registerLeaveGuard((next, go) => {
        const same = next.destination === "exercises" && next.rest[0] === exercise.id;
        if (same || session.unrated() < UNRATED_ASK_MS) return go();
        session.hold();
        then.current = go;
        setRating(session.heardBpm() ?? exercise.currentBpm);
      }),
    [exercise.id, exercise.currentBpm, inRun],
  );
  const closeRating = () => {
    setRating(null);
    const go = then.current;
    then.current = null;
    go?.();
  };

  const isTab = exercise.content.type === "tab";
  const playOrPause = () => session.playOrPause(countIn);
  const stop = () => session.stop();
  const changeTempo = (next: number) => {
    const value = clampTempo(next);
    setBpm(value);
    session.setTempo(value);
    if (isTab) tabExercise.tempo(value);
    tempoSaver.save(exercise.id, value);
  };
  const changeCountIn = (on: boolean) => {
    setCountIn(on);
    if (isTab) tabPlayer.setCountIn(on);
    changePractice((p) => ({ ...p, countIn: on }));
  };
  const openRating = () => setRating(session.heardBpm() ?? bpm);

  const tap = () => {
    const next = tapTempo(taps, performance.now());
    taps = next.taps;
    if (next.bpm !== null) changeTempo(next.bpm);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const tabState = tabPlayer.state.get();
      const action = pageKey(
        {
          key: event.key,
          shift: event.shiftKey,
          repeat: event.repeat,
          blocked: !plainKeyAllowed(event),
          // A focused list box trigger takes its own typing (its first letters choose).
          inTextField: !!target?.closest?.("input:not([type=range]), textarea, select, [role=combobox]"),
          inSlider: !!target?.closest?.('[role="slider"], input[type=range]'),
        },
        { status, rampOn: ramp.on, isTab, hasSelection: isTab && tabState.selection !== null, inRoutine: inRun, canGoBack: false },
      );
      if (!action) {
        if (event.repeat && [" ", "Enter", "t", "T", "l", "L", "c", "C", "m", "M", "r", "R"].includes(event.key)) event.preventDefault();
        return;
      }
      event.preventDefault();
      switch (action.kind) {
        case "playOrPause":
          // As the Play button: a tab not yet loaded does not play.
          if (!ready) return;
          used(running ? "transport.stop" : "transport.play", "shortcut");
          return playOrPause();
        case "stop":
          used("transport.stop", "shortcut");
          return stop();
        case "tempo":
          return changeTempo(bpm + action.step);
        case "tap":
          used("tempo.tap", "shortcut");
          return tap();
        case "loop":
          used("transport.loop", "shortcut", { option: tabState.loop ? "off" : "on" });
          return tabPlayer.setLoop(!tabState.loop);
        case "countIn":
          used("transport.count-in", "shortcut", { option: countIn ? "off" : "on" });
          return changeCountIn(!countIn);
        case "click":
          used("transport.click", "shortcut", { option: state.click ? "off" : "on" });
          return session.dispatch({ type: "click", on: !state.click });
        case "rate":
          if (inRun) return;
          return openRating();
        case "cancelCountIn":
          used("count-in.cancel", "shortcut");
          return session.cancelCountIn();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const tabState = useStore(tabPlayer.state);
  const tabView = useStore(tabExerciseView);
  const ready = !isTab || (tabView?.id === exercise.id && tabView.ready);
  const p = practiceShown as { accents?: boolean[]; subdivision?: Subdivision; metronome?: { sound?: string; volume?: number } };
  const sound = p.metronome?.sound ?? "click";
  const accents = p.accents ?? [true, false, false, false];
  const subdivision = p.subdivision ?? "none";
  const changeMetronome = (change: Partial<{ sound: string; volume: number }>) =>
    changePractice((old) => ({ ...old, metronome: { sound: "click", volume: 100, ...((old.metronome as object | undefined) ?? {}), ...change } }));
  const heard = status === "playing" ? shown.heardBpm : null;
  const current = heard ?? tempoInForce(bpm, ramp, state.rampBar);
  const elapsed = shown.elapsedMs;
  const timeLeft = round !== null ? timeLeftText(shown.roundEnded ? 0 : timeLeftMs({ ...state, heardMs: elapsed, stretchFrom: null }, 0, round)) : null;
  const hints = pageHints({ status, rampOn: ramp.on, isTab, hasSelection: isTab && tabState.selection !== null, inRoutine: inRun, canGoBack: false });

  const trackProgress = (
    <Tip label={running ? "Pause to rate your progress" : "Track Progress +"} keys={running ? undefined : "R"} side="left">
      <span className="transport-tip">
        <button type="button" className="button track-progress" data-usage="exercise.track" disabled={running} onClick={openRating}>
          Track Progress +
        </button>
      </span>
    </Tip>
  );

  const content = exercise.content as { type: string; chords?: string[]; tuning?: string; strings?: number[]; root?: number; pattern?: string };
  return (
    <div className="exercise-page" data-kind={content.type}>
      <div className="exercise-centre">
        <header className="exercise-head">
          <span className="kind-tag" data-kind={content.type}>
            {kind.tag}
          </span>
          <h2>{exercise.name}</h2>
        </header>
        {run?.strip}
        <div className="exercise-stage">
          {isTab && <TabExercise exercise={exercise} />}
          {content.type === "chordChange" && <ChordGrid chords={content.chords ?? []} />}
          {content.type === "scale" && <ScaleBody content={content} playing={running} />}
          {content.type === "custom" && (
            <FreeTempoPanel bpm={bpm} ramp={ramp} running={running} heardBpm={heard} sound={sound} accents={accents} beat={shown.beat}
              onTempo={changeTempo} onRamp={setRamp} onTap={tap} onAccents={(next) => changePractice((old) => ({ ...old, accents: next }))} />
          )}
        </div>
        <div className="exercise-transport transport-bar" role="toolbar" aria-label="Transport">
          <div className="transport-left">
            {isTab && (
              <Toggle name="loop" label="Loop" keys="L" on={tabState.loop} disabled={!tabState.selection} reason="Drag across bars to loop them"
                usage="transport.loop" onChange={(on) => tabPlayer.setLoop(on)} />
            )}
            <Toggle name="countIn" label="Count-in" keys="C" on={countIn} disabled={running} usage="transport.count-in" onChange={changeCountIn} />
            <Toggle name="click" label="Click" keys="M" on={state.click} usage="transport.click" onChange={(on) => session.dispatch({ type: "click", on })} />
            {content.type === "scale" && (
              <Toggle name="drone" label="Drone" on={state.drone} usage="transport.drone" onChange={(on) => session.dispatch({ type: "drone", on })} />
            )}
          </div>
          <div className="transport-centre">
            <PlayStop playing={running} ready={ready} stopped={status === "stopped"} onPlayOrPause={playOrPause} onStop={stop} />
          </div>
          <div className="transport-right">
            <div className="tempo-meter" role="meter" aria-label="Tempo" aria-valuemin={0} aria-valuemax={exercise.targetBpm} aria-valuenow={current}
              aria-valuetext={`${current} of ${exercise.targetBpm} BPM`}>
              <span className="tempo-meter-text">{`${current} of ${exercise.targetBpm} BPM`}</span>
              <span className="tempo-meter-bar" aria-hidden="true">
                <span className="tempo-meter-fill"
                  style={{ width: `${meterFill(current, exercise.targetBpm) * 100}%`, background: progressColour(meterFill(current, exercise.targetBpm)) }} />
              </span>
            </div>
            <div className="exercise-clock">
              <span className="exercise-clock-label">{timeLeft !== null ? "Time Left" : "Timer"}</span>
              <span className="exercise-timer" aria-label={timeLeft !== null ? "Time Left" : "Timer"} role="timer">
                {timeLeft ?? timerText(elapsed)}
              </span>
            </div>
          </div>
        </div>
        <div className="key-hints-room">
          <KeyHints hints={hints} />
          <div className="key-hints-sizer" aria-hidden="true">
            <KeyHints hints={roomHints({ isTab, inRoutine: inRun, canGoBack: false })} />
          </div>
        </div>
      </div>
      <ExerciseDetails
        exercise={exercise}
        inRun={inRun}
        running={running}
        routine={run?.details}
        trackProgress={trackProgress}
        onRound={(seconds) => changePractice((old) => ({ ...old, round: seconds }))}
        onClickVolume={(volume) => {
          tabPlayer.setClickVolume(volume);
          changeMetronome({ volume: tabPlayer.state.get().clickVolume });
        }}
        metronome={{
          ramp,
          bpm,
          heardBpm: heard,
          subdivision,
          sound,
          onRamp: setRamp,
          onTempo: changeTempo,
          onTap: tap,
          onSubdivision: (next) => {
            changePractice((old) => ({ ...old, subdivision: next }));
            if (isTab) tabPlayer.setClickSubdivision(next);
          },
          onSound: (next) => changeMetronome({ sound: next }),
        }}
        progress={<ExerciseProgress exercise={exercise} trackProgress={inRun ? null : trackProgress} />}
      />
      {!isTab && shown.countInBeat !== null && status === "countingIn" && createPortal(
        <div className="count-in-overlay" data-usage="count-in.cancel" onPointerDown={() => {
          used("count-in.cancel", "button");
          session.cancelCountIn();
        }}>
          <span className="count-in-beat" aria-live="assertive">{shown.countInBeat}</span>
        </div>,
        document.body,
      )}
      {run?.gate && (
        <RatingDialog
          key={run.gate.bpm}
          bpm={run.gate.bpm}
          onClose={run.onDismiss}
          onRate={run.onRate}
          footer={
            <button type="button" className="button" data-usage="routine.repeat" onClick={run.onRepeat}>
              Repeat Exercise
            </button>
          }
        />
      )}
      {rating !== null && (
        <RatingDialog
          bpm={rating}
          onClose={closeRating}
          onRate={(answer, tempo) => {
            session.answer(answer, tempo);
            closeRating();
          }}
        />
      )}
    </div>
  );
}

function RatingDialog({ bpm, onClose, onRate, footer }: { bpm: number; onClose: () => void; onRate: (rating: Rating | null, bpm: number) => void; footer?: ReactNode }) {
  const [tempo, setTempo] = useState(bpm);
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat || event.metaKey || event.ctrlKey || event.altKey) return;
      if ((event.target as HTMLElement)?.closest?.("input, textarea")) return;
      const found = RATINGS.find((r) => r.key === event.key);
      if (!found) return;
      // A click is counted by its tag; a key is counted here.
      used("rating.answer", "shortcut", { option: found.rating });
      onRate(found.rating, tempo);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content
          className="dialog rating-dialog"
          aria-describedby={undefined}
          // The rating keys answer at once: the focus starts on the first rating, not in the tempo field.
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            first.current?.focus();
          }}
        >
          <div className="dialog-head">
            <Dialog.Title>How Did It Go?</Dialog.Title>
          </div>
          <div className="dialog-body">
            <label className="rating-tempo">
              at
              <input className="detail-number" aria-label="Tempo" type="number" min={30} max={300} value={tempo} data-usage="rating.tempo"
                onChange={(event) => setTempo(Number(event.target.value))} />
              BPM
            </label>
            <div className="rating-choices">
              {RATINGS.map((r) => (
                <button key={r.rating} ref={r.rating === "good" ? first : undefined} type="button" className={`rating-choice rating-${r.rating}`} data-usage="rating.answer" data-usage-option={r.rating}
                  onClick={() => onRate(r.rating, tempo)}>
                  <span>{r.label}</span>
                  <kbd>{r.key}</kbd>
                </button>
              ))}
            </div>
            <div className="rating-footer">
              {footer ?? <span />}
              <button type="button" className="button" data-usage="rating.answer" data-usage-option="none" onClick={() => onRate(null, tempo)}>
                Don't Track
              </button>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
