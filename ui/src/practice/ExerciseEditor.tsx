// The exercise editor: one dialog for the four kinds, showing the queued
// requests one at a time.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useReducer, useState } from "react";
import { choose, type Chosen } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { useStore } from "../shell/store";
import { used } from "../shell/usage";
import { chordById } from "../theory/chord_kinds";
import { searchChords } from "../theory/chord_symbols";
import { PickChord } from "../theory/PickChord";
import { STANDARD_TUNING } from "../theory/tunings";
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
  saveForm,
  scaleName,
  type EditorRequest,
  type FormState,
} from "./exercise_form";
import { KINDS } from "./exercise_kinds";
import { practiceSaver } from "./savers";
import { GP_EXTENSIONS, readChosenFile, tabFileOf } from "./tab_file";
import { columnViews, freshIds } from "./column_views";
import { revealIn } from "./column_model";
import { navigate } from "../shell/shell_state";
import { readTab } from "../player/gp_reader";
import { ScalePicker } from "../theory/ScalePicker";
import { patternById, POPULAR } from "../theory/scales";

const ROOT_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"];
// The popular scales; the others through "All Scales…".
const PATTERNS = POPULAR.map((p) => p.id);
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

/** Reads the tab file of an exercise being edited, or its refusal. */
async function editedFile(exercise: ExerciseRecord) {
  try {
    const bytes = (await library.run("readExercise", { id: exercise.id })) as Uint8Array;
    return tabFileOf(await readTab(bytes), null, exercise.fileName ?? exercise.name);
  } catch {
    return null;
  }
}

function EditorDialog({ request, folders }: { request: EditorRequest; folders: Folder[] }) {
  const [form, dispatch] = useReducer(formReducer, request, formFor);
  const [pickingScale, setPickingScale] = useState(false);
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
  const [chordText, setChordText] = useState("");
  const [picking, setPicking] = useState<number | null>(null);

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
                  {fileRead === "unreadable" ? "The tab file can’t be read: its track stays as it is." : (state.file?.label ?? request.mode === "edit" ? (request as { exercise: ExerciseRecord }).exercise.fileName : "")}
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
                  <ol className="chord-rows">
                    {state.chords.map((id, index) => {
                      const name = chordById(id)?.name ?? id;
                      return (
                        <li
                          key={`${id}-${index}`}
                          tabIndex={0}
                          onKeyDown={(event) => {
                            if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
                            event.preventDefault();
                            used("exercise-form.chord.move", "shortcut");
                            act({ type: "moveChord", from: index, to: index + (event.key === "ArrowUp" ? -1 : 1) });
                          }}
                        >
                          <button type="button" className="chord-name link-button" data-usage="exercise-form.chord.replace"
                            onClick={() => setPicking(index)}>{name}</button>
                          {chordById(id)?.other && <span className="chord-other">{chordById(id)?.other}</span>}
                          <button
                            type="button"
                            className="icon-button"
                            aria-label={`Remove ${name}`}
                            data-usage="exercise-form.chord.remove"
                            onClick={() => act({ type: "removeChord", index })}
                          >
                            ×
                          </button>
                        </li>
                      );
                    })}
                  </ol>
                  {picking !== null && (
                    <PickChord replaced={state.chords[picking] ?? null} tuning={STANDARD_TUNING} onClose={() => setPicking(null)}
                      onPick={(chord) => {
                        act({ type: "replaceChord", index: picking, chord });
                        setPicking(null);
                      }} />
                  )}
                  {state.chords.length < MAX_CHORDS && (
                    <div className="chord-add">
                      <input aria-label="Chord" placeholder="Chord, e.g. Am7" value={chordText} onChange={(event) => setChordText(event.target.value)} />
                      <button
                        type="button"
                        className="button"
                        data-usage="exercise-form.chord.add"
                        onClick={() => {
                          const chord = searchChords(chordText)[0];
                          if (!chord) return;
                          act({ type: "addChord", chord: chord.id });
                          setChordText("");
                        }}
                      >
                        {state.chords.length === 0 ? "Add Chord" : "Add Another Chord"}
                      </button>
                    </div>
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
              <>
                <label className="field">
                  Root Note
                  <select value={state.root} data-usage="exercise-form.root" onChange={(event) => act({ type: "setRoot", root: Number(event.target.value) })}>
                    {ROOT_NAMES.map((name, pc) => (
                      <option key={name} value={pc}>
                        {name}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="field">
                  Scale / Mode
                  <select value={state.pattern} data-usage="exercise-form.scale" onChange={(event) => act({ type: "setPattern", pattern: event.target.value })}>
                    {(PATTERNS.includes(state.pattern) ? PATTERNS : [state.pattern, ...PATTERNS]).map((id) => (
                      <option key={id} value={id}>
                        {scaleName(id)}
                      </option>
                    ))}
                  </select>
                </label>
                <button type="button" className="secondary" data-usage="exercise-form.all-scales" onClick={() => setPickingScale(true)}>
                  All Scales…
                </button>
                <ScalePicker open={pickingScale} onOpenChange={setPickingScale} chosen={patternById(state.pattern) ?? POPULAR[0]}
                  onPick={(p) => act({ type: "setPattern", pattern: p.id })} />
              </>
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
                <input
                  type="number"
                  min={30}
                  max={300}
                  step={5}
                  value={state.targetBpm}
                  data-usage="exercise-form.target"
                  onChange={(event) => act({ type: "setTarget", bpm: Number(event.target.value) })}
                />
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
