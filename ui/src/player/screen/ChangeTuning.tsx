// The Change Tuning sheet: a tuning and capo for the shown track, the ways of
// putting the tab on it, and what each way does.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useState } from "react";
import { pitchName } from "../../theory/pitch";
import { useOwnTunings } from "../../theory/own_tunings";
import type { Tuning } from "../../theory/tuning";
import { CapoMenu, RETUNE_USAGE, TuningEditor, TuningMenu } from "../../theory/TuningMenu";
import { guessInstrument, newDraft, noteNames, type Place, tabTuning } from "../../theory/tunings";
import { referenceSound } from "../shared_sound";
import { effectiveTuning, goingBackNote, retuningOfWay, type Retuning, type RetuningPlan, type TrackInfo, type Way, wayDescription, waysOf, wayTitle } from "../retuning";

const same = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function ChangeTuning({
  infos, plan, track, names = [], disabled, onApply, usage = { tuning: "tabs.tuning", original: "tabs.tuning-original" },
}: {
  infos: TrackInfo[];
  /** Track names by index, for the note on tracks that go back to their tuning. */
  names?: readonly string[];
  plan: RetuningPlan | null;
  track: number;
  disabled: boolean;
  onApply: (retuning: Retuning | null) => void;
  /** The usage names of the two buttons. */
  usage?: { tuning: string; original: string };
}) {
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const { own } = useOwnTunings();
  const info = infos[track];
  const stringed = !!info && !info.percussion && info.strings.length > 0;
  const inUse = stringed ? effectiveTuning(infos, plan, track) : null;
  const unnamed = inUse ? tabTuning(inUse.strings, inUse.capo, own)?.tuning ?? null : null;
  return (
    <div className="retune-buttons">
      <Dialog.Root open={open} onOpenChange={setOpen}>
        <Dialog.Trigger asChild>
          <button type="button" className="button" disabled={disabled || !stringed} data-usage={usage.tuning}>
            Change Tuning…
          </button>
        </Dialog.Trigger>
        {open && stringed && (
          <Sheet infos={infos} plan={plan} track={track} names={names} onDone={(r) => {
            setOpen(false);
            if (r !== undefined) onApply(r);
          }} />
        )}
      </Dialog.Root>
      {plan && (
        <button type="button" className="button" disabled={disabled} data-usage={usage.original} onClick={() => onApply(null)}>
          Original Tuning
        </button>
      )}
      {unnamed && unnamed.id.startsWith("tab:") && (
        <button type="button" className="button" data-usage="tabs.save-tuning" onClick={() => setSaving(true)}>
          Save as Custom Tuning…
        </button>
      )}
      {saving && unnamed && (
        <TuningEditor draft={newDraft(unnamed)} own={own} onClose={() => setSaving(false)} onCreated={() => setSaving(false)} />
      )}
    </div>
  );
}

function Sheet({ infos, plan, track, names, onDone }: {
  infos: TrackInfo[];
  plan: RetuningPlan | null;
  track: number;
  names: readonly string[];
  onDone: (r?: Retuning | null) => void;
}) {
  const { own } = useOwnTunings();
  const info = infos[track];
  const start = effectiveTuning(infos, plan, track);
  const [target, setTarget] = useState(start);
  const [touched, setTouched] = useState(false);
  const instrument = guessInstrument(info.strings) ?? "guitar";
  const place = useMemo<Place>(() => ({ kind: "tab", instrument, strings: info.strings.length }), [instrument, info.strings.length]);
  const shown = tabTuning(target.strings, 0, own)?.tuning ?? unnamedTuning(target.strings, instrument);
  const ways = useMemo(() => waysOf(infos, track, target), [infos, track, target]);
  // The strings are heard in the reference sound while the sheet is open.
  useEffect(() => referenceSound.use(), []);
  const current = plan?.retuning ?? null;
  const likeRetuned = current !== null && plan?.tracks[track]?.kind === "placed";
  const initial = !touched && likeRetuned ? ways.find((w) => w.kind !== "original" && w.shift === current.shift) : undefined;
  const [picked, setPicked] = useState<Way | null>(null);
  const way = (picked && ways.find((w) => w.kind === picked.kind && w.shift === picked.shift)) ?? initial ?? ways[0];
  const unchanged = !way || (same(target.strings, start.strings) && target.capo === start.capo && way.shift === (current?.shift ?? 0));
  const note = way ? goingBackNote(infos, plan, track, way.shift, names, own) : null;
  const apply = () => {
    if (!unchanged && way) onDone(retuningOfWay(track, target, way));
  };
  const change = (next: { strings: number[]; capo: number }) => {
    setTarget(next);
    setTouched(true);
    setPicked(null);
  };
  return (
    <Dialog.Portal>
      <Dialog.Overlay className="overlay" />
      <Dialog.Content
        className="dialog retune-sheet"
        aria-describedby={undefined}
        onKeyDown={(event) => {
          // Menus and the picker open from here in portals; their keys are theirs.
          const target = event.target as HTMLElement;
          if (event.key !== "Enter" || !event.currentTarget.contains(target) || target.closest("button, input, select, textarea, [role^=menu]")) return;
          event.preventDefault();
          apply();
        }}
      >
        <div className="dialog-head">
          <Dialog.Title>Change Tuning</Dialog.Title>
        </div>
        <div className="dialog-body">
          <div className="retune-field">
            <span>Tuning</span>
            <TuningMenu place={place} current={shown} usage={RETUNE_USAGE} inDialog
              onPick={(t) => change({ strings: [...t.strings], capo: target.capo })} />
          </div>
          <div className="retune-field">
            <span>Strings</span>
            <div className="retune-strings" role="group" aria-label="Strings">
              {target.strings.map((pitch, index) => {
                const n = target.strings.length - index;
                const name = pitchName(pitch, shown.flats ?? false);
                return (
                  <button
                    key={index}
                    type="button"
                    className="quiet"
                    aria-label={`Hear string ${n}, ${name}`}
                    data-usage="tuning-editor.hear"
                    onClick={() => void referenceSound.hearString(pitch, n)}
                  >
                    {name}
                  </button>
                );
              })}
            </div>
          </div>
          <div className="retune-field">
            <span>Capo</span>
            <CapoMenu capo={target.capo} usage="retune.capo" inDialog onChange={(capo) => change({ strings: target.strings, capo })} />
          </div>
          {ways.length > 1 ? (
            <fieldset className="retune-ways">
              <legend>Way</legend>
              {ways.map((w) => (
                <label key={`${w.kind}${w.shift}`} className="retune-way">
                  <input type="radio" name="way" checked={w === way} data-usage="retune.way" data-usage-option={w.kind} onChange={() => setPicked(w)} />
                  <span className="retune-way-title">{wayTitle(w)}</span>
                  <WayText way={w} />
                </label>
              ))}
            </fieldset>
          ) : (
            way && <WayText way={way} />
          )}
          {note && <p className="retune-note">{note}</p>}
          <div className="dialog-buttons">
            <button type="button" onClick={() => onDone()} data-usage="retune.confirm" data-usage-option="no">Cancel</button>
            <button type="button" className="primary" disabled={unchanged} onClick={apply} data-usage="retune.confirm" data-usage-option="yes">Change Tuning</button>
          </div>
        </div>
      </Dialog.Content>
    </Dialog.Portal>
  );
}

/** Strings no tuning of the table has, outside what a tab tuning can name. */
function unnamedTuning(strings: readonly number[], instrument: string): Tuning {
  return { id: `tab:${strings.join("-")}`, instrument, name: noteNames(strings), strings, flats: false, short: null, others: [], common: false };
}

/** A way's lines, the first led by its mark: ✓ when every note fits, else ⚠. */
function WayText({ way }: { way: Way }) {
  const fitsAll = way.counts.up + way.counts.down + way.counts.out === 0;
  return (
    <span className="retune-way-text">
      {wayDescription(way).map((line, i) => (
        <span key={line} className="retune-way-line">
          {i === 0 && (
            <span className="retune-mark" data-fits={fitsAll || undefined} aria-hidden="true">
              {fitsAll ? "✓" : "⚠"}
            </span>
          )}
          {line}
        </span>
      ))}
    </span>
  );
}
