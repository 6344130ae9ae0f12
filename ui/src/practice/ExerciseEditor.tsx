// The exercise editor: one dialog for the four kinds, showing the queued
// requests one at a time.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useReducer, useState } from "react";
import { choose, type Chosen } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { NumberField } from "../shell/NumberField";
import { keyText } from "../shell/platform";
import { platform } from "../shell/shell_state";
import { Tip } from "../shell/Tip";
import { referenceSound } from "../player/shared_sound";
import { chartVoicingOf } from "../theory/chart_voicings";
import { chordById } from "../theory/chord_kinds";
import { ChordDiagram } from "../theory/ChordDiagram";
import { PickChord } from "../theory/PickChord";
import { NeckView, OCTAVE_FRETS } from "../theory/ScaleNeck";
import { neckDots } from "../theory/scale_positions";
import { TuningMenu, useOwnTunings, type UsageNames } from "../theory/TuningMenu";
import { resolveStoredTuning, STANDARD_TUNING } from "../theory/tunings";
import { refresh, type ExerciseRecord } from "./collections";
import type { Folder } from "./column_model";
import { closeEditor, editorQueue } from "./editor_requests";
import {
  canSave,
  formFor,
  formReducer,
  INSTRUCTIONS_LIMIT,
  MAX_CHORDS,
  FOLDER_LIMIT,
  rootNames,
  saveForm,
  scaleName,
  type EditorRequest,
  type FormAction,
  type FormState,
} from "./exercise_form";
import { KINDS } from "./exercise_kinds";
import { practiceSaver } from "./savers";
import { moveItem, useRowDrag } from "./row_drag";
import { GP_EXTENSIONS, readChosenFile, tabFileOf } from "./tab_file";
import { columnViews, freshIds } from "./column_views";
import { revealIn } from "./column_model";
import { navigate } from "../shell/shell_state";
import { readTab } from "../player/gp_reader";
import { ScalePicker } from "../theory/ScalePicker";
import { patternById, popular, popularModes, popularScales } from "../theory/scales";

const TUNING_USAGE: UsageNames = { item: "exercise-form.tuning", all: "exercise-form.all-tunings" };
const TARGET = { min: 30, max: 300, step: 5 };
// The popular scales; the others through "All Scales…".
const PATTERNS = popular().map((p) => p.id);
const POPULAR_GROUPS = [
  { name: "Scales", patterns: popularScales() },
  { name: "Modes", patterns: popularModes() },
];
const ROUNDS = Array.from({ length: 10 }, (_, i) => (i + 1) * 30);
const mss = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
const NEW_FOLDER = "__new";

/** The dialog for the first request waiting. */
export function ExerciseEditor({ folders }: { folders: Folder[] }) {
  const queue = useStore(editorQueue);
  const first = queue[0];
  if (!first) return null;
  // One form per request.
  return <EditorDialog key={first.id} request={first.request} folders={folders} />;
}

/** Reads the tab file of an exercise being edited, shown by the tab's title; null when it can't be read. */
async function editedFile(exercise: ExerciseRecord) {
  try {
    const bytes = (await library.run("readExercise", { id: exercise.id })) as Uint8Array;
    const file = tabFileOf(await readTab(bytes), null, exercise.name);
    return { ...file, label: file.title };
  } catch {
    return null;
  }
}

function EditorDialog({ request, folders }: { request: EditorRequest; folders: Folder[] }) {
  const [form, dispatch] = useReducer(formReducer, request, formFor);
  const [replaced, setReplaced] = useState<FormState | null>(null);
  const state = replaced ?? form;
  const act = (action: Parameters<typeof dispatch>[0]) => {
    if (replaced) {
      setReplaced(formReducer(replaced, action));
      return;
    }
    dispatch(action);
  };
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [fileRead, setFileRead] = useState<"reading" | "read" | "unreadable">(request.mode === "edit" && state.type === "tab" ? "reading" : "read");
  // The chord row being replaced, "add" for a new chord, or null.
  const [picking, setPicking] = useState<number | "add" | null>(null);
  const { own } = useOwnTunings();

  // Editing a tab exercise reads its file for its tracks.
  useEffect(() => {
    if (request.mode !== "edit" || request.exercise.content.type !== "tab") return;
    let live = true;
    void editedFile(request.exercise).then((file) => {
      if (!live) return;
      if (file) setReplaced({ ...formFor({ ...request, file }) });
      setFileRead(file ? "read" : "unreadable");
    });
    return () => {
      live = false;
    };
  }, [request]);

  const editing = state.mode === "edit";

  const chooseFile = async () => {
    used("exercise-form.file", "button");
    let chosen: Chosen;
    try {
      chosen = await choose({ title: "Choose a Guitar Pro File", extensions: GP_EXTENSIONS, multiple: false });
    } catch (reason) {
      log.error("exercise editor", reason);
      return;
    }
    const [unsent] = chosen.refused;
    if (chosen.paths.length === 0 && unsent) {
      act({ type: "refuseFile", refusal: `“${unsent.name}” ${unsent.reason}` });
      return;
    }
    if (chosen.paths.length === 0) return;
    const outcome = await readChosenFile(chosen.paths[0], (path) => library.run("readFile", { path }));
    if ("file" in outcome) act({ type: "chooseFile", file: outcome.file });
    else act({ type: "refuseFile", refusal: outcome.refusal });
  };

  const save = async () => {
    if (!canSave(state) || busy) return;
    used("exercise-form.confirm", "button");
    setBusy(true);
    const outcome = await saveForm(state, {
      run: (operation, args) => library.run(operation as never, args),
      setRound: (id, practice, round) => practiceSaver.update(id, practice, (latest) => ({ ...latest, round })),
      own,
    });
    setBusy(false);
    // The form keeps the folder it made, so a retry does not make another.
    setReplaced(outcome.form);
    if (!outcome.ok) {
      if (outcome.form.folderId !== state.folderId) void refresh("exercises");
      setError(outcome.error);
      return;
    }
    await refresh("exercises");
    const created = outcome.created;
    if (created && (state.mode === "new" || state.mode === "file")) {
      columnViews.exercises.set((old) => ({ ...revealIn(old, created), open: created.id }));
      freshIds.exercises.set(created.id);
      navigate("exercises", created.id);
    } else if (created) {
      savedNotice(created);
    }
    closeEditor();
  };

  const tracks = state.file?.tracks ?? [];
  return (
    <Dialog.Root open onOpenChange={(open) => !open && closeEditor()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog exercise-editor">
          <Dialog.Title>{editing ? "Edit Exercise" : "New Exercise"}</Dialog.Title>
          <Dialog.Description>{editing ? "Change the exercise." : "Choose a type and fill in the exercise."}</Dialog.Description>
          <form
            className="dialog-form"
            onSubmit={(event) => {
              event.preventDefault();
              // A dialog opened from the form (a new tuning) submits its own form; React passes that on here.
              if (event.target !== event.currentTarget) return;
              void save();
            }}
          >
            {state.mode === "new" && (
              <div className="kind-choice" role="radiogroup" aria-label="Type">
                {KINDS.map((kind) => (
                  <label key={kind.kind} className="kind-option">
                    <input
                      type="radio"
                      name="kind"
                      checked={state.type === kind.kind}
                      data-usage="exercise-form.type"
                      onChange={() => act({ type: "setType", kind: kind.kind })}
                    />
                    <span className="kind-label">{kind.label}</span>
                    <span className="kind-line">{kind.line}</span>
                  </label>
                ))}
              </div>
            )}
            {state.type === "tab" &&
              (state.mode === "loop" ? (
                <p className="file-line">
                  {state.file?.label} · {tracks.find((t) => t.index === state.track)?.name}
                </p>
              ) : editing ? (
                <p className="file-line">
                  {fileRead === "unreadable" ? "The tab file can’t be read: its track stays as it is." : (state.file?.label ?? "")}
                </p>
              ) : (
                <div className="field">
                  <span>Guitar Pro file</span>
                  <button type="button" className="button" onClick={() => void chooseFile()}>
                    Choose File…
                  </button>
                  {state.file && <span className="file-label">{state.file.label}</span>}
                  {state.refusal && (
                    <p className="dialog-error" role="alert">
                      {state.refusal}
                    </p>
                  )}
                </div>
              ))}
            {state.type === "tab" && state.mode !== "loop" && state.file && tracks.length > 1 && (
              <>
                <label className="field">
                  Track
                  <select
                    value={state.track}
                    data-usage="exercise-form.track"
                    onChange={(event) => act({ type: "setTrack", track: Number(event.target.value) })}
                  >
                    {tracks.map((t) => (
                      <option key={t.index} value={t.index}>
                        {t.name}
                      </option>
                    ))}
                  </select>
                </label>
                <fieldset className="field">
                  <legend>Play along</legend>
                  {tracks
                    .filter((t) => t.index !== state.track)
                    .map((t) => (
                      <label key={t.index} className="check-row">
                        <input
                          type="checkbox"
                          checked={state.along.includes(t.index)}
                          data-usage="exercise-form.along"
                          onChange={(event) => act({ type: "setAlong", track: t.index, on: event.target.checked })}
                        />
                        {`Play ${t.name} along`}
                      </label>
                    ))}
                </fieldset>
              </>
            )}
            {state.type === "chordChange" && (
              <>
                <fieldset className="field">
                  <legend>Chords</legend>
                  <ChordRows chords={state.chords} onPick={setPicking} onMove={(from, to) => act({ type: "moveChord", from, to })}
                    onRemove={(index) => act({ type: "removeChord", index })} />
                  {picking !== null && (
                    <PickChord replaced={picking === "add" ? null : (state.chords[picking] ?? null)} tuning={STANDARD_TUNING} onClose={() => setPicking(null)}
                      onPick={(chord) => {
                        act(picking === "add" ? { type: "addChord", chord } : { type: "replaceChord", index: picking, chord });
                        setPicking(null);
                      }} />
                  )}
                  {state.chords.length < MAX_CHORDS && (
                    <button type="button" className="button chord-add" data-usage="exercise-form.chord.add" onClick={() => setPicking("add")}>
                      {state.chords.length === 0 ? "Add Chord" : "Add Another Chord"}
                    </button>
                  )}
                </fieldset>
                <label className="field">
                  Duration
                  <select
                    value={state.round}
                    data-usage="exercise-form.duration"
                    onChange={(event) => act({ type: "setRound", seconds: Number(event.target.value) })}
                  >
                    {ROUNDS.map((s) => (
                      <option key={s} value={s}>
                        {mss(s)}
                      </option>
                    ))}
                  </select>
                </label>
              </>
            )}
            {state.type === "scale" && (
              <ScaleFields state={state} act={act} />
            )}
            <label className="field">
              Name
              <input
                placeholder="Name"
                autoFocus={state.mode !== "new"}
                value={state.name}
                onChange={(event) => act({ type: "setName", name: event.target.value })}
              />
            </label>
            <label className="field">
              Target tempo
              <span className="with-unit">
                <NumberField label="Target tempo" value={state.targetBpm} range={TARGET} atOnce usage="exercise-form.target"
                  onCommit={(bpm) => act({ type: "setTarget", bpm })} />
                BPM
              </span>
            </label>
            <label className="field">
              Instructions
              <textarea
                placeholder="Optional notes on how to practice this"
                maxLength={INSTRUCTIONS_LIMIT}
                value={state.instructions}
                onChange={(event) => act({ type: "setInstructions", text: event.target.value })}
              />
            </label>
            {state.newFolder === null ? (
              <label className="field">
                Folder
                <select
                  value={state.folderId ?? ""}
                  data-usage="exercise-form.folder"
                  onChange={(event) => {
                    const value = event.target.value;
                    if (value === NEW_FOLDER) act({ type: "newFolder", name: "" });
                    else act({ type: "setFolder", id: value === "" ? null : value });
                  }}
                >
                  <option value="">None</option>
                  {folders.map((f) => (
                    <option key={f.id} value={f.id}>
                      {f.name}
                    </option>
                  ))}
                  <option value={NEW_FOLDER}>New Folder…</option>
                </select>
              </label>
            ) : (
              <div className="field">
                <label>
                  Folder name
                  <input
                    aria-label="Folder name"
                    maxLength={FOLDER_LIMIT}
                    value={state.newFolder}
                    onChange={(event) => act({ type: "newFolder", name: event.target.value })}
                  />
                </label>
                <button type="button" className="button" onClick={() => act({ type: "newFolder", name: null })}>
                  No new folder
                </button>
              </div>
            )}
            {error && (
              <p className="dialog-error" role="alert">
                {error}
              </p>
            )}
            <div className="dialog-buttons">
              <Dialog.Close className="button">Cancel</Dialog.Close>
              <button type="submit" className="button primary" disabled={!canSave(state) || busy || fileRead === "reading"}>
                {editing ? "Save" : "Create"}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The chord rows: diagram and names, clicked to replace, dragged or moved with Option+↑ / Option+↓, removed. */
function ChordRows({ chords, onPick, onMove, onRemove }: {
  chords: readonly string[];
  onPick: (index: number) => void;
  onMove: (from: number, to: number) => void;
  onRemove: (index: number) => void;
}) {
  const keys = useStore(platform);
  const drag = useRowDrag({ count: chords.length, usage: "exercise-form.chord.move", focused: ".chord-row-pick", onMove });
  const tip = `Click to replace, ${keyText("Option+↑", keys)} or ${keyText("Option+↓", keys)} to move`;
  // While a drag runs the rows show in the order a drop would give.
  const rows = chords.map((id, index) => ({ id, index }));
  const shown = drag.moving ? moveItem(rows, drag.moving.from, drag.moving.to) : rows;
  return (
    <ol className="chord-rows" ref={drag.list}>
      {shown.map(({ id, index }, at) => {
        const chord = chordById(id);
        const name = chord?.name ?? id;
        return (
          <li key={`${id}-${index}`} className="chord-row" data-dragging={drag.moving?.from === index || undefined}
            onPointerDown={(event) => drag.onPointerDown(at, event)}>
            <span className="drag-handle" title="Drag to move" aria-hidden="true">⠿</span>
            <Tip label={tip}>
              <button type="button" className="chord-row-pick" data-usage="exercise-form.chord.replace" aria-label={name}
                onClick={() => {
                  if (!drag.takeDragClick()) onPick(index);
                }}
                onKeyDown={(event) => drag.onKeyDown(index, event)}>
                {chord && <ChordDiagram chord={chord} voicing={chartVoicingOf(chord, STANDARD_TUNING)} tuning={STANDARD_TUNING} size="small" />}
                <span className="chord-row-names">
                  <span className="chord-name">{name}</span>
                  {chord?.other && <span className="chord-other">{chord.other}</span>}
                </span>
              </button>
            </Tip>
            <button type="button" className="icon-button" aria-label={`Remove ${name}`} data-usage="exercise-form.chord.remove"
              onClick={() => onRemove(index)}>
              ×
            </button>
          </li>
        );
      })}
    </ol>
  );
}

/** Tuning, root and scale of a scale exercise, and the scale on the neck of that tuning. */
function ScaleFields({ state, act }: { state: FormState; act: (action: FormAction) => void }) {
  useEffect(() => referenceSound.use(), []);
  const [pickingScale, setPickingScale] = useState(false);
  const { own } = useOwnTunings();
  const tuning = useMemo(() => resolveStoredTuning(state.tuning, state.strings, own).tuning, [state.tuning, state.strings, own]);
  const pattern = patternById(state.pattern);
  const dots = useMemo(() => (pattern ? neckDots(state.root, pattern, tuning, { labels: "notes", shown: null }) : []), [state.root, pattern, tuning]);
  const roots = rootNames(state.pattern);
  return (
    <>
      <div className="field">
        <span>Tuning</span>
        <TuningMenu place={{ kind: "editor" }} current={tuning} usage={TUNING_USAGE} inDialog
          onPick={(t) => act({ type: "setTuning", tuning: t.id, strings: [...t.strings] })} />
      </div>
      <div className="scale-choice">
        <label className="field">
          Root Note
          <select value={state.root} data-usage="exercise-form.root" onChange={(event) => act({ type: "setRoot", root: Number(event.target.value) })}>
            {roots.map((name, pc) => (
              <option key={pc} value={pc}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Scale / Mode
          <select value={state.pattern} data-usage="exercise-form.scale" onChange={(event) => act({ type: "setPattern", pattern: event.target.value })}>
            {!PATTERNS.includes(state.pattern) && <option value={state.pattern}>{scaleName(state.pattern)}</option>}
            {POPULAR_GROUPS.map((group) => (
              <optgroup key={group.name} label={group.name}>
                {group.patterns.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
        <button type="button" className="secondary" data-usage="exercise-form.all-scales" onClick={() => setPickingScale(true)}>
          All Scales…
        </button>
      </div>
      <ScalePicker open={pickingScale} onOpenChange={setPickingScale} chosen={pattern ?? popular()[0]}
        onPick={(p) => act({ type: "setPattern", pattern: p.id })} />
      {pattern && (
        <NeckView title={`${pattern.name} on the fretboard`} tuning={tuning} dots={dots} colours={false} frets={OCTAVE_FRETS}
          onDot={(string, fret) => void referenceSound.hearString(tuning.strings[string] + fret, tuning.strings.length - string)} />
      )}
    </>
  );
}

/** "Saved as exercise" for 7 s where the user stays; clicking it opens the exercise. */
function savedNotice(created: ExerciseRecord) {
  const place = document.createElement("button");
  place.type = "button";
  place.className = "notice saved-notice";
  place.setAttribute("aria-label", `Saved as exercise “${created.name}”. Open it`);
  place.append("Saved as exercise ");
  const name = document.createElement("strong");
  name.textContent = created.name;
  place.append(name);
  const remove = () => place.remove();
  place.addEventListener("click", () => {
    remove();
    navigate("exercises", created.id);
  });
  document.body.append(place);
  setTimeout(remove, 7000);
}
