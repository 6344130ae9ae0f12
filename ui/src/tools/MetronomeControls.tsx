// The metronome's controls that the Metronome screen and the exercise page
// share: the beat controls, the groove dots, the ramp settings and the
// number boxes they are made of.
import { useRef } from "react";
import { NumberField } from "../shell/NumberField";
import { onOff, used } from "../usage";
import {
  BEATS, BPM, EVERY, fitAccents, GROOVE_BEATS, grooveLabel, grooveOf, INCREASE, rampWith, snap, type RampValues, type Range,
} from "./metronome_model";

export type { RampValues };

/**
 * A labelled number box. A typed value that is already in range and on its
 * step takes effect at once; anything else waits until the box is left or
 * Return is pressed, and is then snapped. With `settle`, every value waits: a
 * start or target moves the other one, so a half-typed value must not reach it.
 */
export function NumberBox({ label, unit, value, range, usage, settle = false, onChange }: {
  label: string;
  unit: string;
  value: number;
  range: Range;
  usage?: string;
  settle?: boolean;
  onChange: (v: number) => void;
}) {
  return (
    <label className="metronome-box">
      <span>{label}</span>
      <NumberField label={label} value={value} range={range} atOnce={!settle} usage={usage} onCommit={onChange} />
      <span className="metronome-unit">{unit}</span>
    </label>
  );
}

export function RampSettings({ ramp, onChange }: { ramp: RampValues; onChange: (ramp: RampValues) => void }) {
  const set = (field: keyof RampValues) => (v: number) => onChange(rampWith(ramp, field, v));
  return (
    <section className="metronome-ramp" aria-label="Tempo ramp settings">
      <h2>Tempo ramp settings</h2>
      <div className="metronome-grid">
        <NumberBox label="Start" unit="BPM" value={ramp.start} range={BPM} usage="metronome.ramp.start" settle onChange={set("start")} />
        <NumberBox label="Target" unit="BPM" value={ramp.target} range={BPM} usage="metronome.ramp.target" settle onChange={set("target")} />
        <NumberBox label="Increase by" unit="BPM" value={ramp.increase} range={INCREASE} usage="metronome.ramp.increase" onChange={set("increase")} />
        <NumberBox label="Every" unit="bars" value={ramp.every} range={EVERY} usage="metronome.ramp.every" onChange={set("every")} />
      </div>
    </section>
  );
}

/** The beat count and one button per beat that toggles its accent; the beat heard is marked. */
export function BeatControls({ accents, current, onAccents }: { accents: readonly boolean[]; current: number; onAccents: (accents: boolean[]) => void }) {
  const beats = accents.length;
  const typedFrom = useRef<number | null>(null);
  const resize = (n: number) => onAccents(fitAccents(accents, snap(n, BEATS)));
  const step = (n: number) => {
    used("metronome.beats", "button", { value: snap(n, BEATS) });
    resize(n);
  };
  return (
    <div className="metronome-beats">
      <div className="metronome-beat-count">
        <button type="button" className="button" disabled={beats <= BEATS.min} onClick={() => step(beats - 1)}>
          Fewer beats
        </button>
        <label>
          <input type="number" aria-label="Beats" min={BEATS.min} max={BEATS.max} value={beats}
            onFocus={() => (typedFrom.current = beats)}
            onBlur={() => {
              if (typedFrom.current !== null && typedFrom.current !== beats) used("metronome.beats", "button", { value: beats });
              typedFrom.current = null;
            }}
            onChange={(e) => {
              const n = Number(e.target.value);
              if (e.target.value.trim() !== "" && Number.isFinite(n)) resize(n);
            }} />
          {" beats"}
        </label>
        <button type="button" className="button" disabled={beats >= BEATS.max} onClick={() => step(beats + 1)}>
          More beats
        </button>
      </div>
      <div className="metronome-dots">
        {accents.map((accent, i) => (
          <button key={i} type="button" className="metronome-beat" aria-label={`Beat ${i + 1}`} aria-pressed={accent}
            data-beat={i} data-current={current === i ? "" : undefined}
            data-usage="metronome.accent" data-usage-option={onOff(!accent)}
            onClick={() => onAccents(accents.map((a, j) => (j === i ? !a : a)))}>
            {i + 1}
          </button>
        ))}
      </div>
      <p className="metronome-hint">Click a beat to accent it</p>
    </div>
  );
}

export function GrooveDots({ sound, current }: { sound: string; current: number }) {
  const groove = grooveOf(sound);
  if (!groove) return null;
  return (
    <div className="metronome-beats">
      <h2>{grooveLabel(groove)}</h2>
      <div className="metronome-dots">
        {Array.from({ length: GROOVE_BEATS }, (_, i) => (
          <span key={i} className="metronome-dot" data-beat={i} data-first={i === 0 ? "" : undefined}
            data-current={current === i ? "" : undefined} />
        ))}
      </div>
      <p className="metronome-hint">Beats, accents, subdivision and skip notes cannot be used with drum grooves.</p>
    </div>
  );
}
