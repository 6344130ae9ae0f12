// The tuner's dial: an arc, the needle and the note. Readings never re-render
// it: one animation-frame loop reads the holder and writes what changed.
import { useEffect, useRef } from "react";
import {
  centsText,
  hzText,
  inTune,
  needleAngle,
  needleTarget,
  noteOf,
  type Note,
} from "./tuner_model";
import { readingHolder } from "./tuner_session";
import { shownAt } from "./tuner_model";

interface Written {
  shown?: string;
  tune?: string;
  letter?: string;
  sharp?: boolean;
  hz?: string;
  cents?: string;
  angle?: number | null;
}

export function TunerDial({ waiting }: { waiting: boolean }) {
  const block = useRef<HTMLDivElement>(null);
  const needle = useRef<SVGGElement>(null);
  const letter = useRef<SVGTextElement>(null);
  const sharp = useRef<SVGTextElement>(null);
  const hz = useRef<HTMLSpanElement>(null);
  const cents = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const written: Written = {};
    let angle: number | null = null;
    let lastFrame: number | null = null;
    let frame = 0;
    const motion = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)");
    const draw = (now: number) => {
      const shown = shownAt(readingHolder(), now);
      const note: Note | null = shown.kind === "empty" ? null : noteOf(shown.hz);
      const dt = lastFrame === null ? 0 : now - lastFrame;
      lastFrame = now;
      angle = note ? needleAngle(angle, needleTarget(note), dt, motion?.matches ?? false) : null;

      const set = <K extends keyof Written>(key: K, value: Written[K], write: () => void) => {
        if (written[key] === value) return;
        written[key] = value;
        write();
      };
      set("shown", shown.kind, () => block.current?.setAttribute("data-shown", shown.kind));
      const tune = inTune(shown, note) ? "in" : "off";
      set("tune", tune, () => block.current?.setAttribute("data-tune", tune));
      const letterText = note?.letter ?? "";
      set("letter", letterText, () => {
        if (letter.current) letter.current.textContent = letterText;
      });
      const sharpShown = note?.sharp ?? false;
      set("sharp", sharpShown, () => sharp.current?.setAttribute("visibility", sharpShown ? "visible" : "hidden"));
      const hzLine = hzText(shown);
      set("hz", hzLine, () => {
        if (hz.current) hz.current.textContent = hzLine;
      });
      const centsLine = centsText(note);
      set("cents", centsLine, () => {
        if (cents.current) cents.current.textContent = centsLine;
      });
      set("angle", angle, () => {
        if (angle !== null) needle.current?.setAttribute("transform", `rotate(${angle.toFixed(3)} 190 208)`);
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <div
      ref={block}
      className="tuner-dial"
      role="group"
      aria-label="Tuner"
      data-shown="empty"
      data-tune="off"
      data-waiting={waiting ? "" : undefined}
    >
      <svg viewBox="0 0 380 216" width="380" height="216" aria-hidden="true">
        <path className="tuner-arc" d="M10 208A180 180 0 0 1 370 208" fill="none" strokeWidth="3" strokeLinecap="round" />
        <path className="tuner-triangle" data-part="triangle" d="M184 2h12l-6 10z" />
        <g ref={needle}>
          <rect className="tuner-pill" data-part="pill" x="185" y="18" width="10" height="20" rx="5" />
        </g>
        <text ref={letter} className="tuner-letter" data-part="letter" x="190" y="196" textAnchor="middle" />
        <text ref={sharp} className="tuner-sharp" data-part="sharp" x="250" y="120" visibility="hidden">
          #
        </text>
        {!waiting && (
          <text className="tuner-play" x="190" y="170" textAnchor="middle">
            Play a string
          </text>
        )}
      </svg>
      <div className="tuner-readout">
        <span ref={hz} data-part="hz">
          Hz –
        </span>
        <span ref={cents} data-part="cents">
          – Cents
        </span>
      </div>
    </div>
  );
}
