// The Identify view: a fretboard on which the player marks the frets held,
// what is marked, and the chords those marks name, with the chosen one's
// voicings beside them.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "../shell/store";
import { ChordDiagram } from "./ChordDiagram";
import { cleanMarks, clickFret, clickOpen, completion, HIGHEST_MARK, identify, markedNoteNames, type Mark, rowLabel, tonesAgainstMarks } from "./chord_identify";
import { degreeAndNote, fullName } from "./chord_kinds";
import { changeChordsSettings, chordsSettings, soundVoicing } from "./chords_player";
import { inTextField } from "./chords_hooks";
import { plainKeyAllowed } from "../shell/platform";
import { pitchClass, readNote } from "./pitch";
import type { Tuning } from "./tuning";
import { noteNames } from "./tunings";
import { type Voicing, voicingsOf } from "./voicings";

const marksVoicing = (marks: readonly Mark[]): Voicing | null => {
  const frets = marks.map((m) => (typeof m === "number" ? m : null));
  return frets.some((f) => f !== null) ? { frets, fingers: frets.map(() => null) } : null;
};

export function IdentifyView({ tuning, onString }: { tuning: Tuning; onString: (key: number, string: number) => void }) {
  const settings = useStore(chordsSettings);
  const marks = useMemo(() => cleanMarks(settings.marks, tuning), [settings.marks, tuning]);
  const results = useMemo(() => identify(marks, tuning), [marks, tuning]);
  const [chosen, setChosen] = useState(0);
  const marksKey = `${JSON.stringify(marks)}|${tuning.strings.join(",")}`;
  useEffect(() => setChosen(0), [marksKey]);
  const found = results[chosen] ?? results[0];
  const completed = found ? completion(found, marks, tuning) : undefined;
  const n = tuning.strings.length;
  const setMarks = (next: Mark[]) => changeChordsSettings({ marks: next });
  const heard = marksVoicing(marks);
  const rootPc = found ? readNote(found.shown.chord.root)!.pc : null;
  const stringNames = noteNames(tuning.strings, tuning.flats).split(" ");

  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (!plainKeyAllowed(event) || inTextField(event.target) || event.repeat) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        setChosen((c) => Math.min(Math.max(0, results.length - 1), Math.max(0, c + (event.key === "ArrowDown" ? 1 : -1))));
      } else if (event.key === "Backspace") {
        setMarks(tuning.strings.map(() => null));
      } else if ((event.key === "s" || event.key === "S") && heard) {
        soundVoicing(heard, tuning, "strum");
      } else if ((event.key === "a" || event.key === "A") && heard) {
        soundVoicing(heard, tuning, "arpeggio");
      }
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  });

  const voicings = found ? voicingsOf(found.shown.chord, tuning, found.shown.bass) : [];
  const matching = voicings.findIndex((v) => v.frets.every((f, s) => (marks[s] === "x" ? f === null : typeof marks[s] === "number" ? f === marks[s] : true)));
  const firstVoicing = matching >= 0 ? matching : 0;

  return (
    <div className="chords-body">
      <div className="chords-main identify">
        <div className="fretboard" role="group" aria-label="The fretboard to mark">
          {[...tuning.strings.keys()].reverse().map((s) => {
            const m = marks[s];
            const stringNumber = n - s;
            return (
              <div key={s} className="fret-row" data-string={stringNumber}>
                <span className="string-name" aria-hidden="true">{stringNames[s]}</span>
                <button type="button" className="open-box" data-usage="identify.box" aria-label={`String ${stringNumber} open`}
                  data-mark={m === 0 ? "open" : m === "x" ? "muted" : undefined}
                  onClick={() => {
                    const next = clickOpen(marks, s, tuning);
                    setMarks(next);
                    if (next[s] === 0) onString(tuning.strings[s], stringNumber);
                  }}>{m === 0 ? "o" : m === "x" ? "x" : ""}</button>
                {Array.from({ length: HIGHEST_MARK }, (_, i) => {
                  const f = i + 1;
                  const set = m === f;
                  const faint = !set && completed?.[s] === f && m === null;
                  const pitch = tuning.strings[s] + f;
                  const label = set ? (found ? degreeAndNote(found.shown.chord.spelling, found.shown.chord.kind, pitch).note : "") : "";
                  return (
                    <button key={f} type="button" className="fret" data-usage="identify.fret" aria-label={`String ${stringNumber} fret ${f}`}
                      aria-pressed={set} data-faint={faint ? "" : undefined}
                      data-root={set && rootPc !== null && pitchClass(pitch) === rootPc ? "" : undefined}
                      disabled={s === tuning.short}
                      onClick={() => {
                        const next = clickFret(marks, s, f, tuning);
                        setMarks(next);
                        if (next[s] === f) onString(pitch, stringNumber);
                      }}>{label}</button>
                  );
                })}
              </div>
            );
          })}
          <div className="fret-row fret-numbers" aria-hidden="true">
            <span />
            <span />
            {Array.from({ length: HIGHEST_MARK }, (_, i) => <span key={i}>{i + 1}</span>)}
          </div>
        </div>
        <section className="marked" aria-label="What is marked">
          <h2>What is marked</h2>
          <p className="marked-notes">{markedNoteNames(marks, tuning, found).join(" ")}</p>
          <div className="column-buttons">
            <button type="button" className="button" disabled={!heard} onClick={() => heard && soundVoicing(heard, tuning, "strum")}>Strum</button>
            <button type="button" className="button" disabled={!heard} onClick={() => heard && soundVoicing(heard, tuning, "arpeggio")}>Arpeggio</button>
            <button type="button" className="button" data-usage="identify.clear" onClick={() => setMarks(tuning.strings.map(() => null))}>Clear</button>
          </div>
        </section>
        <section className="identify-results" aria-label="Results">
          {!heard && !marks.includes("x") ? (
            <p className="muted">Click the frets you hold. Chordova names the chord.</p>
          ) : results.length === 0 ? (
            <p className="muted">No chord has these notes.</p>
          ) : (
            <ol>
              {results.map((r, i) => {
                const name = fullName(r.shown.chord.spelling, r.shown.chord.kind.formula, r.shown.bass);
                const label = rowLabel(r);
                const closeStarts = r.step === 3 && (i === 0 || results[i - 1].step !== 3);
                return (
                  <li key={`${name}-${i}`}>
                    {closeStarts && <h3>Close</h3>}
                    <button type="button" className="result-row" aria-pressed={i === chosen} data-usage="identify.pick"
                      data-usage-option={r.shown.chord.id} onClick={() => setChosen(i)}>
                      <span className="result-name">{name}</span>
                      {r.also.length > 0 && <span className="result-also">{`also ${r.also.join(", ")}`}</span>}
                      {r.shown.bass === undefined && r.shown.chord.other && <span className="result-partner">{r.shown.chord.other}</span>}
                      <span className="result-tones">
                        {tonesAgainstMarks(r, marks, tuning).map((t) => (
                          <span key={t.degree} data-dim={t.sounds ? undefined : ""}>{t.optional ? `(${t.note})` : t.note}</span>
                        ))}
                      </span>
                      {label && <span className="result-label">{label}</span>}
                    </button>
                  </li>
                );
              })}
            </ol>
          )}
        </section>
      </div>
      <aside className="chords-column" aria-label="Chord">
        <div className="column-head"><h2>Chord</h2></div>
        {found && (
          <div className="voicing-grid">
            {voicings.map((v, i) => (
              <button key={i} type="button" className="voicing-tile" aria-label={`Voicing ${i + 1} of ${fullName(found.shown.chord.spelling, found.shown.chord.kind.formula, found.shown.bass)}`}
                aria-pressed={i === firstVoicing} onClick={() => soundVoicing(v, tuning, "strum")}>
                <ChordDiagram chord={found.shown.chord} bass={found.shown.bass} voicing={v} tuning={tuning} size="small" />
              </button>
            ))}
          </div>
        )}
      </aside>
    </div>
  );
}
