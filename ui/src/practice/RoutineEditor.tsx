// The routine editor and its exercise picker.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { NumberField } from "../shell/NumberField";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { change, type ExerciseRecord, type RoutineRecord } from "./collections";
import { planList, type Folder } from "./column_model";
import { columnViews } from "./column_views";
import { kindInfo, practisedText } from "./exercise_kinds";
import { SortMenu, Star } from "./LibraryColumn";
import { ProgressRing } from "./ProgressRing";
import { moveItem, useRowDrag } from "./row_drag";
import { routineFormFor, routineFormStep, stepsSummary, stepsToSave } from "./routine_form";

const MINUTES = { min: 1, max: 60, step: 1 };

export function RoutineEditor(props: {
  routine: RoutineRecord | null;
  exercises: ExerciseRecord[];
  folders: Folder[];
  onClose(): void;
  onCreated(routine: RoutineRecord): void;
}) {
  const [form, act] = useReducer(routineFormStep, props.routine, routineFormFor);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [picking, setPicking] = useState(false);
  const byId = useMemo(() => new Map(props.exercises.map((e) => [e.id, e])), [props.exercises]);
  const editing = props.routine !== null;
  const canSave = form.name.trim() !== "" && !busy;

  const save = async () => {
    if (!canSave) return;
    used("routine-form.confirm", "button");
    setBusy(true);
    try {
      if (props.routine) await change("routines", "updateRoutine", { id: props.routine.id, name: form.name.trim(), steps: stepsToSave(form) });
      else props.onCreated((await change("routines", "createRoutine", { name: form.name.trim(), steps: stepsToSave(form) })) as RoutineRecord);
      props.onClose();
    } catch (reason) {
      setError(`Not saved: ${(reason as Error).message}`);
    } finally {
      setBusy(false);
    }
  };

  const drag = useRowDrag({ count: form.steps.length, usage: "routine-form.step.move", focused: ".step-handle", onMove: (from, to) => act({ type: "move", from, to }) });
  const rows = form.steps.map((s, index) => ({ ...s, index, exercise: byId.get(s.exerciseId) }));
  // While a drag runs the rows show in the order a drop would give.
  const steps = drag.moving ? moveItem(rows, drag.moving.from, drag.moving.to) : rows;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog routine-editor">
          <Dialog.Title>{editing ? "Edit Routine" : "New Routine"}</Dialog.Title>
          <Dialog.Description>{editing ? "Change the routine." : "Name the routine and add its exercises."}</Dialog.Description>
          <form
            className="dialog-form"
            onSubmit={(event) => {
              event.preventDefault();
              void save();
            }}
          >
            <label>
              Name
              <input autoFocus placeholder="Routine name" value={form.name} onChange={(event) => act({ type: "setName", name: event.target.value })} />
            </label>
            <fieldset className="field">
              <legend>Exercises</legend>
              <ol className="step-rows" ref={drag.list}>
                {steps.map((step, at) => {
                  const { index } = step;
                  const name = step.exercise?.name ?? "";
                  return (
                    <li key={step.key} data-dragging={drag.moving?.from === index || undefined}>
                      <button
                        type="button"
                        className="icon-button step-handle"
                        aria-label={`${name}, exercise ${index + 1} of ${steps.length}`}
                        title="Drag to move"
                        data-usage="routine-form.step.move"
                        onPointerDown={(event) => drag.onPointerDown(at, event)}
                        onKeyDown={(event) => drag.onKeyDown(index, event)}
                      >
                        ⠿
                      </button>
                      <span className="step-name">{name}</span>
                      {step.exercise && <span className="kind-tag" style={{ color: kindInfo(step.exercise.content.type).colour }}>{kindInfo(step.exercise.content.type).tag}</span>}
                      <NumberField label={`Minutes of ${name}`} value={step.minutes} range={MINUTES} atOnce usage="routine-form.step.minutes"
                        onCommit={(minutes) => act({ type: "setMinutes", index, minutes })} />
                      min
                      <button type="button" className="icon-button" aria-label={`Remove ${name}`} data-usage="routine-form.step.remove" onClick={() => act({ type: "remove", index })}>
                        ×
                      </button>
                    </li>
                  );
                })}
              </ol>
              <button type="button" className="button" data-usage="routine-form.step.add" onClick={() => setPicking(true)}>
                Add Exercise
              </button>
            </fieldset>
            <p className="quiet">{stepsSummary(form.steps)}</p>
            {error && <p className="dialog-error">{error}</p>}
            <div className="dialog-buttons">
              <Dialog.Close className="button">Cancel</Dialog.Close>
              <button type="submit" className="button primary" disabled={!canSave}>
                {editing ? "Save" : "Create"}
              </button>
            </div>
          </form>
          {picking && (
            <ExercisePicker
              exercises={props.exercises}
              folders={props.folders}
              steps={form.steps.map((s) => s.exerciseId)}
              onPick={(id) => {
                used("exercise-picker.pick", "button");
                act({ type: "add", exerciseId: id });
              }}
              onRemove={(index) => act({ type: "remove", index })}
              summary={stepsSummary(form.steps)}
              names={byId}
              onDone={() => setPicking(false)}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ExercisePicker(props: {
  exercises: ExerciseRecord[];
  folders: Folder[];
  steps: string[];
  names: Map<string, ExerciseRecord>;
  summary: string;
  onPick(id: string): void;
  onRemove(index: number): void;
  onDone(): void;
}) {
  const view = useStore(columnViews.picker);
  const [query, setQuery] = useState("");
  const searching = view.tab === "all" && query.trim() !== "";
  const plan = planList(props.exercises, props.folders, view, view.tab === "all" ? query : "", (e) => [e.name]);
  const now = Date.now();
  // The step just added is highlighted and brought into sight.
  const [fresh, setFresh] = useState<number | null>(null);
  const freshStep = useRef<HTMLLIElement>(null);
  useEffect(() => {
    const step = freshStep.current;
    const list = step?.parentElement;
    if (!step || !list) return;
    // Only the list scrolls, never the dialog around it.
    const below = step.offsetTop + step.offsetHeight - (list.scrollTop + list.clientHeight);
    if (below > 0) list.scrollTop += below;
    else if (step.offsetTop < list.scrollTop) list.scrollTop = step.offsetTop;
  }, [fresh]);
  const pick = (id: string) => {
    setFresh(props.steps.length);
    props.onPick(id);
  };
  const count = (id: string) => props.steps.filter((s) => s === id).length;
  const row = (e: ExerciseRecord) => {
    const n = count(e.id);
    return (
      <li key={e.id}>
        <button type="button" className="item-open" onClick={() => pick(e.id)}>
          <span className="item-name">
            {e.name}
            {e.favorite && (
              <span className="picker-star" role="img" aria-label="Favorite">
                <Star on />
              </span>
            )}
          </span>
          <span className="item-summary">
            {kindInfo(e.content.type).tag} · <ProgressRing exercise={e} /> · {practisedText(e.lastPlayedAt, now)}
            {n > 0 && <span aria-label={n === 1 ? "In the routine" : `In the routine ${n} times`}>✓{n > 1 ? ` ×${n}` : ""}</span>}
          </span>
        </button>
      </li>
    );
  };
  let list;
  if (props.exercises.length === 0)
    list = (
      <>
        <p>No exercises yet</p>
        <p>Create exercises on the Exercises screen first.</p>
      </>
    );
  else if (plan.kind === "noMatch") list = <p>{`No exercises match “${plan.query}”.`}</p>;
  else if (plan.kind === "noFavorites") list = <p>No favorite exercises yet.</p>;
  else if (plan.kind === "noFolders") list = <p>No folders yet.</p>;
  else if (plan.kind === "items") list = <ul className="column-list">{plan.items.map(row)}</ul>;
  else if (plan.kind === "folders")
    list = plan.groups.map((g) => (
      <section key={g.folder.id}>
        <h4>{g.folder.name}</h4>
        {g.items.length === 0 ? <p>No exercises in this folder.</p> : <ul className="column-list">{g.items.map(row)}</ul>}
      </section>
    ));
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onDone()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog exercise-picker">
          <Dialog.Title>Pick Exercises</Dialog.Title>
          <Dialog.Description>Click an exercise on the left to add it to the routine; the right lists the routine’s exercises.</Dialog.Description>
          <div className="picker-panes">
            <div>
              <div className="column-tabs" role="radiogroup" aria-label="Show">
                {(["all", "favorites", "folders"] as const).map((tab) => (
                  <button
                    key={tab}
                    type="button"
                    role="radio"
                    aria-checked={view.tab === tab}
                    className="column-tab"
                    data-usage="exercise-picker.tab"
                    onClick={() => columnViews.picker.set((old) => ({ ...old, tab }))}
                  >
                    {tab === "all" ? "All" : tab === "favorites" ? "Favorites" : "Folders"}
                  </button>
                ))}
              </div>
              {view.tab === "all" && (
                <input type="search" placeholder="Search exercises" aria-label="Search exercises" data-usage="exercise-picker.search" value={query} onChange={(event) => setQuery(event.target.value)} />
              )}
              {!searching && <SortMenu sort={view.sort} onSort={(sort) => columnViews.picker.set((old) => ({ ...old, sort }))} />}
              <div className="picker-list">{list}</div>
            </div>
            <div>
              <h3>In this routine</h3>
              {props.steps.length === 0 ? (
                <p>Click an exercise on the left to add it.</p>
              ) : (
                <ol>
                  {props.steps.map((id, index) => (
                    <li key={`${id}-${index}`} ref={index === fresh ? freshStep : undefined} data-fresh={index === fresh || undefined}
                      onAnimationEnd={() => setFresh(null)}>
                      {props.names.get(id)?.name ?? ""}
                      <button type="button" className="icon-button" aria-label={`Remove ${props.names.get(id)?.name ?? ""}`} data-usage="exercise-picker.remove" onClick={() => {
                        setFresh(null);
                        props.onRemove(index);
                      }}>
                        ×
                      </button>
                    </li>
                  ))}
                </ol>
              )}
            </div>
          </div>
          <div className="dialog-buttons">
            <span className="quiet">{props.summary}</span>
            <button type="button" className="button primary" data-usage="exercise-picker.done" onClick={props.onDone}>
              Done
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
