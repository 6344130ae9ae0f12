// The tuning menu, the capo menu, the "Pick a Tuning" dialog and the tuning
// editor: one set of components for every screen that picks a tuning.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useRef, useState } from "react";
import { useOwnTunings } from "./own_tunings";
import { referenceSound } from "../player/shared_sound";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import { LibraryMutationError } from "../shell/library_changes";
import { used } from "../shell/usage";
import { pitchName } from "./pitch";
import type { Tuning } from "./tuning";
import {
  draftFields, duplicateDraft, editDraft, fromLibrary, isOwn, type LibraryTuning, nameLength, nameTaken, newDraft, noteLine,
  OWN_LIMITS, parseTypedPitch, pickerGroups, type Place, searchTunings, shortMenuGroups, type TuningDraft, usageId,
} from "./tunings";

export { tuningsQuery, useOwnTunings, useReferenceTuning } from "./own_tunings";

const sameStrings = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export interface UsageNames {
  item: string;
  all: string;
}
export const SCREEN_USAGE: UsageNames = { item: "view.tuning", all: "view.all-tunings" };
export const RETUNE_USAGE: UsageNames = { item: "retune.tuning", all: "retune.all-tunings" };

/** The short menu of tunings for a place, ending with "All Tunings…". */
export function TuningMenu({ place, current, onPick, usage = SCREEN_USAGE, inDialog = false }: {
  place: Place;
  current: Tuning;
  onPick: (t: Tuning) => void;
  usage?: UsageNames;
  /** Inside a modal dialog the menu must be modal too, or the dialog's focus trap closes it. */
  inDialog?: boolean;
}) {
  const [picking, setPicking] = useState(false);
  const groups = shortMenuGroups(place, current);
  return (
    <>
      {/* Not modal on a screen: a modal menu that opens a dialog leaves the page unclickable when the dialog closes. */}
      <DropdownMenu.Root modal={inDialog}>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="select tuning-trigger" aria-label="Tuning">
            <span>{current.name}</span>
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="select-content tuning-menu" align="start" sideOffset={4}>
            {groups.map((g, i) => (
              <DropdownMenu.Group key={`${g.caption}-${i}`}>
                {i > 0 && <DropdownMenu.Separator className="tuning-separator" />}
                {g.caption && <DropdownMenu.Label className="tuning-heading">{g.caption}</DropdownMenu.Label>}
                {g.tunings.map((t) => (
                  <DropdownMenu.Item key={t.id} className="select-item tuning-item" data-chosen={t.id === current.id || undefined}
                    data-usage={usage.item} data-usage-option={usageId(t)}
                    onSelect={() => {
                      if (t.id !== current.id || !sameStrings(t.strings, current.strings)) onPick(t);
                    }}>
                    <span>{t.name}</span>
                    <span className="tuning-line">{noteLine(t)}</span>
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Group>
            ))}
            <DropdownMenu.Separator className="tuning-separator" />
            <DropdownMenu.Item className="select-item" data-usage={usage.all} onSelect={() => setPicking(true)}>
              All Tunings…
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <TuningPicker open={picking} onOpenChange={setPicking} place={place} current={current} onPick={onPick} />
    </>
  );
}

const CAPOS = Array.from({ length: 13 }, (_, n) => n);

export function CapoMenu({ capo, onChange, usage = "view.capo", inDialog = false }: {
  capo: number;
  onChange: (capo: number) => void;
  usage?: string;
  inDialog?: boolean;
}) {
  return (
    <DropdownMenu.Root modal={inDialog}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="select capo-trigger" aria-label="Capo">
          {capo === 0 ? "No Capo" : `Capo ${capo}`}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="select-content" align="start" sideOffset={4}>
          <DropdownMenu.RadioGroup value={String(capo)} onValueChange={(v) => onChange(Number(v))}>
            {CAPOS.map((n) => (
              <DropdownMenu.RadioItem key={n} value={String(n)} className="select-item" data-usage={usage} data-usage-option={String(n)}>
                {n === 0 ? "No Capo" : `Fret ${n}`}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/** "Pick a Tuning": search, groups, the own tunings' menus and "New Tuning…". */
export function TuningPicker({ open, onOpenChange, place, current, onPick }: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  place: Place;
  current: Tuning;
  onPick: (t: Tuning) => void;
}) {
  const { own, error } = useOwnTunings();
  const [query, setQuery] = useState("");
  const [draft, setDraft] = useState<TuningDraft | null>(null);
  const [deleting, setDeleting] = useState<Tuning | null>(null);
  const full = own.length >= OWN_LIMITS.most;
  const groups = pickerGroups(place, own);
  const found = query.trim() === "" ? null : searchTunings(query, groups.flatMap((g) => g.tunings));
  const pick = (t: Tuning) => {
    onOpenChange(false);
    if (t.id !== current.id || !sameStrings(t.strings, current.strings)) onPick(t);
  };
  const row = (t: Tuning) => (
    <li key={t.id} className="tuning-row" data-chosen={t.id === current.id || undefined}>
      <button type="button" className="tuning-pick" onClick={() => pick(t)}>
        <span className="tuning-name">{t.name}</span>
        <span className="tuning-line">{noteLine(t)}</span>
      </button>
      {/* The picker is a modal dialog: its rows' menus are modal too, or its focus trap closes them. */}
      <DropdownMenu.Root modal>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="quiet tuning-more" aria-label={`More for ${t.name}`}>⋯</button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="select-content" align="end" sideOffset={4}>
            {isOwn(t) && (
              <DropdownMenu.Item className="select-item" data-usage="tuning-picker.edit" onSelect={() => setDraft(editDraft(t))}>Edit…</DropdownMenu.Item>
            )}
            <DropdownMenu.Item className="select-item" disabled={full} data-usage="tuning-picker.duplicate" onSelect={() => setDraft(duplicateDraft(t))}>
              Duplicate…
            </DropdownMenu.Item>
            {isOwn(t) && (
              <DropdownMenu.Item className="select-item" data-usage="tuning-picker.delete" onSelect={() => setDeleting(t)}>Delete…</DropdownMenu.Item>
            )}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </li>
  );
  return (
    <>
      <Dialog.Root open={open} onOpenChange={onOpenChange}>
        <Dialog.Portal>
          <Dialog.Overlay className="overlay" />
          <Dialog.Content className="dialog tuning-picker">
            <header className="dialog-head">
              <Dialog.Title asChild><h2>Pick a Tuning</h2></Dialog.Title>
              <Dialog.Description className="tuning-hidden">Click a tuning to pick it.</Dialog.Description>
            </header>
            <div className="dialog-body">
              <input type="search" className="tuning-search" placeholder="Search tunings" aria-label="Search tunings" value={query}
                data-usage="tuning-picker.search" data-usage-option="clear" onChange={(e) => setQuery(e.target.value)} />
              {error && <p className="tuning-error" role="alert">{error}</p>}
              <div className="tuning-list">
                {found ? (
                  found.length === 0 ? <p className="tuning-empty">No tunings match “{query.trim()}”.</p> : <ul>{found.map(row)}</ul>
                ) : (
                  groups.map((g) => (
                    <section key={g.caption} aria-label={g.caption ?? undefined}>
                      <h3>{g.caption}</h3>
                      <ul>{g.tunings.map(row)}</ul>
                    </section>
                  ))
                )}
              </div>
            </div>
            <footer className="tuning-foot">
              <button type="button" className="secondary" disabled={full} data-usage="tuning-picker.new" onClick={() => setDraft(newDraft(current))}>
                New Tuning…
              </button>
            </footer>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {draft && (
        <TuningEditor draft={draft} own={own} onClose={() => setDraft(null)} onCreated={(t) => {
          setDraft(null);
          pick(t);
        }} />
      )}
      <AlertDialog.Root open={deleting !== null} onOpenChange={(o) => !o && setDeleting(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="overlay" />
          <AlertDialog.Content className="dialog tuning-alert">
            <AlertDialog.Title>Delete “{deleting?.name}”?</AlertDialog.Title>
            <AlertDialog.Description>Exercises in this tuning keep its strings.</AlertDialog.Description>
            <div className="tuning-foot">
              <AlertDialog.Cancel className="secondary" data-usage="tuning-delete.cancel">Cancel</AlertDialog.Cancel>
              <AlertDialog.Action className="primary" data-usage="tuning-delete.confirm" onClick={() => {
                if (deleting) library.run("deleteTuning", { id: deleting.id }, { fresh: true }).catch(() => {});
              }}>Delete</AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </>
  );
}

function StringCell({ n, pitch, flats, onChange }: { n: number; pitch: number; flats: boolean; onChange: (pitch: number) => void }) {
  const [typing, setTyping] = useState(false);
  const [text, setText] = useState("");
  const take = () => {
    const typed = parseTypedPitch(text);
    if (typed !== null) onChange(typed);
    setTyping(false);
  };
  const [low, high] = OWN_LIMITS.pitches;
  return (
    <li className="tuning-string">
      <span className="tuning-string-number">{n}</span>
      <button type="button" className="quiet" aria-label={`Raise string ${n}`} disabled={pitch >= high} data-usage="tuning-editor.step"
        data-usage-option="up" onClick={() => onChange(pitch + 1)}>▲</button>
      {typing ? (
        <input className="tuning-type" aria-label={`String ${n}`} autoFocus value={text} onChange={(e) => setText(e.target.value)}
          onBlur={take} onKeyDown={(e) => {
            if (e.key === "Enter") take();
            if (e.key === "Escape") {
              e.stopPropagation();
              setTyping(false);
            }
          }} />
      ) : (
        <button type="button" className="tuning-pitch" data-usage="tuning-editor.hear"
          onClick={() => void referenceSound.hearString(pitch, n)}
          onDoubleClick={() => {
            setText(pitchName(pitch, flats));
            setTyping(true);
          }}>
          {pitchName(pitch, flats)}
        </button>
      )}
      <button type="button" className="quiet" aria-label={`Lower string ${n}`} disabled={pitch <= low} data-usage="tuning-editor.step"
        data-usage-option="down" onClick={() => onChange(pitch - 1)}>▼</button>
    </li>
  );
}

/** "New Tuning" or "Edit Tuning": the name, the strings and flats. */
export function TuningEditor({ draft: start, own, onClose, onCreated }: {
  draft: TuningDraft;
  own: readonly Tuning[];
  onClose: () => void;
  onCreated: (t: Tuning) => void;
}) {
  const [draft, setDraft] = useState(start);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const typedFrom = useRef<string | null>(null);
  useEffect(() => nameRef.current?.select(), []);
  const taken = nameTaken(draft.name, draft.instrument, own, draft.id);
  const ready = draft.name.trim() !== "" && !taken && !saving;
  const save = async () => {
    if (!ready) return;
    setSaving(true);
    setError(null);
    try {
      if (draft.mode === "edit") {
        await library.run("updateTuning", { id: draft.id, fields: draftFields(draft) }, { fresh: true });
        onClose();
      } else {
        const created = (await library.run("createTuning", { fields: draftFields(draft) }, { fresh: true })) as LibraryTuning;
        onCreated(fromLibrary(created));
      }
    } catch (e) {
      setError(`Not saved: ${e instanceof LibraryMutationError ? e.message : errorText(e)}`);
      setSaving(false);
    }
  };
  const count = draft.strings.length;
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog tuning-editor" onOpenAutoFocus={(e) => {
          e.preventDefault();
          nameRef.current?.focus();
        }}>
          <header className="dialog-head">
            <Dialog.Title asChild><h2>{draft.mode === "edit" ? "Edit Tuning" : "New Tuning"}</h2></Dialog.Title>
            <Dialog.Description className="tuning-hidden">Name the tuning and set its strings.</Dialog.Description>
          </header>
          <form className="dialog-body" onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}>
            <label className="tuning-field">
              <span>Name</span>
              <input ref={nameRef} value={draft.name} aria-label="Name" onChange={(e) => {
                const name = e.target.value;
                if (nameLength(name) <= OWN_LIMITS.nameLength) setDraft({ ...draft, name });
              }} onFocus={() => (typedFrom.current = draft.name)} onBlur={() => {
                // Typing in the name counts once, when the field is left changed.
                if (typedFrom.current !== null && typedFrom.current !== draft.name) used("tuning-editor.type", "button");
                typedFrom.current = null;
              }} />
            </label>
            {taken && <p className="tuning-error" role="alert">A tuning named “{draft.name.trim()}” already exists.</p>}
            <ol className="tuning-strings" aria-label="Strings">
              {draft.strings.map((pitch, i) => (
                <StringCell key={i} n={count - i} pitch={pitch} flats={draft.flats} onChange={(p) => {
                  const strings = [...draft.strings];
                  strings[i] = p;
                  setDraft({ ...draft, strings });
                }} />
              ))}
            </ol>
            <label className="tuning-check">
              <input type="checkbox" checked={draft.flats} data-usage="tuning-editor.flats" data-usage-option={draft.flats ? "off" : "on"}
                onChange={(e) => setDraft({ ...draft, flats: e.target.checked })} />
              Write with flats
            </label>
            {error && <p className="tuning-error" role="alert">{error}</p>}
            <div className="tuning-foot">
              <button type="button" className="secondary" data-usage="tuning-editor.cancel" onClick={onClose}>Cancel</button>
              <button type="submit" className="primary" disabled={!ready} data-usage="tuning-editor.confirm">
                {draft.mode === "edit" ? "Save" : "Create"}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
