// The Change Tuning sheet: a tuning and capo for the shown track, the ways of
// putting the tab on it, and what each way does.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useState } from "react";
import { pitchName } from "../../theory/pitch";
import { useOwnTunings } from "../../theory/own_tunings";
import { TuningEditor } from "../../theory/TuningMenu";
import { newDraft, retuneTargets, tabTuning } from "../../theory/tunings";
import { referenceSound } from "../player";
import { effectiveTuning, retuningOfWay, type Retuning, type RetuningPlan, type TrackInfo, type Way, wayDescription, waysOf, wayTitle } from "../retuning";

const CAPOS = Array.from({ length: 13 }, (_, n) => n);
const same = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function ChangeTuning({
  infos, plan, track, disabled, onApply, usage = { tuning: "tabs.tuning", original: "tabs.tuning-original" },
}: {
  infos: TrackInfo[];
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
          <Sheet infos={infos} plan={plan} track={track} onDone={(r) => {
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

function Sheet({ infos, plan, track, onDone }: { infos: TrackInfo[]; plan: RetuningPlan | null; track: number; onDone: (r?: Retuning | null) => void }) {
  const info = infos[track];
  const start = effectiveTuning(infos, plan, track);
  const [target, setTarget] = useState(start);
  const [touched, setTouched] = useState(false);
  const matched = tabTuning(target.strings, 0)?.tuning;
  const options = useMemo(() => {
    const list = retuneTargets(info.strings);
    return matched && !list.some((t) => t.id === matched.id) ? [matched, ...list] : list;
  }, [info.strings, matched]);
  const ways = useMemo(() => waysOf(infos, track, target), [infos, track, target]);
  // The strings are heard in the reference sound while the sheet is open.
  useEffect(() => referenceSound.use(), []);
  const current = plan?.retuning ?? null;
  const likeRetuned = current !== null && plan?.tracks[track]?.kind === "placed";
  const initial = !touched && likeRetuned ? ways.find((w) => w.kind !== "original" && w.shift === current.shift) : undefined;
  const [picked, setPicked] = useState<Way | null>(null);
  const way = (picked && ways.find((w) => w.kind === picked.kind && w.shift === picked.shift)) ?? initial ?? ways[0];
  const unchanged = !way || (same(target.strings, start.strings) && target.capo === start.capo && way.shift === (current?.shift ?? 0));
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
          const tag = (event.target as HTMLElement).tagName;
          if (event.key === "Enter" && tag !== "BUTTON" && tag !== "INPUT" && tag !== "SELECT" && tag !== "TEXTAREA") {
            event.preventDefault();
            apply();
          }
        }}
      >
        <div className="dialog-head">
          <Dialog.Title>Change Tuning</Dialog.Title>
        </div>
        <div className="dialog-body">
          <label className="retune-field">
            <span>Tuning</span>
            <select
              className="select"
              value={options.find((t) => same(t.strings, target.strings))?.id ?? ""}
              data-usage="retune.tuning"
              onChange={(event) => {
                const tuning = options.find((t) => t.id === event.target.value);
                if (tuning) change({ strings: [...tuning.strings], capo: target.capo });
              }}
            >
              {options.map((t) => (
                <option key={t.id} value={t.id}>{t.name}</option>
              ))}
            </select>
          </label>
          <div className="retune-field">
            <span>Strings</span>
            <div className="retune-strings" role="group" aria-label="Strings">
              {target.strings.map((pitch, index) => {
                const n = target.strings.length - index;
                const name = pitchName(pitch, matched?.flats ?? false);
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
          <label className="retune-field">
            <span>Capo</span>
            <select className="select" value={target.capo} onChange={(event) => change({ strings: target.strings, capo: Number(event.target.value) })}>
              {CAPOS.map((n) => (
                <option key={n} value={n}>{n === 0 ? "No Capo" : `Fret ${n}`}</option>
              ))}
            </select>
          </label>
          {ways.length > 1 ? (
            <fieldset className="retune-ways">
              <legend>Way</legend>
              {ways.map((w) => (
                <label key={`${w.kind}${w.shift}`} className="retune-way">
                  <input type="radio" name="way" checked={w === way} onChange={() => setPicked(w)} />
                  <span className="retune-way-title">{wayTitle(w)}</span>
                  <WayText way={w} />
                </label>
              ))}
            </fieldset>
          ) : (
            way && <WayText way={way} />
          )}
          <div className="dialog-buttons">
            <button type="button" onClick={() => onDone()} data-usage="retune.confirm" data-usage-option="no">Cancel</button>
            <button type="button" className="primary" disabled={unchanged} onClick={apply} data-usage="retune.confirm" data-usage-option="yes">Change Tuning</button>
          </div>
        </div>
      </Dialog.Content>
    </Dialog.Portal>
  );
}

function WayText({ way }: { way: Way }) {
  const fitsAll = way.counts.up + way.counts.down + way.counts.out === 0;
  return (
    <span className="retune-way-text" data-fits={fitsAll || undefined}>
      <span aria-hidden="true">{fitsAll ? "✓" : "⚠"}</span>
      {wayDescription(way).map((line) => (
        <span key={line}>{line}</span>
      ))}
    </span>
  );
}
