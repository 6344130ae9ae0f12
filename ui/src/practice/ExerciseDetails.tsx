// The exercise page's Details column: the exercise's tuning, target and
// duration, its instructions, the metronome settings, the tab's mixer and the
// progress. It folds to a rail that keeps "Track Progress +".
import * as Switch from "@radix-ui/react-switch";
import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from "react";
import { detailRows } from "../player/details";
import { tabPlayer } from "../player/player";
import type { Retuning } from "../player/retuning";
import type { DetailRow } from "../player/song_key";
// Loaded with the tab player's screen, where it lives.
const ChangeTuning = lazy(() => import("../player/screen/TabsScreen").then((m) => ({ default: m.ChangeTuning })));
import { MixerRows } from "../player/screen/MixerRows";
import { Choices } from "../shell/Choices";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { useStore } from "../shell/store";
import { detailsRailed } from "./column_views";
import { Tip } from "../shell/Tip";
import { onOff, used } from "../shell/usage";
import { useOwnTunings } from "../theory/own_tunings";
import { noteNames } from "../theory/tunings";
import { BPM, EVERY, INCREASE, SOUNDS, SUBDIVISIONS, type Subdivision } from "../tools/metronome_model";
import { NumberField } from "../shell/NumberField";
import { NumberBox } from "../tools/MetronomeControls";
import { refresh, type ExerciseRecord } from "./collections";
import { scaleTuning } from "./ExerciseBodies";
import { roundSeconds } from "./exercise_form";
import { rampChange, roundText, scaleTuningText, type StoredRamp } from "./exercise_page";
import { tabExerciseView } from "./TabExercise";

const ROUNDS = Array.from({ length: 10 }, (_, i) => (i + 1) * 30);

/** A number that is kept when the field settles (left, or Return), snapped into its range. */
function SettlingNumber({ label, value, min, max, step = 1, disabled, usage, onSettle }: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  usage: string;
  onSettle: (value: number) => void;
}) {
  return (
    <NumberField className="detail-number" label={label} value={value} range={{ min, max, step }} disabled={disabled} usage={usage}
      onCommit={onSettle} />
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="detail-row" data-row={label}>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

/** The target: saved when it settles, back to the stored value when the save fails. */
function TargetRow({ exercise }: { exercise: ExerciseRecord }) {
  const [shown, setShown] = useState(exercise.targetBpm);
  useEffect(() => setShown(exercise.targetBpm), [exercise.targetBpm]);
  return (
    <Row label="Target">
      <span className="with-unit">
        <SettlingNumber
          label="Target"
          value={shown}
          min={30}
          max={300}
          usage="exercise.target"
          onSettle={(targetBpm) => {
            setShown(targetBpm);
            library
              .run("setExerciseTarget", { id: exercise.id, targetBpm })
              .catch((error) => {
                log.error("exercise practice", error);
                setShown(exercise.targetBpm);
              })
              .finally(() => void refresh("exercises"));
          }}
        />
        <span className="unit">BPM</span>
      </span>
    </Row>
  );
}

/** The tab's tuning rows and its retuning, saved into the exercise; "…" while loading or saving. */
function useTabTuning(exercise: ExerciseRecord) {
  const view = useStore(tabExerciseView);
  const { own } = useOwnTunings();
  const mine = exercise.content.type === "tab" && view && view.id === exercise.id ? view : null;
  const rows = useMemo(() => (mine ? detailRows(mine.score, mine.track, null, mine.retuned, own) : null), [mine, own]);
  const [saving, setSaving] = useState(false);
  const retuning = JSON.stringify((exercise as { retuning?: unknown }).retuning ?? null);
  useEffect(() => setSaving(false), [retuning]);
  const apply = (next: Retuning | null) => {
    setSaving(true);
    library.run("setExerciseRetuning", { id: exercise.id, retuning: next }).catch((error) => {
      log.error("exercise practice", error);
      setSaving(false);
    });
  };
  return { view: mine, rows: saving ? null : rows, apply };
}

function TabTuningRows({ rows }: { rows: DetailRow[] | null }) {
  if (!rows)
    return (
      <Row label="Tuning">
        <span className="detail-value">…</span>
      </Row>
    );
  return (
    <>
      {rows.map((r) => (
        <Row key={r.label} label={r.label}>
          <span className="detail-value">{r.value}</span>
          {r.lines.map((line) => (
            <span key={line} className="detail-line">{line}</span>
          ))}
        </Row>
      ))}
    </>
  );
}

function ScaleTuningRow({ exercise }: { exercise: ExerciseRecord }) {
  const { own } = useOwnTunings();
  const content = exercise.content as { tuning?: string; strings?: number[] };
  return (
    <Row label="Tuning">
      <span className="detail-value">{scaleTuningText(scaleTuning(content, own), content.strings ?? [], noteNames)}</span>
    </Row>
  );
}

export interface MetronomeProps {
  ramp: StoredRamp;
  bpm: number;
  heardBpm: number | null;
  subdivision: Subdivision;
  sound: string;
  onRamp: (ramp: StoredRamp) => void;
  onTempo: (bpm: number) => void;
  onTap: () => void;
  onSubdivision: (subdivision: Subdivision) => void;
  onSound: (sound: string) => void;
}

function MetronomeSection({ kind, running, m }: { kind: string; running: boolean; m: MetronomeProps }) {
  const { ramp } = m;
  const setRamp = (field: "start" | "target" | "increase" | "every") => (v: number) => m.onRamp(rampChange(ramp, field, v));
  return (
    <section className="column-section" aria-label="Metronome">
      <h3>Metronome</h3>
      <dl className="song-rows detail-rows">
        <Row label="Tempo ramp">
          <Switch.Root
            className="switch"
            checked={ramp.on}
            disabled={running}
            aria-label="Tempo ramp"
            data-usage="metronome.ramp"
            data-usage-option={onOff(!ramp.on)}
            onCheckedChange={(on) => m.onRamp({ ...ramp, on })}
          >
            <Switch.Thumb className="switch-thumb" />
          </Switch.Root>
        </Row>
        {kind !== "custom" && !ramp.on && (
          <Row label="Tempo">
            <span className="with-unit">
              <Tip label="Tap tempo" keys="T" side="top">
                <button type="button" className="button small" data-usage="tempo.tap" onPointerDown={(event) => event.button === 0 && m.onTap()}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      m.onTap();
                    }
                  }}>
                  Tap
                </button>
              </Tip>
              <SettlingNumber label="Tempo" value={m.bpm} min={BPM.min} max={BPM.max} usage="tempo.number" onSettle={m.onTempo} />
              <span className="unit">BPM</span>
            </span>
          </Row>
        )}
        {kind !== "custom" && ramp.on && running && (
          <Row label="Tempo">
            <span className="detail-value" aria-live="polite">{m.heardBpm === null ? "–" : `${m.heardBpm} BPM`}</span>
          </Row>
        )}
      </dl>
      {kind !== "custom" && ramp.on && (
        <fieldset className="detail-ramp" disabled={running}>
          <NumberBox label="Start" unit="BPM" value={ramp.start} range={BPM} usage="metronome.ramp.start" settle onChange={setRamp("start")} />
          <NumberBox label="To" unit="BPM" value={ramp.target} range={BPM} usage="metronome.ramp.target" settle onChange={setRamp("target")} />
          <NumberBox label="Increase" unit="BPM" value={ramp.increase} range={INCREASE} usage="metronome.ramp.increase" onChange={setRamp("increase")} />
          <NumberBox label="Every" unit={ramp.every === 1 ? "bar" : "bars"} value={ramp.every} range={EVERY} usage="metronome.ramp.every" onChange={setRamp("every")} />
        </fieldset>
      )}
      <dl className="song-rows detail-rows">
        {m.sound === "click" && (
          <Row label="Subdivision">
            <div className="detail-segments" role="radiogroup" aria-label="Subdivision">
              {SUBDIVISIONS.map((sub) => (
                <button key={sub.value} type="button" role="radio" aria-checked={m.subdivision === sub.value}
                  data-usage="metronome.subdivision" data-usage-option={sub.value} onClick={() => m.onSubdivision(sub.value)}>
                  {sub.label}
                </button>
              ))}
            </div>
          </Row>
        )}
        {kind !== "tab" && (
          <Row label="Sound">
            <Choices label="Sound" className="detail-select" value={m.sound} choices={SOUNDS}
              onChoose={(sound) => {
                used("metronome.sound", "button", { option: sound });
                m.onSound(sound);
              }} />
          </Row>
        )}
      </dl>
    </section>
  );
}

export function ExerciseDetails({ exercise, inRun, running, routine, metronome, progress, trackProgress, onRound, onClickVolume }: {
  exercise: ExerciseRecord;
  inRun: boolean;
  running: boolean;
  /** The routine block of a run, first in the column. */
  routine: ReactNode;
  metronome: MetronomeProps;
  progress: ReactNode;
  /** The "Track Progress +" button, for the rail. */
  trackProgress: ReactNode;
  onRound: (seconds: number) => void;
  /** The tab's Metronome row: the click volume 0..110. */
  onClickVolume: (percent: number) => void;
}) {
  const railed = useStore(detailsRailed);
  const kind = exercise.content.type;
  const round = (exercise.practice as { round?: number }).round ?? 60;
  const tuning = useTabTuning(exercise);
  const tabView = tuning.view;
  if (railed)
    return (
      <aside className="exercise-details" data-railed="true" aria-label="Details">
        <Tip label="Show Details" side="left">
          <button type="button" className="icon-button" aria-label="Show Details" data-usage="column.right" onClick={() => detailsRailed.set(false)}>
            ‹
          </button>
        </Tip>
        {!inRun && trackProgress}
      </aside>
    );
  return (
    <aside className="exercise-details" aria-label="Details">
      <header className="column-head">
        <h2>Details</h2>
        <Tip label="Hide Details" side="left">
          <button type="button" className="icon-button" aria-label="Hide Details" data-usage="column.right" onClick={() => detailsRailed.set(true)}>
            ›
          </button>
        </Tip>
      </header>
      {routine && <div className="column-section">{routine}</div>}
      <section className="column-section" aria-label="Exercise">
        <h3>Exercise</h3>
        {(kind === "tab" || kind === "scale") && (
          <dl className="song-rows detail-rows">
            {kind === "tab" && <TabTuningRows rows={tuning.rows} />}
            {kind === "scale" && <ScaleTuningRow exercise={exercise} />}
          </dl>
        )}
        {tabView && tuning.rows && (
          <Suspense fallback={null}>
            <ChangeTuning infos={tabView.retuned.infos} plan={tabView.retuned.plan} track={tabView.track} disabled={running} onApply={tuning.apply}
              usage={{ tuning: "exercise.tuning", original: "exercise.tuning-original" }} />
          </Suspense>
        )}
        <dl className="song-rows detail-rows">
          <TargetRow exercise={exercise} />
          {kind === "chordChange" && !inRun && (
            <Row label="Duration">
              <Choices label="Duration" className="detail-select" value={String(round)} disabled={running}
                choices={ROUNDS.map((s) => ({ value: String(s), label: roundText(s) }))}
                onChoose={(value) => {
                  const seconds = roundSeconds(Number(value));
                  used("exercise.duration", "button", { value: seconds });
                  onRound(seconds);
                }} />
            </Row>
          )}
        </dl>
      </section>
      {exercise.instructions.trim() !== "" && (
        <section className="column-section" aria-label="Instructions">
          <h3>Instructions</h3>
          <p className="exercise-instructions">{exercise.instructions}</p>
        </section>
      )}
      <MetronomeSection kind={kind} running={running} m={metronome} />
      {kind === "tab" && (
        <section className="column-section" aria-label="Tracks">
          <h3>Tracks</h3>
          <MixerRows tracks={tabView?.tracks ?? null} shown={tabView?.track ?? 0} player={tabPlayer} solo={false}
            onClickVolume={onClickVolume} />
        </section>
      )}
      {progress}
    </aside>
  );
}
