// The Progressions view: My Progressions and the built-in groups, each row
// playable; the shown progression's key, chart and chords; renaming,
// deleting and opening a progression in the timeline editor.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useState } from "react";
import { openEditor } from "../practice/editor_requests";
import { Choices } from "../shell/Choices";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import { useStore } from "../shell/store";
import { ChordDiagram } from "./ChordDiagram";
import { changeChordsSettings, chordsSettings, progressionPlayer, soundVoicing } from "./chords_player";
import { dispatchOn } from "./timelines";
import { usePlayerFrame } from "./chords_hooks";
import {
  BAR, barOf, BUILT_IN, type BuiltInProgression, blocksContent, builtInContent, builtInHeading, chartBars, contentBlocks, type Content,
  distinctSpans, exerciseText, FIRST_BUILT_IN, keyOf, keyText, modeLabel, type OwnProgression, PROGRESSION_GROUPS, progressionName,
  spanAt, spanKey, spanName, spanVoicing, tonicsOf,
} from "./progressions";
import { TimelineTransport } from "./ProgressionTimeline";
import type { Tuning } from "./tuning";
import { chordById } from "./chord_kinds";
import { type OwnList, useOwnProgressions } from "./own_progressions";
import { progressionDraft } from "./chord_chart";

export type Shown = { kind: "built-in"; progression: BuiltInProgression } | { kind: "own"; progression: OwnProgression };

export function shownProgression(id: string, own: readonly OwnProgression[]): Shown {
  const builtIn = BUILT_IN.find((p) => p.id === id);
  if (builtIn) return { kind: "built-in", progression: builtIn };
  const mine = own.find((p) => p.id === id);
  return mine ? { kind: "own", progression: mine } : { kind: "built-in", progression: FIRST_BUILT_IN };
}

function contentOf(shown: Shown, keys: Record<string, string>): Content {
  return shown.kind === "built-in"
    ? builtInContent(shown.progression, keyOf(shown.progression, keys))
    : blocksContent(shown.progression.chords, shown.progression.bars);
}

const barsText = (n: number) => `${n} ${n === 1 ? "bar" : "bars"}`;

/** Opens a progression in the timeline editor of the Chords view. */
export function openInEditor(shown: Shown, keys: Record<string, string>): void {
  if (shown.kind === "own") {
    const readable = shown.progression.chords.filter((b) => chordById(b.chord));
    dispatchOn("chords", { type: "open", blocks: readable, held: shown.progression.id, bars: shown.progression.bars });
  } else {
    const content = contentOf(shown, keys);
    dispatchOn("chords", { type: "open", blocks: contentBlocks(content), held: null, bars: content.endTick / BAR });
  }
  changeChordsSettings({ view: "chords" });
}

/** Opens the exercise editor on a chord-change exercise of the shown progression. */
function addAsExercise(shown: Shown, keys: Record<string, string>, tempo: number): void {
  const content = contentOf(shown, keys);
  if (shown.kind === "own") {
    openEditor(progressionDraft(content, shown.progression.name, tempo, exerciseText(shown.progression.name, content)));
    return;
  }
  const key = keyOf(shown.progression, keys);
  const heading = builtInHeading(shown.progression, key);
  openEditor(progressionDraft(content, `${shown.progression.name} in ${keyText(key)}`, tempo, exerciseText(heading, content)));
}

function Row({ shown, selected, heard, onSelect }: { shown: Shown; selected: boolean; heard: string | null; onSelect: () => void }) {
  const settings = useStore(chordsSettings);
  const transport = useStore(progressionPlayer.transport);
  const content = contentOf(shown, settings.keys);
  const p = shown.progression;
  const playing = selected && transport.status !== "stopped" && transport.status !== "paused";
  const chips = distinctSpans(content);
  return (
    <li className="progression-row" aria-selected={selected} data-selected={selected ? "" : undefined}
      onClick={onSelect}
      onDoubleClick={() => {
        onSelect();
        if (!progressionPlayer.sounding()) setTimeout(() => progressionPlayer.playOrPause());
      }}>
      <button type="button" className="button row-play" aria-label={`${playing ? "Stop" : "Play"} ${p.name}`} data-usage="progressions.play"
        data-usage-option={playing ? "stop" : "play"}
        onClick={(e) => {
          e.stopPropagation();
          if (playing) progressionPlayer.stop();
          else {
            if (!selected) onSelect();
            setTimeout(() => progressionPlayer.playOrPause());
          }
        }}>{playing ? "■" : "▶"}</button>
      <span className="row-name">{p.name}</span>
      <span className="row-numerals">{shown.kind === "built-in" ? shown.progression.numerals : barsText(shown.progression.bars)}</span>
      <span className="row-mode">{shown.kind === "built-in" ? modeLabel(shown.progression) : ""}</span>
      <span className="row-chips">
        {chips.map((s) => <span key={spanKey(s)} className="chip" data-heard={selected && heard === spanKey(s) ? "" : undefined}>{spanName(s)}</span>)}
      </span>
      {shown.kind === "built-in" && shown.progression.song && (
        <span className="row-song">{`Heard in \u201c${shown.progression.song.title}\u201d`} <span className="muted">{shown.progression.song.artist}</span></span>
      )}
      {shown.kind === "own" && <OwnMenu progression={shown.progression} />}
    </li>
  );
}

function OwnMenu({ progression }: { progression: OwnProgression }) {
  const [dialog, setDialog] = useState<"rename" | "delete" | null>(null);
  const settings = useStore(chordsSettings);
  return (
    <span onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="quiet" aria-label={`${progression.name} menu`}>⋯</button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="select-content" sideOffset={4}>
            <DropdownMenu.Item className="select-item" data-usage="progressions.rename" onSelect={() => setDialog("rename")}>Rename…</DropdownMenu.Item>
            <DropdownMenu.Item className="select-item" data-usage="progressions.open-in-editor"
              onSelect={() => openInEditor({ kind: "own", progression }, settings.keys)}>Open in Editor</DropdownMenu.Item>
            <DropdownMenu.Item className="select-item" data-usage="progressions.delete" onSelect={() => setDialog("delete")}>Delete…</DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      {dialog === "rename" && <RenameDialog progression={progression} onClose={() => setDialog(null)} />}
      {dialog === "delete" && <DeleteDialog progression={progression} onClose={() => setDialog(null)} />}
    </span>
  );
}

function RenameDialog({ progression, onClose }: { progression: OwnProgression; onClose: () => void }) {
  const [name, setName] = useState(progression.name);
  const [error, setError] = useState<string | null>(null);
  const rename = async () => {
    const normalised = progressionName(name);
    if (normalised === "") return;
    try {
      await library.run("renameProgression", { id: progression.id, name: normalised }, { fresh: true });
      onClose();
    } catch (reason) {
      setError(`Not saved: ${errorText(reason)}`);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <div className="dialog-head"><Dialog.Title>Rename Progression</Dialog.Title></div>
          <div className="dialog-body">
            <input aria-label="Name" maxLength={38} autoFocus value={name} onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void rename()} />
            {error && <p className="settings-error" role="alert">{error}</p>}
            <div className="dialog-buttons">
              <button type="button" className="button" onClick={onClose}>Cancel</button>
              <button type="button" className="button primary" data-usage="progressions.rename.confirm" data-usage-option="yes"
                disabled={progressionName(name) === ""} onClick={() => void rename()}>Rename</button>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DeleteDialog({ progression, onClose }: { progression: OwnProgression; onClose: () => void }) {
  const settings = useStore(chordsSettings);
  const own = useOwnProgressions();
  const remove = () => {
    if (settings.progression === progression.id) {
      progressionPlayer.stop();
      const list = own.list;
      const at = list.findIndex((p) => p.id === progression.id);
      const next = list[at + 1] ?? list[at - 1];
      changeChordsSettings({ progression: next && next.id !== progression.id ? next.id : FIRST_BUILT_IN.id });
    }
    onClose();
    library.run("deleteProgression", { id: progression.id }, { fresh: true }).catch(() => {});
  };
  return (
    <AlertDialog.Root open onOpenChange={(open) => !open && onClose()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog">
          <div className="dialog-head"><AlertDialog.Title>Delete Progression?</AlertDialog.Title></div>
          <div className="dialog-body">
            <AlertDialog.Description>{`Permanently deletes \u201c${progression.name}\u201d. This can\u2019t be undone.`}</AlertDialog.Description>
            <div className="dialog-buttons">
              <AlertDialog.Cancel asChild><button type="button" className="button">Cancel</button></AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <button type="button" className="button danger" data-usage="progressions.delete.confirm" data-usage-option="yes" onClick={remove}>Delete</button>
              </AlertDialog.Action>
            </div>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function Details({ shown, tuning, heardBar }: { shown: Shown; tuning: Tuning; heardBar: number | null }) {
  const settings = useStore(chordsSettings);
  const content = contentOf(shown, settings.keys);
  const p = shown.progression;
  return (
    <aside className="chords-column" aria-label="Progression">
      <div className="column-head"><h2>Progression</h2></div>
      <h3 className="details-name">{p.name}</h3>
      {shown.kind === "built-in" ? (
        <>
          <p>{shown.progression.numerals} <span className="badge">{modeLabel(shown.progression)}</span></p>
          {shown.progression.song && <p className="muted">{`Heard in \u201c${shown.progression.song.title}\u201d by ${shown.progression.song.artist}`}</p>}
          <div className="column-row">
            <span className="column-label">Key</span>
            <Choices label="Key" value={keyText(keyOf(shown.progression, settings.keys))}
              choices={tonicsOf(shown.progression.key.mode).map((t) => ({ value: `${t} ${shown.progression.key.mode}`, label: `${t} ${shown.progression.key.mode}` }))}
              onChoose={(k) => changeChordsSettings({ keys: { ...settings.keys, [shown.progression.id]: k } })} />
          </div>
        </>
      ) : (
        <p className="muted">{barsText(shown.progression.bars)}</p>
      )}
      <h3>Chart</h3>
      <div className="progression-chart" aria-label="Chart">
        {chartBars(content).map((entries, b) => (
          <button key={b} type="button" className="chart-bar" data-heard={heardBar === b ? "" : undefined} aria-label={`Bar ${b + 1}`}
            data-usage="progressions.bar" onClick={() => progressionPlayer.seek(b * BAR)}>
            {entries.length === 0 ? "N.C." : entries.map((e) => e.name).join(" ")}
          </button>
        ))}
      </div>
      <h3>Chords</h3>
      <div className="voicing-grid">
        {distinctSpans(content).map((s) => {
          const found = spanVoicing(s, tuning);
          return (
            <button key={spanKey(s)} type="button" className="voicing-tile" aria-label={spanName(s)}
              onClick={() => found && soundVoicing(found.voicing, tuning, "strum")}>
              <ChordDiagram chord={s.chord} bass={s.bass} voicing={found?.voicing ?? null} tuning={tuning} size="small" />
            </button>
          );
        })}
      </div>
      <h3>Use</h3>
      <div className="column-buttons">
        <button type="button" className="button" data-usage="progressions.open-in-editor" onClick={() => openInEditor(shown, settings.keys)}>Open in Editor</button>
        <button type="button" className="button" data-usage="progressions.add-exercise"
          onClick={() => addAsExercise(shown, settings.keys, settings.tempo)}>Add as Exercise…</button>
      </div>
    </aside>
  );
}

export function ProgressionsView({ tuning, own }: { tuning: Tuning; own: OwnList }) {
  const settings = useStore(chordsSettings);
  const shown = shownProgression(settings.progression, own.list);
  const { tick } = usePlayerFrame();
  const loaded = progressionPlayer.loadedContent();
  const heardSpan = tick !== null && loaded ? spanAt(loaded.content, tick) : null;
  const heard = heardSpan !== null && loaded ? spanKey(loaded.content.spans[heardSpan]) : null;
  const select = (id: string) => changeChordsSettings({ progression: id });
  // An id that is neither built-in nor own once the list is known shows the first built-in.
  useEffect(() => {
    if (own.known && shown.progression.id !== settings.progression) changeChordsSettings({ progression: FIRST_BUILT_IN.id });
  }, [own.known, shown.progression.id, settings.progression]);
  return (
    <div className="chords-body">
      <div className="chords-main">
        <div className="progression-list">
          <section aria-label="My Progressions">
            <h2>My Progressions</h2>
            {own.error !== null && <p className="settings-error">{`My Progressions can\u2019t be read: ${errorText(own.error)}`}</p>}
            <ul>
              {own.list.map((p) => (
                <Row key={p.id} shown={{ kind: "own", progression: p }} selected={shown.progression.id === p.id} heard={heard} onSelect={() => select(p.id)} />
              ))}
            </ul>
          </section>
          {PROGRESSION_GROUPS.map((g) => (
            <section key={g} aria-label={g}>
              <h2>{g}</h2>
              <ul>
                {BUILT_IN.filter((p) => p.group === g).map((p) => (
                  <Row key={p.id} shown={{ kind: "built-in", progression: p }} selected={shown.progression.id === p.id} heard={heard} onSelect={() => select(p.id)} />
                ))}
              </ul>
            </section>
          ))}
        </div>
        <TimelineTransport />
      </div>
      <Details shown={shown} tuning={tuning} heardBar={tick === null ? null : barOf(tick)} />
    </div>
  );
}
