// A chord diagram: strings and frets from the nut or a position, muted and
// open marks, barres and dots with their texts, and the chord's names below.
import { memo } from "react";
import type { Chord } from "./chord_kinds";
import { type DiagramSize, diagramModel, diagramWidth, type Dots, dotLabel } from "./chord_chart";
import { spanName } from "./progressions";
import type { Tuning } from "./tuning";
import type { Voicing } from "./voicings";

export interface DiagramProps {
  chord: Chord;
  bass?: number | null;
  voicing: Voicing | null;
  tuning: Tuning;
  dots?: Dots;
  size: DiagramSize;
  third?: string | null;
}

export function diagramName(chord: Chord, bass: number | null | undefined): string {
  return spanName({ chord, bass: bass ?? null });
}

function Drawing({ voicing, chord, tuning, dots, width }: { voicing: Voicing; chord: Chord; tuning: Tuning; dots: Dots; width: number }) {
  const n = voicing.frets.length;
  const left = width * 0.2;
  const right = width * 0.08;
  const gap = (width - left - right) / Math.max(1, n - 1);
  const fretGap = gap * 1.25;
  const top = gap * 1.1;
  const model = diagramModel(voicing, (s, f, finger) => dotLabel(dots, chord, tuning, s, f, finger));
  const height = top + model.rows * fretGap + gap * 0.4;
  const x = (s: number) => left + s * gap;
  const y = (fret: number) => top + (fret - model.position + 0.5) * fretGap;
  let lines = "";
  for (let s = 0; s < n; s++) lines += `M${x(s)} ${top}V${top + model.rows * fretGap}`;
  for (let r = 0; r <= model.rows; r++) lines += `M${left} ${top + r * fretGap}H${x(n - 1)}`;
  const radius = Math.min(gap, fretGap) * 0.4;
  const font = Math.max(7, radius * 1.1);
  // Marks, barres and dots go into one path each: the chart draws hundreds of diagrams at once.
  const mark = radius * 0.6;
  const markY = top - gap * 0.45;
  let tops = "";
  model.tops.forEach((t, s) => {
    if (t === "x") tops += `M${x(s) - mark} ${markY - mark}L${x(s) + mark} ${markY + mark}M${x(s) + mark} ${markY - mark}L${x(s) - mark} ${markY + mark}`;
    else if (t === "o") tops += `M${x(s) + mark} ${markY}A${mark} ${mark} 0 1 0 ${x(s) - mark} ${markY}A${mark} ${mark} 0 1 0 ${x(s) + mark} ${markY}`;
  });
  let filled = "";
  for (const b of model.barres) {
    const cy = y(b.fret);
    filled += `M${x(b.from)} ${cy - radius}H${x(b.to)}A${radius} ${radius} 0 0 1 ${x(b.to)} ${cy + radius}H${x(b.from)}A${radius} ${radius} 0 0 1 ${x(b.from)} ${cy - radius}Z`;
  }
  for (const d of model.dots) {
    const cx = x(d.string);
    const cy = y(d.fret);
    filled += `M${cx + radius} ${cy}A${radius} ${radius} 0 1 0 ${cx - radius} ${cy}A${radius} ${radius} 0 1 0 ${cx + radius} ${cy}Z`;
  }
  // Hundreds of diagrams are drawn at once. Their texts are HTML laid over the drawing: SVG text costs the
  // browser about twice as much to lay out, and in a chart the texts took more of the time than all else.
  return (
    <span className="diagram-drawing" aria-hidden="true" style={{ width, height, fontSize: font }}>
      <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
        <path d={lines} className="diagram-lines" />
        {model.position === 1 && <path d={`M${left} ${top}H${x(n - 1)}`} className="diagram-nut" strokeWidth={Math.max(2, gap * 0.25)} />}
        <path d={tops} className="diagram-top" />
        <path d={filled} className="diagram-dot" />
      </svg>
      <span className="diagram-position" style={{ left: left - gap * 0.35, top: top + fretGap * 0.5 }}>{`${model.position}fr`}</span>
      {model.dots.map((d) => (d.text === "" ? null : (
        <span key={d.string} className="diagram-dot-text" style={{ left: x(d.string), top: y(d.fret) }}>{d.text}</span>
      )))}
    </span>
  );
}

/** The chart's tile content: the drawing and the names, without a figure of its own (the tile names the chord). */
export function TileDiagram({ chord, bass, voicing, tuning, third }: Omit<DiagramProps, "size" | "dots">) {
  const width = diagramWidth("medium", tuning.strings.length);
  const partner = bass === null || bass === undefined ? chord.other : undefined;
  return (
    <>
      {voicing ? <Drawing voicing={voicing} chord={chord} tuning={tuning} dots="fingers" width={width} /> : <span className="diagram-none" style={{ width }}>No voicing</span>}
      <span className="diagram-name">{diagramName(chord, bass)}</span>
      {partner && <span className="diagram-partner">{partner}</span>}
      {third && <span className="diagram-third">{third}</span>}
    </>
  );
}

export const ChordDiagram = memo(function ChordDiagram({ chord, bass, voicing, tuning, dots = "fingers", size, third }: DiagramProps) {
  const name = diagramName(chord, bass);
  const width = diagramWidth(size, tuning.strings.length);
  const partner = bass === null || bass === undefined ? chord.other : undefined;
  return (
    <figure className={`chord-diagram diagram-${size}`} aria-label={voicing ? `${name} chord diagram` : `${name}: no voicing`}>
      {voicing ? (
        <Drawing voicing={voicing} chord={chord} tuning={tuning} dots={dots} width={width} />
      ) : (
        <div className="diagram-none" style={{ width }}>No voicing</div>
      )}
      <figcaption>
        <span className="diagram-name">{name}</span>
        {partner && <span className="diagram-partner">{partner}</span>}
        {third && <span className="diagram-third">{third}</span>}
      </figcaption>
    </figure>
  );
});
