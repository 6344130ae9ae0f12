// The progress chart's geometry: tempo over time in a 286 × 126 plot, its
// tempo lines, its day lines at local noon and the target line.

export const PLOT = { width: 286, height: 126, inset: 6 };
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export interface ChartEntry {
  recordedAt: number;
  bpm: number;
}

export interface Chart {
  low: number;
  high: number;
  y(bpm: number): number;
  x(time: number): number;
  tempoLines: number[];
  dayLines: { time: number; label: string }[];
}

export const dayLabel = (time: number) => {
  const d = new Date(time);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
};

/** Local noon of every calendar day from the first time's day, at most three, thinned evenly. */
export function dayLines(first: number, last: number): { time: number; label: string }[] {
  const start = new Date(first);
  const noons: number[] = [];
  for (let day = 0; ; day += 1) {
    const noon = new Date(start.getFullYear(), start.getMonth(), start.getDate() + day, 12).getTime();
    if (noon > last) break;
    if (noon >= first) noons.push(noon);
  }
  if (noons.length === 0) noons.push((first + last) / 2);
  const every = Math.ceil(noons.length / 3);
  return noons.filter((_, i) => i % every === 0).map((time) => ({ time, label: dayLabel(time) }));
}

export function tempoLines(low: number, high: number): number[] {
  const step = [5, 10, 20, 50, 100].find((s) => Math.floor(high / s) - Math.ceil(low / s) + 1 <= 3) ?? 100;
  const lines: number[] = [];
  for (let v = Math.ceil(low / step) * step; v <= high; v += step) lines.push(v);
  return lines;
}

export function chartOf(entries: readonly ChartEntry[], target: number): Chart {
  const tempos = entries.map((e) => e.bpm);
  let low = Math.min(target, ...tempos);
  let high = Math.max(target, ...tempos);
  if (high - low < 10) {
    const middle = (low + high) / 2;
    low = middle - 5;
    high = middle + 5;
  }
  const { width, height, inset } = PLOT;
  const times = entries.map((e) => e.recordedAt);
  const first = Math.min(...times);
  const last = Math.max(...times);
  return {
    low,
    high,
    y: (v) => inset + (1 - (v - low) / (high - low)) * (height - 2 * inset),
    x: (t) => (last === first ? width / 2 : inset + ((t - first) / (last - first)) * (width - 2 * inset)),
    tempoLines: tempoLines(low, high),
    dayLines: entries.length > 0 ? dayLines(first, last) : [],
  };
}
