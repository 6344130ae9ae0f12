// The tempo dial shared by the metronome and the exercise page: a ring from
// 120° over the top to 420° (screen y down), dragged, scrolled or typed; and
// the ramp ring, the same ring filled without a handle.
import { useRef, useState, type ReactNode } from "react";
import { BPM, dragTempo, pointerTempo, rampFraction, snap, tempoAngle, wheelSteps } from "./metronome_model";

const CENTRE = 165;
const RADIUS = 149;

function pointAt(angle: number) {
  const rad = (angle * Math.PI) / 180;
  return { x: CENTRE + RADIUS * Math.cos(rad), y: CENTRE + RADIUS * Math.sin(rad) };
}

function arc(from: number, to: number): string {
  const a = pointAt(from);
  const b = pointAt(to);
  const large = to - from > 180 ? 1 : 0;
  return `M${a.x.toFixed(2)} ${a.y.toFixed(2)}A${RADIUS} ${RADIUS} 0 ${large} 1 ${b.x.toFixed(2)} ${b.y.toFixed(2)}`;
}

function Ring({ fraction, handle, children }: { fraction: number; handle: boolean; children?: ReactNode }) {
  const end = 120 + 300 * fraction;
  const knob = pointAt(end);
  return (
    <svg className="dial-ring" viewBox="0 0 330 330" width="264" height="264" aria-hidden="true">
      <path className="dial-track" d={arc(120, 420)} fill="none" strokeWidth="10" strokeLinecap="round" />
      {fraction > 0 && <path className="dial-value" d={arc(120, end)} fill="none" strokeWidth="10" strokeLinecap="round" />}
      {handle && <circle className="dial-handle" cx={knob.x} cy={knob.y} r="13" />}
      {children}
    </svg>
  );
}

export interface TempoDialProps {
  bpm: number;
  onChange: (bpm: number) => void;
  /** The last value of a drag or of a run of wheel steps, for the usage record. */
  onCommit?: (bpm: number, how: "dial" | "number") => void;
}

export function TempoDial({ bpm, onChange, onCommit }: TempoDialProps) {
  const dial = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const current = useRef(bpm);
  current.current = bpm;
  const wheel = useRef({ rest: 0, moved: false });
  const [typed, setTyped] = useState<string | null>(null);

  const set = (next: number) => {
    const v = snap(next, BPM);
    current.current = v;
    if (v !== bpm) onChange(v);
  };
  const fromPointer = (event: React.PointerEvent) => {
    const box = dial.current!.getBoundingClientRect();
    const pointed = pointerTempo(event.clientX - (box.left + box.width / 2), event.clientY - (box.top + box.height / 2));
    set(dragTempo(current.current, pointed));
  };

  return (
    <div
      ref={dial}
      className="tempo-dial"
      role="slider"
      aria-label="Tempo dial"
      aria-valuemin={BPM.min}
      aria-valuemax={BPM.max}
      aria-valuenow={bpm}
      tabIndex={-1}
      onPointerDown={(event) => {
        if (event.button !== 0 || (event.target as Element).closest("input")) return;
        dragging.current = true;
        event.currentTarget.setPointerCapture(event.pointerId);
        fromPointer(event);
      }}
      onPointerMove={(event) => dragging.current && fromPointer(event)}
      onLostPointerCapture={() => {
        if (!dragging.current) return;
        dragging.current = false;
        onCommit?.(current.current, "dial");
      }}
      onWheel={(event) => {
        const { steps, rest } = wheelSteps(wheel.current.rest, event.deltaY, event.deltaMode);
        wheel.current.rest = rest;
        if (steps !== 0) {
          wheel.current.moved = true;
          set(current.current + steps);
        }
      }}
      onPointerLeave={() => {
        if (!wheel.current.moved) return;
        wheel.current.moved = false;
        onCommit?.(current.current, "dial");
      }}
    >
      <Ring fraction={(tempoAngle(bpm) - 120) / 300} handle />
      <div className="dial-centre">
        <input
          className="dial-number"
          type="number"
          aria-label="Tempo"
          min={BPM.min}
          max={BPM.max}
          value={typed ?? String(bpm)}
          onChange={(event) => setTyped(event.target.value)}
          onBlur={() => {
            const n = Number(typed);
            if (typed !== null && typed.trim() !== "" && Number.isFinite(n)) {
              set(n);
              onCommit?.(snap(n, BPM), "number");
            }
            setTyped(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") event.currentTarget.blur();
          }}
        />
        <span className="dial-unit">BPM</span>
      </div>
    </div>
  );
}

/** While a ramp runs: filled from its start to its target by the tempo heard (or its start). */
export function RampRing({ tempo, start, target }: { tempo: number | null; start: number; target: number }) {
  const shown = tempo ?? start;
  return (
    <div className="tempo-dial">
      <Ring fraction={rampFraction(shown, start, target)} handle={false} />
      <div className="dial-centre">
        <span className="dial-number">{shown}</span>
        <span className="dial-unit">BPM</span>
        <span className="dial-ramp">{`${start} \u2192 ${target}`}</span>
      </div>
    </div>
  );
}
