// The pictures of Today's tiles, hero and cards: tab fragments, a chord
// diagram, a scale on the neck, a tempo dial, progress rings, beat dots and a
// routine's step bar. Each is drawn at one of three places.
import table from "../../../library/data/scales.json";
import { shippedVoicing } from "../theory/voicings";
import { TAB_FRAGMENTS } from "./tab_fragments";

export type Place = "tile" | "hero" | "card";
const SIZE: Record<Place, { width: number; height: number }> = {
  tile: { width: 180, height: 92 },
  hero: { width: 300, height: 150 },
  card: { width: 240, height: 120 },
};

function Frame({ place, label, children, viewBox }: { place: Place; label?: string; children: React.ReactNode; viewBox: string }) {
  const { width, height } = SIZE[place];
  return (
    <svg className={`picture picture-${place}`} width={width} height={height} viewBox={viewBox} role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      {children}
    </svg>
  );
}

/** One of the tab fragments: six lines, bar lines and fret numbers, tinted. */
export function TabPicture({ index, place, colour }: { index: number; place: Place; colour: string }) {
  const fragment = TAB_FRAGMENTS[((index % TAB_FRAGMENTS.length) + TAB_FRAGMENTS.length) % TAB_FRAGMENTS.length];
  const lines = [0, 1, 2, 3, 4, 5].map((i) => 14 + i * 12);
  const columns = fragment.columns;
  const step = 176 / (columns.length + 1);
  return (
    <Frame place={place} viewBox="0 0 200 100">
      <rect x="0" y="0" width="200" height="100" rx="8" fill={colour} opacity="0.12" />
      {lines.map((y) => (
        <line key={y} x1="12" x2="188" y1={y} y2={y} stroke="var(--staff-line, currentColor)" strokeOpacity="0.45" strokeWidth="1" />
      ))}
      {fragment.bars.map((at) => (
        <line key={at} x1={12 + at * step} x2={12 + at * step} y1={lines[0]} y2={lines[5]} stroke="var(--bar-line, currentColor)" strokeOpacity="0.7" />
      ))}
      <line x1="12" x2="12" y1={lines[0]} y2={lines[5]} stroke="var(--bar-line, currentColor)" strokeOpacity="0.7" />
      <line x1="188" x2="188" y1={lines[0]} y2={lines[5]} stroke="var(--bar-line, currentColor)" strokeOpacity="0.7" />
      {columns.map((column, c) =>
        column.map((fret, s) =>
          fret === null ? null : (
            <g key={`${c}-${s}`}>
              <rect x={12 + (c + 1) * step - 5} y={lines[s] - 5} width="10" height="10" fill="var(--surface, #1b1b1f)" />
              <text x={12 + (c + 1) * step} y={lines[s] + 3.5} textAnchor="middle" fontSize="10" fontFamily="sans-serif" fill={colour}>
                {fret}
              </text>
            </g>
          ),
        ),
      )}
    </Frame>
  );
}

/** A chord diagram of a chart chord ("E:minor"), frets from its shipped voicing. */
export function ChordPicture({ chord, place }: { chord: string; place: Place }) {
  const [root, kind] = chord.split(":");
  const frets = shippedVoicing(root, kind)?.frets ?? [null, null, null, null, null, null];
  const played = frets.filter((f): f is number => f !== null && f > 0);
  const low = played.length > 0 && Math.max(...played) > 4 ? Math.min(...played) : 1;
  const x = (s: number) => 60 + s * 16;
  const y = (f: number) => 22 + (f - low + 0.5) * 16;
  return (
    <Frame place={place} viewBox="0 0 200 100" label={chord}>
      {[0, 1, 2, 3, 4].map((i) => (
        <line key={`f${i}`} x1={x(0)} x2={x(5)} y1={22 + i * 16} y2={22 + i * 16} stroke="currentColor" strokeOpacity={i === 0 && low === 1 ? 1 : 0.45} strokeWidth={i === 0 && low === 1 ? 3 : 1} />
      ))}
      {[0, 1, 2, 3, 4, 5].map((s) => (
        <line key={`s${s}`} x1={x(s)} x2={x(s)} y1="22" y2="86" stroke="currentColor" strokeOpacity="0.45" />
      ))}
      {frets.map((f, s) =>
        f === null ? (
          <text key={s} x={x(s)} y="16" textAnchor="middle" fontSize="10" fill="currentColor">
            ×
          </text>
        ) : f === 0 ? (
          <circle key={s} cx={x(s)} cy="12" r="4" fill="none" stroke="currentColor" />
        ) : (
          <circle key={s} cx={x(s)} cy={y(f)} r="6" fill="var(--blue, #3b82f6)" />
        ),
      )}
      {low > 1 && (
        <text x={x(5) + 10} y={y(low) + 4} fontSize="10" fill="currentColor">
          {low}
        </text>
      )}
    </Frame>
  );
}

interface ScaleRow {
  id: string;
  oldId?: string;
  semitones: number[];
}
const SCALE_ROWS = (table as { scales: ScaleRow[] }).scales;

export function scaleIntervals(pattern: string): number[] {
  return SCALE_ROWS.find((r) => r.id === pattern || r.oldId === pattern)?.semitones ?? [0];
}

/** The scale's notes on the neck, the root marked, over `frets` frets. */
export function ScalePicture({ strings, root, pattern, frets, place }: { strings: readonly number[]; root: number; pattern: string; frets: number; place: Place }) {
  const intervals = new Set(scaleIntervals(pattern));
  const n = strings.length;
  const width = 188;
  const step = width / (frets + 1);
  const rowGap = 76 / Math.max(1, n - 1);
  // Strings from the highest at the top.
  const rows = [...strings].reverse();
  return (
    <Frame place={place} viewBox="0 0 200 100">
      {rows.map((_, r) => (
        <line key={r} x1={6 + step} x2={6 + width} y1={12 + r * rowGap} y2={12 + r * rowGap} stroke="currentColor" strokeOpacity="0.4" />
      ))}
      {Array.from({ length: frets + 1 }, (_, f) => (
        <line key={f} x1={6 + step * (f + 1)} x2={6 + step * (f + 1)} y1="12" y2="88" stroke="currentColor" strokeOpacity={f === 0 ? 0.9 : 0.25} strokeWidth={f === 0 ? 2 : 1} />
      ))}
      {rows.map((pitch, r) =>
        Array.from({ length: frets + 1 }, (_, f) => {
          const pc = (((pitch + f - root) % 12) + 12) % 12;
          if (!intervals.has(pc)) return null;
          return <circle key={`${r}-${f}`} cx={6 + step * (f + 0.5)} cy={12 + r * rowGap} r={Math.min(5, step / 3)} fill="var(--purple, #8b5cf6)" fillOpacity={pc === 0 ? 1 : 0.55} />;
        }),
      )}
    </Frame>
  );
}

/** The tempo dial's face: a ring with the tempo and "BPM". */
export function TempoPicture({ bpm, place }: { bpm: number; place: Place }) {
  const fraction = Math.min(1, Math.max(0, (bpm - 30) / 270));
  const r = 38;
  const length = 2 * Math.PI * r * (300 / 360);
  return (
    <Frame place={place} viewBox="0 0 200 100" label={`${bpm} BPM`}>
      <g transform="translate(100 52) rotate(120)">
        <circle r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="6" strokeDasharray={`${length} 1000`} strokeLinecap="round" />
        <circle r={r} fill="none" stroke="var(--good, #22c55e)" strokeWidth="6" strokeDasharray={`${length * fraction} 1000`} strokeLinecap="round" />
      </g>
      <text x="100" y="56" textAnchor="middle" fontSize="24" fontWeight="700" fill="currentColor">
        {bpm}
      </text>
      <text x="100" y="72" textAnchor="middle" fontSize="9" fill="currentColor" opacity="0.7">
        BPM
      </text>
    </Frame>
  );
}

/** Progress rings, filling to their fractions. */
export function RingsPicture({ fractions, place }: { fractions: readonly number[]; place: Place }) {
  return (
    <Frame place={place} viewBox="0 0 200 100">
      {fractions.map((fraction, i) => {
        const r = 22;
        const length = 2 * Math.PI * r;
        const cx = 100 + (i - (fractions.length - 1) / 2) * 58;
        return (
          <g key={i} transform={`translate(${cx} 50) rotate(-90)`}>
            <circle r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="6" />
            <circle className="ring-fill" r={r} fill="none" stroke={`hsl(${Math.round(120 * Math.min(1, Math.max(0, (fraction - 0.5) / 0.5)))} 72% 56%)`} strokeWidth="6" strokeDasharray={`${length * fraction} ${length}`} strokeLinecap="round" />
          </g>
        );
      })}
    </Frame>
  );
}

/** One dot per beat, larger when accented, the first ringed. */
export function BeatsPicture({ accents, place }: { accents: readonly boolean[]; place: Place }) {
  const n = Math.max(1, accents.length);
  const gap = Math.min(32, 170 / n);
  return (
    <Frame place={place} viewBox="0 0 200 100">
      {accents.map((accent, i) => {
        const cx = 100 + (i - (n - 1) / 2) * gap;
        return (
          <g key={i}>
            {i === 0 && <circle cx={cx} cy="50" r="13" fill="none" stroke="var(--teal, #14b8a6)" strokeWidth="2" />}
            <circle cx={cx} cy="50" r={accent ? 9 : 5.5} fill="var(--teal, #14b8a6)" fillOpacity={accent ? 1 : 0.6} />
          </g>
        );
      })}
    </Frame>
  );
}

/** A routine's steps as one bar of segments, each as wide as its minutes. */
export function StepsPicture({ steps, place }: { steps: readonly { minutes: number; colour: string; name: string }[]; place: Place }) {
  const total = steps.reduce((sum, s) => sum + s.minutes, 0) || 1;
  let x = 10;
  return (
    <Frame place={place} viewBox="0 0 200 100">
      <g className="step-bar">
        {steps.map((step, i) => {
          const width = (step.minutes / total) * 180;
          const segment = <rect key={i} x={x + 1} y="40" width={Math.max(1, width - 2)} height="20" rx="4" fill={step.colour} />;
          x += width;
          return segment;
        })}
      </g>
    </Frame>
  );
}
