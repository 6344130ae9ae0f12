// The "Pick a Chord" dialog: the chord chart with level and search, no bass;
// it answers the picked chord's id, or the replaced id for the same chord.
import * as Dialog from "@radix-ui/react-dialog";
import { useMemo, useState } from "react";
import { chordById, keptChordId, sameChord, TIERS, type ChordTier } from "./chord_kinds";
import { chartGroups, pickerStart } from "./chord_chart";
import { ChordDiagram } from "./ChordDiagram";
import { Segments } from "./Segments";
import type { Tuning } from "./tuning";
import { chartVoicingOf } from "./chart_voicings";

export function PickChord({ replaced, tuning, onPick, onClose }: {
  replaced: string | null;
  tuning: Tuning;
  onPick: (id: string) => void;
  onClose: () => void;
}) {
  const start = useMemo(() => pickerStart(replaced), [replaced]);
  const [tier, setTier] = useState<ChordTier>(start.tier);
  const [query, setQuery] = useState(start.query);
  const chart = useMemo(() => chartGroups(tier, "all", query, false), [tier, query]);
  const old = replaced === null ? undefined : chordById(replaced);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog pick-chord">
          <div className="dialog-head">
            <Dialog.Title>Pick a Chord</Dialog.Title>
          </div>
          <Dialog.Description className="visually-hidden">Click a chord to pick it.</Dialog.Description>
          <div className="dialog-body">
            <div className="chords-controls">
              <Segments label="Level" value={tier} options={TIERS.map((t) => ({ value: t.tier, label: t.name }))} onChoose={setTier} />
              <input type="search" className="chords-search" aria-label="Search chords" placeholder="Search chords" value={query}
                onChange={(e) => setQuery(e.target.value)} />
            </div>
            <nav className="pick-pills" aria-label="Chord groups">
              {chart.groups.map((g) => (
                <button key={g.id} type="button" className="chip" onClick={() => document.getElementById(`pick-${g.id}`)?.scrollIntoView({ block: "start" })}>
                  {g.short}
                </button>
              ))}
            </nav>
            {chart.refusal && <p className="chart-refusal">{chart.refusal}</p>}
            {query.trim() !== "" && chart.groups.length === 0 && <p className="muted">{`No chords match \u201c${query}\u201d.`}</p>}
            {chart.groups.map((g) => (
              <section key={g.id} id={`pick-${g.id}`} className="chart-group" aria-label={g.name}>
                <h3>{g.name}</h3>
                <div className="chart-grid">
                  {g.chords.map(({ chord }) => (
                    <button key={chord.id} type="button" className="chord-tile" aria-label={chord.name}
                      data-outlined={old && sameChord(old, chord) ? "" : undefined}
                      onClick={() => onPick(keptChordId(replaced ?? undefined, chord))}>
                      <ChordDiagram chord={chord} voicing={chartVoicingOf(chord, tuning)} tuning={tuning} size="small" />
                    </button>
                  ))}
                </div>
              </section>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
