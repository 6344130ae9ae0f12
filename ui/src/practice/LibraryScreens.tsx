// The Tabs, Exercises and Routines screens: the library column on the left
// and the open item, or an empty or first-run state, in the centre.
import * as Dialog from "@radix-ui/react-dialog";
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { tabPlayer } from "../player/player";
import { parseRoute, routeHash, type Destination } from "../shell/routes";
import { features, guardedNavigate, navigate } from "../shell/shell_state";
import { KeyCaps } from "../shell/Tip";
import { used } from "../shell/usage";
import { useStore } from "../shell/store";
import { NO_NOTES, plural, revealIn, type ColumnItem, type DeleteNotes, type Folder } from "./column_model";
import { MissingFileError } from "../shell/library_changes";
import { session } from "./exercise_session";
import { change, refresh, useCollection, type ExerciseRecord, type RoutineRecord, type TabRecord } from "./collections";
import { columnViews, freshIds, type CollectionName } from "./column_views";
import { openEditor, routineEditor } from "./editor_requests";
import { kindInfo, KINDS, practisedText } from "./exercise_kinds";
import { ProgressRing } from "./ProgressRing";
// The player before the editor, so that the theory chunk they share with the Scales screen keeps its name.
import { ExercisePlayer } from "./ExercisePlayer";
import { ExerciseEditor } from "./ExerciseEditor";
import { RoutineEditor } from "./RoutineEditor";
import { askBeforeEditing, RoutineRunner } from "./RoutineRunner";
import { LibraryColumn, type ColumnOperations } from "./LibraryColumn";
import { importFiles } from "./import_entry";
import { importProgress, progressText, showReport } from "./import_state";
import { StepsPicture, TabPicture } from "./TodayPictures";
import { DropOverlay, useDropImport } from "./DropOverlay";
import { tabTracker } from "./trackers";

const TabPlayerScreen = lazy(() => import("../player/screen/TabsScreen"));

const SCREEN: Record<CollectionName, Destination> = { tabs: "tabs", exercises: "exercises", routines: "routines" };

function useOpenItem<T extends ColumnItem>(name: CollectionName, rest: string[], items: T[] | null) {
  const view = columnViews[name];
  const addressed = rest[0] ?? null;
  const stored = useStore(view).open ?? null;
  // Without an id in the address, the one last open.
  useEffect(() => {
    if (addressed === null && stored !== null) location.replace(routeHash(SCREEN[name], stored));
  }, [addressed, stored, name]);
  useEffect(() => {
    if (items === null || addressed === null) return;
    const found = items.some((item) => item.id === addressed);
    // A list fetched before the item was made may not hold it yet: the address stays.
    view.set((old) => ({ ...old, open: found ? addressed : null }));
  }, [items, addressed, view]);
  return addressed;
}

function openItem(name: CollectionName, id: string) {
  const screen = SCREEN[name];
  guardedNavigate(parseRoute(routeHash(screen, id), features.get()), () => {
    columnViews[name].set((old) => ({ ...old, open: id }));
    navigate(screen, id);
  });
}

/** Deleting the open item closes it. */
function closedIfOpen(name: CollectionName, id: string, addressed: string | null) {
  columnViews[name].set((old) => (old.open === id ? { ...old, open: null } : old));
  if (addressed === id) navigate(SCREEN[name]);
}

/** Shows a new or changed item: a tab of the view that shows it, its folder open. */
export function reveal(name: CollectionName, item: Pick<ColumnItem, "id" | "favorite" | "folderId">, fresh = false) {
  columnViews[name].set((old) => revealIn(old, item));
  if (fresh) freshIds[name].set(item.id);
}

function folderOps<T extends ColumnItem>(name: "tabs" | "exercises", beforeDelete: (item: T) => Promise<void>): Pick<ColumnOperations<T>, "createFolder" | "renameFolder" | "deleteFolder"> {
  return {
    createFolder: async () => (await change(name, "createFolder", { collection: name, name: "" })) as Folder,
    renameFolder: (folder, text) => change(name, "renameFolder", { id: folder.id, name: text }),
    deleteFolder: async (folder, items) => {
      if (items) for (const item of items) await beforeDelete(item);
      await change(name, "deleteFolder", { id: folder.id, items: items ? items.map((item) => item.id) : null });
    },
  };
}

/** The column's status line: the running import's progress. */
function ImportStatus({ target }: { target: "tabs" | "exercises" }) {
  const progress = useStore(importProgress[target]);
  if (!progress) return null;
  return (
    <>
      <span className="spinner" aria-hidden="true" />
      {progressText(progress)}
    </>
  );
}

function Centre({ children }: { children: ReactNode }) {
  return <section className="library-centre">{children}</section>;
}

function Empty({ title, text, action }: { title: string; text: string; action: ReactNode }) {
  return (
    <div className="centre-empty">
      <h2>{title}</h2>
      <p>{text}</p>
      {action}
    </div>
  );
}

function FirstRun({ title, text, picture, steps, children }: { title: string; text: string; picture?: ReactNode; steps: string[]; children: ReactNode }) {
  return (
    <div className="first-run">
      {picture && <div className="first-run-picture">{picture}</div>}
      <h2>{title}</h2>
      <p>{text}</p>
      <ol>
        {steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      {children}
    </div>
  );
}

// ---- Tabs

const tabSearch = (tab: TabRecord) => [`${tab.title} ${tab.artist}`];

async function endTab(tab: TabRecord) {
  if (tabPlayer.loadedId() === tab.id) tabPlayer.close(tab.id);
  await tabTracker.lastWrite();
}

export function TabsLibraryScreen({ rest }: { rest: string[] }) {
  const { items, folders, failure } = useCollection<TabRecord>("tabs");
  const addressed = useOpenItem("tabs", rest, items);
  // An import's progress shows in the column: it stays open for it.
  const importing = useStore(importProgress.tabs) !== null;
  const [editing, setEditing] = useState<TabRecord | null>(null);
  const importTabs = () => importFiles("tabs");
  const dropping = useDropImport("tabs");
  return (
    <div className="library-screen">
      {dropping && <DropOverlay target="tabs" />}
      <LibraryColumn<TabRecord>
        heading="Tabs"
        givesRoom={!importing}
        noun="tab"
        view={columnViews.tabs}
        fresh={freshIds.tabs}
        items={items}
        folders={folders}
        failure={failure}
        searchTexts={tabSearch}
        summary={(tab) => tab.artist}
        status={<ImportStatus target="tabs" />}
        header={{ label: "Import…", tooltip: "Import Guitar Pro files", keys: "Command+O", usage: "tabs.import", run: importTabs }}
        emptyText={
          <>
            <p>No tabs</p>
            <p>
              Drop Guitar Pro files here, or choose Import… (<KeyCaps combination="Command+O" />
              ).
            </p>
          </>
        }
        notes={NO_NOTES as DeleteNotes<TabRecord>}
        ops={{
          favorite: (tab, on) => change("tabs", "setTabFavorite", { id: tab.id, favorite: on }),
          move: (tab, folderId) => change("tabs", "moveTab", { id: tab.id, folderId }),
          remove: async (tab) => {
            await endTab(tab);
            await change("tabs", "deleteTab", { id: tab.id });
            closedIfOpen("tabs", tab.id, addressed);
          },
          ...folderOps<TabRecord>("tabs", endTab),
        }}
        activeId={addressed}
        onOpen={(tab) => openItem("tabs", tab.id)}
        onEdit={(tab) => setEditing(tab)}
      />
      <Centre>
        {addressed !== null ? (
          <Suspense fallback={null}>
            <TabPlayerScreen rest={[addressed]} />
          </Suspense>
        ) : items !== null && items.length > 0 ? (
          <Empty
            title="No tab open"
            text="Pick one on the left, or drop Guitar Pro files here."
            action={
              <button type="button" className="button" onClick={importTabs}>
                Import…
              </button>
            }
          />
        ) : items !== null ? (
          <FirstRun
            title="Your first tab"
            picture={<TabPicture index={0} place="hero" colour={kindInfo("tab").colour} />}
            text="Play along with any Guitar Pro tab: slow it down, loop the bars that trip you up, and turn your own part down to play it yourself."
            steps={["Get a tab as a Guitar Pro file (.gp, .gp5, .gpx…).", "Import it, or drop it on this window.", "Press Play."]}
          >
            <button type="button" className="button primary" data-usage="tabs.import" onClick={importTabs}>
              Import tabs…
            </button>
          </FirstRun>
        ) : null}
      </Centre>
      {editing && <TabEditDialog tab={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}

/** The exercise editor over whatever screen asked for it, filing into the exercise folders. */
export function ExerciseEditorHost() {
  const folders = useCollection<ExerciseRecord>("exercises").folders;
  return <ExerciseEditor folders={folders ?? []} />;
}

export function TabEditDialog({ tab, onClose }: { tab: TabRecord; onClose: () => void }) {
  const [title, setTitle] = useState(tab.title);
  const [artist, setArtist] = useState(tab.artist);
  const [error, setError] = useState<string | null>(null);
  const canSave = title.trim() !== "";
  const save = async () => {
    if (!canSave) return;
    used("tabs.edit.confirm", "button");
    try {
      await change("tabs", "editTab", { id: tab.id, title: title.trim(), artist: artist.trim() });
      onClose();
    } catch (reason) {
      setError(`Not saved: ${(reason as Error).message}`);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog">
          <Dialog.Title>Edit Tab</Dialog.Title>
          <Dialog.Description>Title and artist in your library; the file stays as it is.</Dialog.Description>
          <form
            className="dialog-form"
            onSubmit={(event) => {
              event.preventDefault();
              void save();
            }}
          >
            <label>
              Title
              <input autoFocus onFocus={(event) => event.target.select()} value={title} onChange={(event) => setTitle(event.target.value)} />
            </label>
            <label>
              Artist
              <input value={artist} onChange={(event) => setArtist(event.target.value)} />
            </label>
            {error && <p className="dialog-error">{error}</p>}
            <div className="dialog-buttons">
              <Dialog.Close className="button">Cancel</Dialog.Close>
              <button type="submit" className="button primary" disabled={!canSave}>
                Save
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// ---- Exercises

/** Before an exercise is deleted: its open practice is left and its last log written. */
async function endExercise(e: ExerciseRecord) {
  if (session.openId() === e.id) session.leave(true);
  await session.lastWrite();
}

const exerciseNotes: DeleteNotes<ExerciseRecord> = {
  item: (e) => (e.routineCount > 0 ? `It is also removed from ${e.routineCount} ${plural(e.routineCount, "routine")}.` : ""),
  folderItems(items) {
    const n = items.filter((e) => e.routineCount > 0).length;
    if (n === 0) return "";
    return n === 1 ? "One of them is also removed from its routines." : `${n} of them are also removed from their routines.`;
  },
};

/** Now, refreshed once a minute. */
function useMinute(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function ExercisesScreen({ rest }: { rest: string[] }) {
  const { items, folders, failure } = useCollection<ExerciseRecord>("exercises");
  const addressed = useOpenItem("exercises", rest, items);
  const now = useMinute();
  const open = items?.find((e) => e.id === addressed) ?? null;
  const newExercise = () => openEditor({ mode: "new" });
  const dropping = useDropImport("exercises");
  return (
    <div className="library-screen">
      {dropping && <DropOverlay target="exercises" />}
      <LibraryColumn<ExerciseRecord>
        heading="Exercises"
        noun="exercise"
        view={columnViews.exercises}
        fresh={freshIds.exercises}
        items={items}
        folders={folders}
        failure={failure}
        searchTexts={(e) => [e.name]}
        status={<ImportStatus target="exercises" />}
        summary={(e) => (
          <>
            <ProgressRing exercise={e} /> · {practisedText(e.lastPlayedAt, now)}
          </>
        )}
        header={{ label: "New…", tooltip: "New Exercise", keys: "Command+N", usage: "exercise.new", run: newExercise }}
        emptyText={
          <>
            <p>No exercises</p>
            <p>
              Choose New… (<KeyCaps combination="Command+N" />
              ), or drop Guitar Pro files here.
            </p>
          </>
        }
        extra={[
          {
            label: "Duplicate",
            usage: "exercise.duplicate",
            run: async (e) => {
              // A copy refused for a missing tab file is told in the report dialog, other failures above the list.
              const missing = (error: unknown) => error instanceof MissingFileError && error.missing;
              try {
                const copy = (await change("exercises", "duplicateExercise", { id: e.id }, missing)) as ExerciseRecord;
                reveal("exercises", copy, true);
                openItem("exercises", copy.id);
              } catch (error) {
                if (missing(error)) void showReport({ title: `“${e.name}” could not be duplicated: its tab file was moved or deleted.`, lines: [] });
              }
            },
          },
        ]}
        notes={exerciseNotes}
        ops={{
          favorite: (e, on) => change("exercises", "setExerciseFavorite", { id: e.id, favorite: on }),
          move: (e, folderId) => change("exercises", "moveExercise", { id: e.id, folderId }),
          remove: async (e) => {
            await endExercise(e);
            await change("exercises", "deleteExercise", { id: e.id });
            closedIfOpen("exercises", e.id, addressed);
          },
          ...folderOps<ExerciseRecord>("exercises", endExercise),
        }}
        activeId={addressed}
        onOpen={(e) => openItem("exercises", e.id)}
        onEdit={(e) => openEditor({ mode: "edit", exercise: e })}
      />
      <Centre>
        {open ? (
          <ExercisePlayer key={open.id} exercise={open} />
        ) : items !== null && items.length > 0 ? (
          <Empty
            title="No exercise open"
            text="Pick one on the left, or create one."
            action={
              <button type="button" className="button" onClick={newExercise}>
                Create exercise
              </button>
            }
          />
        ) : items !== null ? (
          <FirstRun
            title="Your first exercise"
            text="An exercise is one thing you want to play better, like a lick, a chord change or a scale, with a target tempo. Rate each go, and watch the tempo climb."
            steps={["Pick what to practise.", "Set the tempo you are aiming for.", "Play, then rate it with Track Progress +."]}
          >
            <div className="kind-tiles">
              {KINDS.map((kind) => (
                <button
                  key={kind.kind}
                  type="button"
                  className="kind-tile"
                  data-usage="exercises.start"
                  onClick={() => {
                    used("exercises.start", "button", { option: kind.kind });
                    openEditor({ mode: "new", type: kind.kind });
                  }}
                >
                  <span className="kind-tag" style={{ color: kind.colour }}>
                    {kind.tag}
                  </span>
                  {kind.label}
                </button>
              ))}
            </div>
            <button type="button" className="button primary" onClick={newExercise}>
              Create exercise
            </button>
          </FirstRun>
        ) : null}
      </Centre>
    </div>
  );
}

// ---- Routines

const EXAMPLE_STEPS = [
  { name: "Spider walk", minutes: 5, colour: kindInfo("custom").colour },
  { name: "G - C - D changes", minutes: 10, colour: kindInfo("chordChange").colour },
  { name: "A minor pentatonic", minutes: 5, colour: kindInfo("scale").colour },
];

/** The first-run example: a routine of three steps, its minutes and its growing step bar. */
function RoutineExample() {
  const total = EXAMPLE_STEPS.reduce((sum, step) => sum + step.minutes, 0);
  return (
    <figure className="routine-example" aria-label={`Example routine, ${total} minutes`}>
      <figcaption className="routine-example-head">{`EXAMPLE · ${total} MIN`}</figcaption>
      <ol>
        {EXAMPLE_STEPS.map((step) => (
          <li key={step.name}>
            <span className="routine-example-dot" style={{ background: step.colour }} />
            <span className="routine-example-name">{step.name}</span>
            <span className="routine-example-minutes">{`${step.minutes} min`}</span>
          </li>
        ))}
      </ol>
      <StepsPicture steps={EXAMPLE_STEPS} place="card" />
    </figure>
  );
}

const routineSummary = (routine: RoutineRecord, now: number) => {
  const n = routine.steps.length;
  const minutes = routine.steps.reduce((sum, step) => sum + step.minutes, 0);
  const line = `${n} ${plural(n, "exercise")} · ${minutes} min`;
  return routine.lastRunAt === null ? line : `${line} · ${practisedText(routine.lastRunAt, now)}`;
};

export function RoutinesScreen({ rest }: { rest: string[] }) {
  const { items, failure } = useCollection<RoutineRecord>("routines");
  const exercises = useCollection<ExerciseRecord>("exercises");
  const addressed = useOpenItem("routines", rest, items);
  const now = useMinute();
  const open = items?.find((r) => r.id === addressed) ?? null;
  const request = useStore(routineEditor);
  const editing = request === null ? null : request.kind === "new" ? "new" : (items?.find((r) => r.id === request.id) ?? null);
  const setEditing = (r: RoutineRecord | null) => routineEditor.set(r ? { kind: "edit", id: r.id } : null);
  const newRoutine = () => routineEditor.set((open) => open ?? { kind: "new" });
  return (
    <div className="library-screen">
      <LibraryColumn<RoutineRecord>
        heading="Routines"
        noun="routine"
        view={columnViews.routines}
        fresh={freshIds.routines}
        items={items}
        folders={null}
        failure={failure}
        searchTexts={(r) => [r.name]}
        summary={(r) => routineSummary(r, now)}
        header={{ label: "New…", tooltip: "New Routine", keys: "Shift+Command+N", usage: "routine.new", run: newRoutine }}
        emptyText={
          <>
            <p>No routines</p>
            <p>Choose New… to combine exercises into a routine.</p>
          </>
        }
        extra={[
          {
            label: "Duplicate",
            usage: "routine.duplicate",
            run: async (r) => {
              try {
                const copy = (await change("routines", "duplicateRoutine", { id: r.id })) as RoutineRecord;
                reveal("routines", { ...copy, folderId: null }, true);
                openItem("routines", copy.id);
              } catch {
                // shown above the list
              }
            },
          },
        ]}
        notes={NO_NOTES as DeleteNotes<RoutineRecord>}
        ops={{
          favorite: (r, on) => change("routines", "setRoutineFavorite", { id: r.id, favorite: on }),
          remove: async (r) => {
            await change("routines", "deleteRoutine", { id: r.id });
            closedIfOpen("routines", r.id, addressed);
          },
        }}
        activeId={addressed}
        onOpen={(r) => openItem("routines", r.id)}
        onEdit={(r) => {
          if (!askBeforeEditing(r.id, () => setEditing(r))) setEditing(r);
        }}
      />
      <Centre>
        {open ? (
          open.steps.length === 0 ? (
            <Empty
              title="No exercises in this routine"
              text="Add some with Edit…"
              action={
                <button type="button" className="button" onClick={() => setEditing(open)}>
                  Edit…
                </button>
              }
            />
          ) : (
            <RoutineRunner key={open.id} routine={open} exercises={exercises.items ?? []} />
          )
        ) : items !== null && items.length > 0 ? (
          <Empty
            title="No routine open"
            text="Pick one on the left, or create one."
            action={
              <button type="button" className="button" onClick={newRoutine}>
                Create routine
              </button>
            }
          />
        ) : items !== null ? (
          <FirstRun
            title="Your first routine"
            picture={<RoutineExample />}
            text="A routine is a practice session planned ahead: exercises in a row, each with its minutes. Press Play and Chordova takes you through it, so you practise instead of deciding what comes next."
            steps={exercises.items?.length ? ["Pick exercises.", "Give each its minutes.", "Press Play."] : []}
          >
            {exercises.items?.length ? (
              <button type="button" className="button primary" onClick={newRoutine}>
                Create routine
              </button>
            ) : (
              <>
                <p>A routine is made of exercises: create one first.</p>
                <button type="button" className="button primary" onClick={() => navigate("exercises")}>
                  Create exercise
                </button>
              </>
            )}
          </FirstRun>
        ) : null}
      </Centre>
      {editing && (
        <RoutineEditor
          routine={editing === "new" ? null : editing}
          exercises={exercises.items ?? []}
          folders={exercises.folders ?? []}
          onClose={() => setEditing(null)}
          onCreated={(created) => {
            reveal("routines", { ...created, folderId: null }, true);
            openItem("routines", created.id);
          }}
        />
      )}
    </div>
  );
}

export { refresh };
export { chooseAndImport, chooseFolderAndImport, importAsFiles, sortAndImport } from "./import_runner";
export { StoreScreen } from "../store/StoreScreen";
// Today and My Progress read the same collections: they load with these screens.
export { TodayScreen } from "./TodayScreen";
export { ProgressScreen } from "./ProgressScreen";
