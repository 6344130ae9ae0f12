// The Progress section of an exercise's Details: the ring, "Clear Progress…",
// "Track Progress +", the chart of the rated goes and the list of them.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { createStoredStore, useStore } from "../shell/store";
import { progressEntriesKey } from "../shell/stored_state";
import { onOff } from "../shell/usage";
import type { ExerciseRecord } from "./collections";
import { progressTexts } from "./exercise_page";
import { ProgressChart } from "./ProgressChart";
import { ProgressRing } from "./ProgressRing";

type Rating = "good" | "medium" | "bad";
interface Entry {
  id: string;
  recordedAt: number;
  bpm: number;
  rating: Rating;
  seconds: number;
}

const RATING_NAMES: Record<Rating, string> = { good: "Good", medium: "Medium", bad: "Bad" };

export const entriesShown = createStoredStore(progressEntriesKey);

function ClearProgress({ exercise, count }: { exercise: ExerciseRecord; count: number }) {
  return (
    <AlertDialog.Root>
      <AlertDialog.Trigger asChild>
        <button type="button" className="quiet progress-clear" data-usage="exercise.progress.clear">
          Clear Progress…
        </button>
      </AlertDialog.Trigger>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="dialog-overlay" />
        <AlertDialog.Content className="dialog alert">
          <AlertDialog.Title>Clear Progress?</AlertDialog.Title>
          <AlertDialog.Description>{progressTexts.clear(count, exercise.name)}</AlertDialog.Description>
          <div className="dialog-buttons">
            <AlertDialog.Cancel asChild>
              <button type="button" data-usage="exercise.progress.clear.confirm" data-usage-option="no">
                Cancel
              </button>
            </AlertDialog.Cancel>
            <AlertDialog.Action asChild>
              <button type="button" className="primary" data-usage="exercise.progress.clear.confirm" data-usage-option="yes"
                onClick={() => void library.run("clearProgress", { id: exercise.id }).catch((error) => log.error("exercise progress", error))}>
                Clear
              </button>
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export function ExerciseProgress({ exercise, trackProgress }: { exercise: ExerciseRecord; trackProgress: ReactNode }) {
  const entries = useQuery({
    queryKey: ["library", "progress", exercise.id],
    queryFn: async () => (await library.run("exerciseProgress", { id: exercise.id })) as Entry[],
  });
  const shown = useStore(entriesShown);
  const list = entries.data ?? [];
  return (
    <section className="column-section exercise-progress" aria-label="Progress">
      <div className="exercise-progress-head">
        <h3>Progress</h3>
        {list.length > 0 && <ClearProgress exercise={exercise} count={list.length} />}
      </div>
      <p className="exercise-progress-line">
        <ProgressRing exercise={exercise} />
        <span className="quiet-text">of {exercise.targetBpm} BPM target</span>
      </p>
      {trackProgress}
      {entries.isSuccess && list.length === 0 && (
        <div className="progress-empty">
          <p className="progress-empty-title">No progress yet</p>
          <p className="quiet-text">Press Track Progress + after a go to rate how it went.</p>
        </div>
      )}
      {list.length > 0 && (
        <>
          <ProgressChart entries={list} target={exercise.targetBpm} />
          <button type="button" className="quiet progress-toggle" aria-expanded={shown} data-usage="exercise.progress.entries"
            data-usage-option={onOff(!shown)}
            onClick={() => entriesShown.set(!shown)}>
            <span className="chevron" data-open={shown} aria-hidden="true">›</span>
            {progressTexts.sessions(list.length)}
          </button>
          {shown && (
            <ol className="progress-entries">
              {[...list].reverse().map((e) => (
                <li key={e.id}>
                  <span className={`progress-dot rating-${e.rating}`} aria-hidden="true" />
                  <span className="progress-date">{progressTexts.date(e.recordedAt)}</span>
                  <span className={`progress-rating rating-${e.rating}`}>{RATING_NAMES[e.rating]}</span>
                  <span className="progress-bpm">{e.bpm} BPM</span>
                  <span className="progress-length">{progressTexts.length(e.seconds)}</span>
                </li>
              ))}
            </ol>
          )}
        </>
      )}
    </section>
  );
}
