// The routine runner: each step is the exercise page with the step's
// countdown, a strip to move between steps, the routine's steps in the
// details, the rating at the end of each step, and a summary at the end.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useEffect, useRef, useState } from "react";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { plainKeyAllowed } from "../shell/platform";
import { registerLeaveGuard } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import * as usage from "../usage";
import { refresh, type ExerciseRecord, type RoutineRecord } from "./collections";
import { clampTempo } from "./exercise_form";
import { kindInfo } from "./exercise_kinds";
import { session } from "./exercise_session";
import { ExercisePlayer } from "./ExercisePlayer";
import { timerText } from "./practice_state";
import { abandoned, newRun, percentOfTarget, runStep, runTotals, type Rating, type Run, type RunEvent, type Status } from "./routine_run";

let attempts = 0;

/** The runner of the routine shown, if one is running: asks before a run that was played is left. */
let activeRun: { routineId: string; ask: (then: () => void, reset: boolean) => boolean } | null = null;

/** Before editing a routine: a played, unfinished run of it asks to be discarded first (answers whether it asked). */
export function askBeforeEditing(routineId: string, edit: () => void): boolean {
  if (activeRun?.routineId !== routineId) return false;
  return activeRun.ask(edit, true);
}

const RATING_ICON: Record<Rating, string> = { good: "●", medium: "◐", bad: "○" };
const RATING_NAME: Record<Rating, string> = { good: "Good", medium: "Medium", bad: "Bad" };
const status = (): Status => session.state.get().transport.status;
const busy = (s: Status) => s === "playing" || s === "countingIn";

function RatingMark({ rating }: { rating: Rating | null }) {
  return rating === null ? (
    <span className="rating-mark" aria-label="Not tracked">
      -
    </span>
  ) : (
    <span className={`rating-mark rating-${rating}`} aria-label={RATING_NAME[rating]}>
      {RATING_ICON[rating]}
    </span>
  );
}

function MinutesField({ stepId, minutes, locked }: { stepId: string; minutes: number; locked: boolean }) {
  const [value, setValue] = useState(String(minutes));
  useEffect(() => setValue(String(minutes)), [minutes]);
  const commit = () => {
    const wanted = Math.min(60, Math.max(1, Math.round(Number(value))));
    if (!Number.isFinite(wanted) || wanted === minutes) return setValue(String(minutes));
    setValue(String(wanted));
    used("routine.minutes", "button", { value: wanted });
    library
      .run("setRoutineStepMinutes", { stepId, minutes: wanted })
      .then(() => refresh("routines"))
      .catch((error) => {
        log.error("routine run", error);
        setValue(String(minutes));
      });
  };
  return (
    <span className="with-unit">
      <input
        type="number"
        min={1}
        max={60}
        aria-label="Minutes"
        value={value}
        disabled={locked}
        onChange={(event) => setValue(event.target.value)}
        onBlur={commit}
        onKeyDown={(event) => event.key === "Enter" && commit()}
      />
      min
    </span>
  );
}

export function RoutineRunner({ routine, exercises }: { routine: RoutineRecord; exercises: readonly ExerciseRecord[] }) {
  const stepIds = routine.steps.map((s) => s.id).join(",");
  const [holder, setHolder] = useState(() => ({ attempt: ++attempts, stepIds, run: newRun(routine.steps.length) }));
  const ref = useRef(holder);
  ref.current = holder;
  const [asking, setAsking] = useState<{ then: () => void; reset: boolean } | null>(null);
  const transport = useStore(session.state).transport.status;

  const start = () => {
    const old = ref.current.run;
    if (abandoned(old)) usage.routine("abandoned", old.steps, runTotals(old).done, runTotals(old).seconds);
    const next = { attempt: ++attempts, stepIds, run: newRun(routine.steps.length) };
    ref.current = next;
    setHolder(next);
  };

  // Other steps (a reorder, a removal) start a new run.
  useEffect(() => {
    if (ref.current.stepIds !== stepIds) start();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stepIds]);

  // Leaving the screen abandons a played run.
  useEffect(
    () => () => {
      const run = ref.current.run;
      if (abandoned(run)) usage.routine("abandoned", run.steps, runTotals(run).done, runTotals(run).seconds);
    },
    [],
  );

  const run = holder.run;
  const step = routine.steps[run.index];
  const exercise = exercises.find((e) => e.id === step?.exerciseId) ?? null;

  function apply(event: RunEvent): void {
    const before = ref.current.run;
    const { run: after, effects } = runStep(before, event);
    if (after !== before) {
      ref.current = { ...ref.current, run: after };
      setHolder(ref.current);
    }
    for (const effect of effects) {
      switch (effect.kind) {
        case "pause":
          if (session.state.get().transport.status === "playing") session.playOrPause(false);
          break;
        case "cancelCountIn":
          session.cancelCountIn();
          break;
        case "stop":
          session.stop();
          break;
        case "record": {
          const exerciseId = routine.steps[effect.step]?.exerciseId;
          if (!exerciseId) break;
          library
            .run("addProgressEntry", { id: exerciseId, bpm: clampTempo(effect.bpm), rating: effect.rating, seconds: effect.seconds })
            .then(() => refresh("exercises"))
            .catch((error) => log.error("exercise progress", error));
          break;
        }
        case "finished": {
          const totals = runTotals(after);
          library.run("markRoutineRun", { id: routine.id }).catch((error) => log.error("routine run", error));
          usage.routine("finished", after.steps, totals.done, totals.seconds);
          break;
        }
      }
    }
  }

  // The transport leaving "stopped" marks the run played.
  useEffect(() => {
    if (transport !== "stopped") apply({ type: "played" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transport]);

  // The last heard tempo, else the exercise's own.
  const heardBpm = () => session.heardBpm() ?? exercise?.currentBpm ?? 120;
  const next = (by: "button" | "shortcut") => {
    used("routine.next", by);
    apply({ type: "next", bpm: heardBpm(), status: status(), unratedMs: session.unrated() });
  };
  const canGoBack = !run.finished && run.index > 0 && !busy(transport) && run.gate === null;
  const previous = (by: "button" | "shortcut") => {
    if (!canGoBack) return;
    used("routine.previous", by);
    apply({ type: "previous", status: status() });
  };
  const goTo = (index: number) => {
    used("routine.step", "button");
    apply({ type: "goTo", index, bpm: heardBpm(), status: status(), unratedMs: session.unrated() });
  };
  const answer = (rating: Rating | null, bpm: number) => {
    const seconds = session.answer(rating, bpm);
    const tempo = clampTempo(bpm);
    apply(rating ? { type: "rate", rating, bpm: tempo, seconds } : { type: "dontTrack", bpm: tempo, seconds });
  };

  // Keys: N next or finish, P previous; Return closes the summary.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!plainKeyAllowed(event) || event.repeat || (event.target as HTMLElement)?.closest?.("input, textarea, select, [role=dialog], [role=alertdialog]")) return;
      if (ref.current.run.finished) {
        if (event.key === "Enter") {
          event.preventDefault();
          used("routine.summary.done", "shortcut");
          start();
        }
        return;
      }
      // The key must not reach the rating dialog's tempo field, which takes the focus.
      if (event.key === "n" || event.key === "N") {
        event.preventDefault();
        next("shortcut");
      } else if (event.key === "p" || event.key === "P") {
        event.preventDefault();
        previous("shortcut");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // A played, unfinished run asks before it is left; so does editing its routine.
  const ask = (then: () => void, reset: boolean): boolean => {
    if (!abandoned(ref.current.run)) return false;
    session.hold();
    setAsking({ then, reset });
    return true;
  };
  useEffect(() => {
    activeRun = { routineId: routine.id, ask };
    const unregister = registerLeaveGuard((target, go) => {
      const same = target.destination === "routines" && target.rest[0] === routine.id;
      if (same || !ask(go, false)) go();
    });
    return () => {
      unregister();
      if (activeRun?.routineId === routine.id) activeRun = null;
    };
  });

  const discardDialog = (
    <AlertDialog.Root open={asking !== null} onOpenChange={(open) => !open && setAsking(null)}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog">
          <AlertDialog.Title>Discard Routine Run?</AlertDialog.Title>
          <AlertDialog.Description>Ratings already given are kept. The run will not count as finished.</AlertDialog.Description>
          <div className="dialog-buttons">
            <AlertDialog.Cancel className="button" data-usage="routine.discard.confirm" data-usage-option="no">
              Stay
            </AlertDialog.Cancel>
            <AlertDialog.Action
              className="button primary"
              data-usage="routine.discard.confirm"
              data-usage-option="yes"
              onClick={() => {
                const request = asking;
                setAsking(null);
                if (!request) return;
                const old = ref.current.run;
                usage.routine("abandoned", old.steps, runTotals(old).done, runTotals(old).seconds);
                // The run counts as left: nothing more is reported for it.
                ref.current = { ...ref.current, run: { ...old, played: false } };
                if (request.reset) start();
                request.then();
              }}
            >
              Discard
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );

  if (run.finished) return <Summary routine={routine} exercises={exercises} run={run} onDone={() => (used("routine.summary.done", "button"), start())} />;

  const n = routine.steps.length;
  const last = run.index === n - 1;
  const strip = (
    <div className="routine-strip" role="group" aria-label="Routine steps">
      <button type="button" className="button" title="Previous Exercise" aria-keyshortcuts="P" disabled={!canGoBack} onClick={() => previous("button")}>
        ‹ Prev.
      </button>
      <span className="routine-place">
        Exercise {run.index + 1}/{n}
      </span>
      <button type="button" className="button" title={last ? "Finish" : "Next Exercise"} aria-keyshortcuts="N" onClick={() => next("button")}>
        {last ? "Finish ›" : "Next ›"}
      </button>
    </div>
  );
  const details = (
    <section className="routine-block" aria-label="Routine">
      <h3>Routine</h3>
      <p className="routine-name">{routine.name}</p>
      <ol>
        {routine.steps.map((s, i) => {
          const e = exercises.find((x) => x.id === s.exerciseId);
          const name = e?.name ?? "";
          const result = run.results[i];
          return (
            <li key={s.id} aria-current={i === run.index ? "step" : undefined} className={i === run.index ? "current" : undefined}>
              {i === run.index ? (
                <span className="step-name">{name}</span>
              ) : (
                <button type="button" className="link-button step-name" aria-label={`Go to ${name}`} onClick={() => goTo(i)}>
                  {name}
                </button>
              )}
              {result ? (
                <>
                  <RatingMark rating={result.rating} />
                  <span className="step-time">{timerText(result.seconds * 1000)}</span>
                </>
              ) : (
                <MinutesField stepId={s.id} minutes={s.minutes} locked={transport !== "stopped"} />
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );

  return (
    <div className="routine-runner">
      {exercise ? (
        <ExercisePlayer
          key={`${holder.attempt}:${step.id}`}
          exercise={exercise}
          run={{
            stepId: step.id,
            seconds: step.minutes * 60,
            strip,
            details,
            gate: run.gate,
            onEnded: (bpm) => apply({ type: "ended", bpm }),
            onRate: answer,
            onRepeat: () => (used("routine.repeat", "button"), apply({ type: "repeat" })),
            onDismiss: () => apply({ type: "dismiss" }),
          }}
        />
      ) : (
        <div>
          {strip}
          {details}
        </div>
      )}
      {discardDialog}
    </div>
  );
}

function Summary({ routine, exercises, run, onDone }: { routine: RoutineRecord; exercises: readonly ExerciseRecord[]; run: Run; onDone: () => void }) {
  const totals = runTotals(run);
  return (
    <section className="routine-summary" aria-label="Summary">
      <h2>{routine.name}</h2>
      <p className="caps quiet">Summary</p>
      <p>
        Total Practice Time <strong className="summary-total">{timerText(totals.seconds * 1000)}</strong>
      </p>
      <h3>Exercises</h3>
      <ol className="summary-steps">
        {routine.steps.map((s, i) => {
          const e = exercises.find((x) => x.id === s.exerciseId);
          const result = run.results[i];
          return (
            <li key={s.id}>
              <span className="dot" style={{ background: e ? kindInfo(e.content.type).colour : "var(--text-3)" }} />
              <span className="step-name">{e?.name ?? ""}</span>
              {result ? (
                <>
                  <span className="quiet">
                    {result.bpm} BPM · {percentOfTarget(result.bpm, e?.targetBpm ?? 0)}% of target
                  </span>
                  <RatingMark rating={result.rating} />
                  <span className="step-time">{timerText(result.seconds * 1000)}</span>
                </>
              ) : (
                <span className="quiet">Skipped</span>
              )}
            </li>
          );
        })}
      </ol>
      <button type="button" className="button primary" onClick={onDone} autoFocus>
        Done
      </button>
    </section>
  );
}
