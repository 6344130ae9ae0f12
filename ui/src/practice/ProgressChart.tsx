// The progress chart in SVG: tempo lines, day lines, the target and one dot per rating.
import { chartOf, PLOT } from "./progress_chart";

const COLOURS = { good: "var(--good, #22c55e)", medium: "var(--brand, #f5a524)", bad: "var(--stop, #e5484d)" };
const LEFT = 30;
const BOTTOM = 18;

export function ProgressChart({ entries, target }: { entries: { id: string; recordedAt: number; bpm: number; rating: keyof typeof COLOURS }[]; target: number }) {
  const chart = chartOf(entries, target);
  return (
    <svg className="progress-chart" width={PLOT.width + LEFT} height={PLOT.height + BOTTOM} viewBox={`0 0 ${PLOT.width + LEFT} ${PLOT.height + BOTTOM}`}
      role="img" aria-label="Tempo over time">
      <g transform={`translate(${LEFT} 0)`}>
        {chart.tempoLines.map((v) => (
          <g key={v}>
            <line x1={0} x2={PLOT.width} y1={chart.y(v)} y2={chart.y(v)} stroke="var(--line, #333)" />
            <text x={-4} y={chart.y(v) + 3} textAnchor="end" fontSize={10} fill="currentColor">
              {v}
            </text>
          </g>
        ))}
        {chart.dayLines.map((d) => (
          <g key={d.time}>
            <line x1={chart.x(d.time)} x2={chart.x(d.time)} y1={0} y2={PLOT.height} stroke="var(--line, #333)" />
            <text x={chart.x(d.time)} y={PLOT.height + 13} textAnchor="middle" fontSize={10} fill="currentColor">
              {d.label}
            </text>
          </g>
        ))}
        <line x1={0} x2={PLOT.width} y1={chart.y(target)} y2={chart.y(target)} stroke="currentColor" strokeDasharray="4 4" />
        {entries.map((e) => (
          <circle key={e.id} cx={chart.x(e.recordedAt)} cy={chart.y(e.bpm)} r={4.5} fill={COLOURS[e.rating]} />
        ))}
      </g>
    </svg>
  );
}
