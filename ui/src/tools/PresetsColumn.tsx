// The metronome's presets: the library column on the left of the screen and
// the "Save preset" button with its dialog above the centre.
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { failureText, NO_NOTES, revealIn, type Failure, type Folder } from "../practice/column_model";
import { LibraryColumn } from "../practice/LibraryColumn";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import type { LibraryOperation } from "../shell/library_changes";
import { log } from "../shell/log";
import { queryClient } from "../shell/query";
import { metronomePresetsKey } from "../shell/stored_state";
import { createStore, createStoredStore, useStore } from "../shell/store";
import { used } from "../shell/usage";
import { isRunning, type MetronomeSettings } from "./metronome_model";
import { dispatch, metronomeSettings, player } from "./metronome_player";
import { PRESET_NAME_LENGTH, presetName } from "./preset_name";
import { isEdited, openedSettings, presetSettings, presetSummary, saveAction, type PresetRecord } from "./presets";

/** The column's view; its `open` is the active preset's id. */
export const presetsView = createStoredStore(metronomePresetsKey);
export const freshPreset = createStore<string | null>(null);
const failures = createStore<Failure[]>([]);
const PRESETS_KEY = ["library", "presets"] as const;

interface Listing {
  presets: PresetRecord[];
  folders: Folder[];
}

const refresh = () => queryClient.invalidateQueries({ queryKey: PRESETS_KEY });

/** A change of the presets: the list is fetched again, and a failure is shown with its time. */
async function change(operation: LibraryOperation, args: Record<string, unknown>): Promise<unknown> {
  try {
    const answer = await library.run(operation, args);
    await refresh();
    return answer;
  } catch (error) {
    await refresh().catch(() => {});
    const message = (error as { message?: unknown } | null)?.message;
    failures.set((old) => [...old.slice(-19), { text: typeof message === "string" ? message : errorText(error), at: Date.now() }]);
    throw error;
  }
}

function usePresets() {
  const query = useQuery({ queryKey: PRESETS_KEY, queryFn: async () => (await library.run("presets")) as Listing });
  const failed = useStore(failures);
  return {
    items: query.data?.presets ?? null,
    folders: query.data?.folders ?? null,
    failure: failureText(failed, query.dataUpdatedAt, query.error ? errorText(query.error) : null),
  };
}

function useActive(items: PresetRecord[] | null, settings: MetronomeSettings) {
  const activeId = useStore(presetsView).open ?? null;
  const active = items?.find((p) => p.id === activeId) ?? null;
  return { active, edited: active !== null && isEdited(active, settings) };
}

const setActive = (id: string | null) => presetsView.set((view) => ({ ...view, open: id }));

/** Opens a preset: its settings with the skip percentage kept; a running metronome restarts with them. */
export function openPreset(preset: PresetRecord): void {
  setActive(preset.id);
  const next = openedSettings(preset, metronomeSettings.get());
  metronomeSettings.set(next);
  if (isRunning(player.get())) dispatch({ type: "restart", countIn: next.countIn });
  change("markPresetPlayed", { id: preset.id }).catch((error) => log.error("presets", error));
}

function reveal(preset: Pick<PresetRecord, "id" | "favorite" | "folderId">): void {
  presetsView.set((view) => ({ ...revealIn(view, preset), open: preset.id }));
  freshPreset.set(preset.id);
}

function PresetIcon() {
  return (
    <svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <path d="M6 20h12l-2.5-15h-7z M12 16l3-7" strokeLinejoin="round" strokeLinecap="round" />
    </svg>
  );
}

export function PresetsColumn() {
  const settings = useStore(metronomeSettings);
  const { items, folders, failure } = usePresets();
  const { edited } = useActive(items, settings);
  const view = useStore(presetsView);
  const activeId = view.open ?? null;

  // Changing the tab clears the highlight of a preset just saved.
  const tab = useRef(view.tab);
  useEffect(() => {
    if (tab.current !== view.tab) freshPreset.set(null);
    tab.current = view.tab;
  }, [view.tab]);

  const clearIfActive = (ids: string[]) => {
    if (activeId !== null && ids.includes(activeId)) setActive(null);
  };

  return (
    <LibraryColumn<PresetRecord>
      heading="Presets"
      noun="preset"
      view={presetsView}
      fresh={freshPreset}
      items={items}
      folders={folders}
      failure={failure}
      searchTexts={(p) => [p.name]}
      summary={presetSummary}
      emptyText={
        <>
          <PresetIcon />
          <p>No presets</p>
          <p>Save the current settings with Save preset.</p>
        </>
      }
      notes={NO_NOTES}
      ops={{
        favorite: (p, on) => change("setPresetFavorite", { id: p.id, favorite: on }),
        move: (p, folderId) => change("movePreset", { id: p.id, folderId }),
        remove: async (p) => {
          await change("deletePreset", { id: p.id });
          clearIfActive([p.id]);
        },
        createFolder: async () => (await change("createFolder", { collection: "presets", name: "" })) as Folder,
        renameFolder: (folder, name) => change("renameFolder", { id: folder.id, name }),
        deleteFolder: async (folder, inFolder) => {
          await change("deleteFolder", { id: folder.id, items: inFolder ? inFolder.map((p) => p.id) : null });
          if (inFolder) clearIfActive(inFolder.map((p) => p.id));
        },
      }}
      activeId={activeId}
      activeEdited={edited}
      onOpen={openPreset}
      onRename={(p, typed) => {
        const name = presetName(typed);
        if (name !== "" && name !== p.name) change("renamePreset", { id: p.id, name }).catch(() => {});
      }}
    />
  );
}

function StarIcon({ filled }: { filled: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" data-filled={filled}>
      <path
        d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"
        fill={filled ? "currentColor" : "none"}
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinejoin="round"
      />
    </svg>
  );
}

const cut = (text: string) => Array.from(text).slice(0, PRESET_NAME_LENGTH).join("");

function SaveDialog({ open, onClose, active }: { open: boolean; onClose: () => void; active: PresetRecord | null }) {
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    if (!open) return;
    setName(active?.name ?? "");
    setSaving(false);
    setFailed(null);
  }, [open, active?.name]);
  const action = saveAction(name, active);
  const blank = presetName(name) === "";

  const save = async () => {
    if (blank || saving) return;
    setSaving(true);
    setFailed(null);
    try {
      const settings = presetSettings(metronomeSettings.get());
      if (action === "Update" && active) {
        await change("updatePreset", { id: active.id, settings });
        reveal(active);
      } else {
        const made = (await change("savePreset", { name: presetName(name), settings })) as PresetRecord;
        reveal(made);
      }
      onClose();
    } catch (error) {
      setFailed(`Not saved: ${errorText((error as { reason?: unknown }).reason ?? error)}`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content
          className="dialog save-preset"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            field.current?.focus();
            field.current?.select();
          }}
        >
          <Dialog.Title>Save preset</Dialog.Title>
          <Dialog.Description>Tempo, beats, sound, accents, subdivision, ramp and count-in.</Dialog.Description>
          <label className="field">
            <span>Name</span>
            <input
              ref={field}
              value={name}
              placeholder="Preset name"
              onChange={(event) => setName(cut(event.target.value))}
              onKeyDown={(event) => {
                if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
                event.preventDefault();
                if (blank || saving) return;
                used("metronome.preset.save.confirm", "shortcut", { option: "yes" });
                void save();
              }}
            />
          </label>
          {failed && (
            <p className="dialog-error" role="alert">
              {failed}
            </p>
          )}
          <div className="dialog-buttons">
            <Dialog.Close className="button" data-usage="metronome.preset.save.confirm" data-usage-option="no">
              Cancel
            </Dialog.Close>
            <button
              type="button"
              className="button primary"
              disabled={blank || saving}
              data-usage="metronome.preset.save.confirm"
              data-usage-option="yes"
              onClick={() => void save()}
            >
              {action}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** "Save preset" above the metronome's centre: the star is filled while the active preset is unchanged. */
export function SavePresetButton() {
  const settings = useStore(metronomeSettings);
  const { items } = usePresets();
  const { active, edited } = useActive(items, settings);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="button save-preset-button" data-usage="metronome.preset.save" onClick={() => setOpen(true)}>
        <StarIcon filled={active !== null && !edited} />
        Save preset
      </button>
      <SaveDialog open={open} onClose={() => setOpen(false)} active={active} />
    </>
  );
}
