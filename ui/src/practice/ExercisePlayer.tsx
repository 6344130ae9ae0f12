// The open exercise's page until the full player page lands: transport,
// count-in, click, tempo, timer or time left, progress and rating.
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { plainKeyAllowed } from "../shell/platform";
import { registerLeaveGuard } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { refresh, type ExerciseRecord } from "./collections";
import { clampTempo } from "./exercise_form";
import { kindInfo } from "./exercise_kinds";
import { session } from "./exercise_session";
import { ProgressChart } from "./ProgressChart";
import { ProgressRing } from "./ProgressRing";
import { timeLeftMs, timeLeftText, timerText } from "./practice_state";
import { tempoSaver } from "./savers";
import { tabExercise, TabExercise } from "./TabExercise";
import { pageKey, rampChange, type StoredRamp } from "./exercise_page";
import { practiceSaver } from "./savers";
import { BPM, SUBDIVISIONS, tapTempo } from "../tools/metronome_model";
import { BeatControls, GrooveDots, NumberBox, RampSettings } from "../tools/MetronomeControls";
import { RampRing, TempoDial } from "../tools/TempoDial";
import * as Switch from "@radix-ui/react-switch";
import { tabPlayer } from "../player/player";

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

  useEffect(() => {
    session.open({ ...exercise, currentBpm: tempoSaver.busy() ? bpm : exercise.currentBpm }, round);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exercise, round]);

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
  useEffect(() => {
    if (shown.roundEnded) runRef.current?.onEnded(shown.heardBpm ?? bpm);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown.roundEnded]);

  // Leaving with 30 s or more unrated asks first, outside a run; whatever closes the dialog goes on.
  const inRun = run !== undefined;
  useEffect(
    () =>
      inRun ? undefined : registerLeaveGuard((next, go) => {
        const same = next.destination === "exercises" && next.rest[0] === exercise.id;
        if (same || session.unrated() < UNRATED_ASK_MS) return go();
        const s = session.state.get().transport.status;
        const now = performance.timeOrigin + performance.now();
        if (exercise.content.type === "tab") {
          if (s === "playing") tabPlayer.playOrPause();
          else if (s === "countingIn") tabPlayer.cancelCountIn();
        } else if (s === "playing") session.dispatch({ type: "playOrPause", countIn: false, now, bar: session.bar() });
        else if (s === "countingIn") session.dispatch({ type: "cancelCountIn", now, bar: session.bar() });
        then.current = go;
        setRating(session.shown.get().heardBpm ?? exercise.currentBpm);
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
  const playOrPause = () => {
    used("transport.play", "button");
    if (isTab) return tabExercise.play();
    session.dispatch({ type: "playOrPause", countIn, now: performance.timeOrigin + performance.now(), bar: session.bar() });
  };
  const stop = () => (isTab ? tabExercise.stop() : session.dispatch({ type: "stop", now: performance.timeOrigin + performance.now() }));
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
  const openRating = () => setRating(shown.heardBpm ?? bpm);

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
          inTextField: !!target?.closest?.("input:not([type=range]), textarea, select"),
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
          if (isTab) return tabPlayer.cancelCountIn();
          return session.dispatch({ type: "cancelCountIn", now: performance.timeOrigin + performance.now(), bar: session.bar() });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const elapsed = shown.elapsedMs;
  return (
    <div className="exercise-page">
      <header>
        <span className="kind-tag" style={{ color: kind.colour }}>
          {kind.tag}
        </span>
        <h2>{exercise.name}</h2>
      </header>
      {exercise.instructions && <p className="instructions">{exercise.instructions}</p>}
      {run?.strip}
      {isTab && <TabExercise exercise={exercise} />}
      {exercise.content.type === "custom" && (
        <section className="exercise-tempo-panel" aria-label="Tempo">
          {!ramp.on ? (
            <TempoDial bpm={bpm} onChange={changeTempo} onCommit={(value) => used("tempo.dial", "button", { value })} />
          ) : running ? (
            <RampRing tempo={shown.heardBpm} start={ramp.start} target={ramp.target} />
          ) : (
            <RampSettings ramp={ramp} onChange={(next) => setRamp({ ...ramp, ...next })} />
          )}
          {!ramp.on && (
            <button type="button" className="button" data-usage="tempo.tap" onPointerDown={(event) => event.button === 0 && tap()}>
              Tap tempo
            </button>
          )}
          {((practiceShown.metronome as { sound?: string } | undefined)?.sound ?? "click") === "click" ? (
            <BeatControls
              accents={(practiceShown.accents as boolean[] | undefined) ?? [true, false, false, false]}
              current={-1}
              onAccents={(accents) => changePractice((p) => ({ ...p, accents }))}
            />
          ) : (
            <GrooveDots sound={(practiceShown.metronome as { sound: string }).sound} current={-1} />
          )}
        </section>
      )}
      {(
        <div className="exercise-transport" role="group" aria-label="Transport">
          <button type="button" className="button primary" data-usage="transport.play" onClick={playOrPause}>
            {running ? "Pause" : "Play"}
          </button>
          <button type="button" className="button" data-usage="transport.stop" disabled={status === "stopped"} onClick={stop}>
            Stop
          </button>
          <label className="check-row">
            <input type="checkbox" checked={countIn} data-usage="transport.count-in" onChange={(event) => changeCountIn(event.target.checked)} />
            Count-in
          </label>
          <label className="check-row">
            <input
              type="checkbox"
              checked={state.click}
              data-usage="transport.click"
              onChange={(event) => session.dispatch({ type: "click", on: event.target.checked })}
            />
            Click
          </label>
          {!ramp.on && (
          <span className="with-unit">
              <button type="button" className="icon-button" aria-label="Slower" onClick={() => changeTempo(bpm - 1)}>
                −
              </button>
              <input aria-label="Tempo" type="number" min={30} max={300} value={bpm} onChange={(event) => changeTempo(Number(event.target.value))} />
              <button type="button" className="icon-button" aria-label="Faster" onClick={() => changeTempo(bpm + 1)}>
                +
              </button>
              BPM
            </span>
          )}
          <span className="exercise-timer" aria-label={round !== null ? "Time Left" : "Timer"} role="timer">
            {round !== null ? timeLeftText(shown.roundEnded ? 0 : timeLeftMs({ ...state, heardMs: elapsed, stretchFrom: null }, 0, round)) : timerText(elapsed)}
          </span>
          {shown.countInBeat !== null && <span className="count-in-beat">{shown.countInBeat}</span>}
        </div>
      )}
      <section className="exercise-metronome" aria-label="Metronome">
        <h3>Metronome</h3>
        <label className="check-row">
          <Switch.Root
            className="switch"
            checked={ramp.on}
            disabled={running}
            aria-label="Tempo ramp"
            data-usage="metronome.ramp"
            data-usage-option={ramp.on ? "off" : "on"}
            onCheckedChange={(on) => setRamp({ ...ramp, on })}
          >
            <Switch.Thumb className="switch-thumb" />
          </Switch.Root>
          Tempo ramp
        </label>
        {ramp.on ? (
          <fieldset className="exercise-ramp" disabled={running}>
            <NumberBox label="Start" unit="BPM" value={ramp.start} range={BPM} usage="metronome.ramp.start" onChange={(v) => setRamp(rampChange(ramp, "start", v))} />
            <NumberBox label="To" unit="BPM" value={ramp.target} range={BPM} usage="metronome.ramp.target" onChange={(v) => setRamp(rampChange(ramp, "target", v))} />
            <NumberBox label="Increase" unit="BPM" value={ramp.increase} range={{ min: 1, max: 50, step: 1 }} usage="metronome.ramp.increase" onChange={(v) => setRamp(rampChange(ramp, "increase", v))} />
            <NumberBox label="Every" unit={ramp.every === 1 ? "bar" : "bars"} value={ramp.every} range={{ min: 1, max: 32, step: 1 }} usage="metronome.ramp.every" onChange={(v) => setRamp(rampChange(ramp, "every", v))} />
          </fieldset>
        ) : (
          <button type="button" className="button" title="Tap tempo" data-usage="tempo.tap" onPointerDown={(event) => event.button === 0 && tap()}>
            Tap
          </button>
        )}
        {((practiceShown.metronome as { sound?: string } | undefined)?.sound ?? "click") === "click" && (
          <label>
            Subdivision{" "}
            <select
              value={(practiceShown.subdivision as string | undefined) ?? "none"}
              data-usage="metronome.subdivision"
              onChange={(event) => {
                const subdivision = event.target.value as (typeof SUBDIVISIONS)[number]["value"];
                changePractice((p) => ({ ...p, subdivision }));
                if (isTab) tabPlayer.setClickSubdivision(subdivision);
              }}
            >
              {SUBDIVISIONS.map((sub) => (
                <option key={sub.value} value={sub.value}>
                  {sub.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </section>
      {run?.details}
      <section className="exercise-progress" aria-label="Progress">
        <h3>Progress</h3>
        <p>
          {exercise.targetBpm} BPM target · <ProgressRing exercise={exercise} />
        </p>
        {!inRun && (
          <button type="button" className="button" data-usage="exercise.track" disabled={running} title={running ? "Pause to rate your progress" : undefined} onClick={openRating}>
            Track Progress +
          </button>
        )}
        <ProgressEntries exercise={exercise} />
      </section>
      {run?.gate && (
        <RatingDialog
          key={run.gate.bpm}
          bpm={run.gate.bpm}
          onClose={run.onDismiss}
          onRate={(answer, tempo) => {
            used("rating.answer", "button", { option: answer ?? "none" });
            run.onRate(answer, tempo);
          }}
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
            const seconds = Math.round(session.unrated() / 1000);
            used("rating.answer", "button", { option: answer ?? "none" });
            if (answer) {
              library
                .run("addProgressEntry", { id: exercise.id, bpm: clampTempo(tempo), rating: answer, seconds })
                .then(() => refresh("exercises"))
                .catch((error) => log.error("exercise progress", error));
              session.dispatch({ type: "rated" });
            }
            closeRating();
          }}
        />
      )}
    </div>
  );
}

function ProgressEntries({ exercise }: { exercise: ExerciseRecord }) {
  const entries = useQuery({
    queryKey: ["library", "progress", exercise.id],
    queryFn: async () => (await library.run("exerciseProgress", { id: exercise.id })) as { id: string; recordedAt: number; bpm: number; rating: Rating; seconds: number }[],
  });
  const list = entries.data ?? [];
  if (list.length === 0) return null;
  return <ProgressChart entries={list} target={exercise.targetBpm} />;
}

function RatingDialog({ bpm, onClose, onRate, footer }: { bpm: number; onClose: () => void; onRate: (rating: Rating | null, bpm: number) => void; footer?: ReactNode }) {
  const [tempo, setTempo] = useState(bpm);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat || event.metaKey || event.ctrlKey || event.altKey) return;
      if ((event.target as HTMLElement)?.closest?.("input, textarea")) return;
      const found = RATINGS.find((r) => r.key === event.key);
      if (found) onRate(found.rating, tempo);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog rating-dialog" aria-describedby={undefined}>
          <Dialog.Title>How Did It Go?</Dialog.Title>
          <label className="with-unit">
            at
            <input aria-label="Tempo" type="number" min={30} max={300} value={tempo} data-usage="rating.tempo" onChange={(event) => setTempo(Number(event.target.value))} />
            BPM
          </label>
          <div className="dialog-buttons">
            {RATINGS.map((r) => (
              <button key={r.rating} type="button" className={`button rating-${r.rating}`} data-usage="rating.answer" onClick={() => onRate(r.rating, tempo)}>
                {r.label} <kbd>{r.key}</kbd>
              </button>
            ))}
            <button type="button" className="button" data-usage="rating.answer" onClick={() => onRate(null, tempo)}>
              Don't Track
            </button>
          </div>
          {footer && <div className="dialog-footer">{footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
