// The centre of the exercise page by kind: the chords to change between, the
// scale on the neck with its preview, and the tempo panel of free practice.
import { useEffect, useMemo, useRef, useState } from "react";
import { referenceSound } from "../player/shared_sound";
import { used } from "../shell/usage";
import { ChordDiagram } from "../theory/ChordDiagram";
import { chordById } from "../theory/chord_kinds";
import { useOwnTunings } from "../theory/own_tunings";
import { NeckView, OCTAVE_FRETS } from "../theory/ScaleNeck";
import { neckDots } from "../theory/scale_positions";
import { patternById } from "../theory/scales";
import type { Tuning } from "../theory/tuning";
import { guessInstrument, STANDARD_TUNING, tuningById } from "../theory/tunings";
import { strumNotes, voicingsOf } from "../theory/voicings";
import { RampRing, TempoDial } from "../tools/TempoDial";
import { BeatControls, GrooveDots, RampSettings } from "../tools/MetronomeControls";
import { chordColumns, NOTE_MS, previewNotes, type StoredRamp } from "./exercise_page";

/** The chord change's chords as large diagrams, each strummed when pressed. */
export function ChordGrid({ chords }: { chords: readonly string[] }) {
  useEffect(() => referenceSound.use(), []);
  const shown = useMemo(
    () =>
      chords.map((id, i) => {
        const chord = chordById(id);
        return { key: `${id}-${i}`, id, chord, voicing: chord ? (voicingsOf(chord, STANDARD_TUNING)[0] ?? null) : null };
      }),
    [chords],
  );
  return (
    <section className="exercise-chords" aria-label="Chords">
      <p className="exercise-body-hint">Click a chord to hear it</p>
      <div className="exercise-chord-grid" data-columns={chordColumns(chords.length)}>
        {shown.map(({ key, id, chord, voicing }) =>
          chord ? (
            <button
              key={key}
              type="button"
              className="exercise-chord"
              aria-label={`Hear ${chord.name}`}
              data-usage="chord.strum"
              disabled={!voicing}
              onClick={() => {
                if (!voicing) return;
                void referenceSound.audition(strumNotes(voicing, STANDARD_TUNING), true);
              }}
            >
              <ChordDiagram chord={chord} voicing={voicing} tuning={STANDARD_TUNING} size="large" />
            </button>
          ) : (
            <div key={key} className="exercise-chord" data-unknown="">
              {id}
            </div>
          ),
        )}
      </div>
    </section>
  );
}

/** A scale exercise's tuning: the stored tuning when known, always on the stored strings. */
export function scaleTuning(content: { tuning?: string; strings?: number[] }, own: readonly Tuning[]): Tuning | undefined {
  const strings = content.strings ?? [];
  if (strings.length === 0) return undefined;
  const known = content.tuning ? tuningById(content.tuning, own) : undefined;
  return known ? { ...known, strings } : undefined;
}

/** The scale preview's sounding state; it stops itself at its end. */
function usePreview() {
  const [on, setOn] = useState(false);
  const timer = useRef<number | null>(null);
  const clear = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const stop = () => {
    clear();
    setOn((was) => {
      if (was) void referenceSound.stopAudition();
      return false;
    });
  };
  const play = (root: number, intervals: readonly number[]) => {
    clear();
    const notes = previewNotes(root, intervals);
    setOn(true);
    void referenceSound.audition(notes.map((n) => ({ key: n.key, velocity: n.velocity, string: 1, offsetMs: n.at, lengthMs: n.ms })), false);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, notes.length === 0 ? 0 : notes[notes.length - 1].at + NOTE_MS);
  };
  // Leaving the page stops a preview.
  useEffect(() => () => {
    if (timer.current !== null) {
      window.clearTimeout(timer.current);
      void referenceSound.stopAudition();
    }
  }, []);
  return { on, play, stop };
}

export function ScaleBody({ content, playing }: { content: { tuning?: string; strings?: number[]; root?: number; pattern?: string }; playing: boolean }) {
  useEffect(() => referenceSound.use(), []);
  const { own } = useOwnTunings();
  const pattern = patternById(content.pattern ?? "");
  const root = content.root ?? 0;
  const strings = content.strings ?? [];
  const tuning: Tuning = scaleTuning(content, own) ?? { id: "", instrument: guessInstrument(strings) ?? "guitar", name: "", strings };
  const dots = useMemo(() => (pattern ? neckDots(root, pattern, tuning, { labels: "notes", shown: null }) : []), [root, pattern, tuning]);
  const preview = usePreview();
  // Playing the exercise takes over from a preview.
  useEffect(() => {
    if (playing) preview.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playing]);
  return (
    <section className="exercise-scale" aria-label="Scale">
      {pattern && strings.length > 0 && (
        <NeckView
          title={`${pattern.name} on the fretboard`}
          tuning={tuning}
          dots={dots}
          colours={false}
          frets={OCTAVE_FRETS}
          onDot={(string, fret) => {
            preview.stop();
            void referenceSound.hearString(tuning.strings[string] + fret, tuning.strings.length - string);
          }}
        />
      )}
      <div className="exercise-scale-actions">
        <button
          type="button"
          className="button"
          aria-pressed={preview.on}
          disabled={playing || !pattern}
          data-usage="exercise.preview"
          data-usage-option={preview.on ? "off" : "on"}
          onClick={() => (preview.on ? preview.stop() : pattern && preview.play(root, pattern.intervals))}
        >
          {preview.on ? "Stop Preview" : "Preview"}
        </button>
      </div>
    </section>
  );
}

/** Free practice's centre: the dial, the ramp ring or the ramp's settings; tap tempo; the beats or the groove. */
export function FreeTempoPanel({ bpm, ramp, running, heardBpm, sound, accents, beat, onTempo, onRamp, onTap, onAccents }: {
  bpm: number;
  ramp: StoredRamp;
  running: boolean;
  heardBpm: number | null;
  sound: string;
  accents: readonly boolean[];
  beat: number;
  onTempo: (bpm: number) => void;
  onRamp: (ramp: StoredRamp) => void;
  onTap: () => void;
  onAccents: (accents: boolean[]) => void;
}) {
  const dialShown = !ramp.on;
  return (
    <section className="exercise-tempo-panel" aria-label="Tempo">
      {dialShown ? (
        <TempoDial bpm={bpm} onChange={onTempo} onCommit={(value, how) => used(how === "number" ? "tempo.number" : "tempo.dial", "button", { value })} />
      ) : running ? (
        <RampRing tempo={heardBpm} start={ramp.start} target={ramp.target} />
      ) : (
        <RampSettings ramp={ramp} onChange={(next) => onRamp({ ...ramp, ...next })} />
      )}
      {/* Kept in its place while the ramp hides it, so that nothing below moves. */}
      <button type="button" className="button exercise-tap" data-usage="tempo.tap" data-hidden={dialShown ? undefined : ""}
        tabIndex={dialShown ? 0 : -1} aria-hidden={!dialShown}
        onPointerDown={(event) => event.button === 0 && dialShown && onTap()}
        onKeyDown={(event) => {
          if (event.key === "Enter" && dialShown) {
            event.preventDefault();
            onTap();
          }
        }}>
        Tap tempo
      </button>
      {sound === "click" ? <BeatControls accents={accents} current={beat} onAccents={onAccents} /> : <GrooveDots sound={sound} current={beat} />}
    </section>
  );
}
