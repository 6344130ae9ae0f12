// The neck of the Scales screen: frets to 22 (or fewer), inlays, the strings'
// names and the scale's dots, each a button that sounds its note. The drawing
// shrinks with its room down to a legible size, then scrolls sideways.
import { noteNames } from "./tunings";
import { TOP_FRET, type NeckDot } from "./scale_positions";
import type { Tuning } from "./tuning";

const LEFT = 44;
const FRET = 46;
const ROW = 26;
const TOP = 16;
const INLAYS = [3, 5, 7, 9, 15, 17, 19, 21];
const SHORT_FROM = 5;
/** The smallest drawing scale: frets 37 px apart, strings 21 px, note names 8 px. */
const MIN_SCALE = 0.8;
/** A scale repeats at the 12th fret: frets 0 to 12 show every place of it once. */
export const OCTAVE_FRETS = 12;

const fretX = (fret: number) => LEFT + fret * FRET;
const dotX = (fret: number) => (fret === 0 ? LEFT - 14 : LEFT + (fret - 0.5) * FRET);

export function NeckView({ title, tuning, dots, colours, onDot, frets = TOP_FRET }: {
  title: string;
  /** The last fret drawn; dots above it are left out. */
  frets?: number;
  tuning: Tuning;
  dots: readonly NeckDot[];
  colours: boolean;
  onDot: (string: number, fret: number) => void;
}) {
  const count = tuning.strings.length;
  // The highest string (the last) is drawn at the top.
  const rowY = (s: number) => TOP + (count - 1 - s) * ROW;
  const last = Math.max(1, Math.min(TOP_FRET, frets));
  const shown = dots.filter((d) => d.fret <= last);
  const width = fretX(last) + 12;
  const height = TOP + (count - 1) * ROW + 34;
  const names = noteNames(tuning.strings, tuning.flats).split(" ");
  const middle = TOP + ((count - 1) * ROW) / 2;
  const inlays = INLAYS.filter((f) => f <= last);
  return (
    <figure className="scales-neck" aria-label={title}>
      <svg viewBox={`0 0 ${width} ${height}`} width="100%" style={{ maxWidth: width, minWidth: Math.round(width * MIN_SCALE) }} role="img" aria-label={title}>
        {inlays.map((f) => <circle key={f} className="neck-inlay" cx={dotX(f)} cy={middle} r={5} />)}
        {last >= 12 && <circle className="neck-inlay" cx={dotX(12)} cy={middle - ROW} r={5} />}
        {last >= 12 && <circle className="neck-inlay" cx={dotX(12)} cy={middle + ROW} r={5} />}
        {[...inlays, ...(last >= 12 ? [12] : [])].map((f) => (
          <text key={f} className="neck-fret-number" x={dotX(f)} y={height - 6} textAnchor="middle">{f}</text>
        ))}
        {Array.from({ length: last + 1 }, (_, f) => (
          <line key={f} className={f === 0 ? "neck-nut" : "neck-fret"} x1={fretX(f)} x2={fretX(f)} y1={TOP} y2={TOP + (count - 1) * ROW} />
        ))}
        {tuning.strings.map((_, s) => {
          const thick = count === 1 ? 1.8 : 1.8 - ((tuning.strings[s] - Math.min(...tuning.strings)) / Math.max(1, Math.max(...tuning.strings) - Math.min(...tuning.strings))) * 1;
          return (
            <g key={s}>
              <text className="neck-string-name" x={8} y={rowY(s) + 4}>{names[s]}</text>
              <line className="neck-string" x1={s === tuning.short ? fretX(SHORT_FROM) : fretX(0)} x2={fretX(last)} y1={rowY(s)} y2={rowY(s)}
                strokeWidth={thick} />
            </g>
          );
        })}
        {shown.map((d) => (
          <g key={`${d.string}-${d.fret}`} className="neck-dot" role="button" tabIndex={-1} data-string={d.string} data-fret={d.fret}
            data-root={d.root || undefined} data-dimmed={d.dimmed || undefined} data-ringed={d.ringed || undefined}
            data-step={colours ? d.step : undefined} aria-label={`${d.label} on string ${count - d.string}, fret ${d.fret}`}
            onClick={() => onDot(d.string, d.fret)}>
            {d.ringed && <circle className="neck-ring" cx={dotX(d.fret)} cy={rowY(d.string)} r={12} />}
            <circle cx={dotX(d.fret)} cy={rowY(d.string)} r={9.5} />
            <text x={dotX(d.fret)} y={rowY(d.string) + 3.5} textAnchor="middle">{d.label}</text>
          </g>
        ))}
      </svg>
    </figure>
  );
}
