// What the line view needs of the laid-out lines: labels, hits and the boxes
// of the heard bar and the selection.
import type { ScoreHit } from "../player/selection";
import type { LaidOutLine } from "./layout_types";

/** "Bar 5" or "Bars 1–4", 1-based, from the placed bars. */
export function lineLabel(line: { bars: readonly { index: number; last: number }[] }): string {
  const first = line.bars[0];
  const last = line.bars[line.bars.length - 1];
  const from = first.index + 1;
  const to = last.last + 1;
  return from === to ? `Bar ${from}` : `Bars ${from}\u2013${to}`;
}

/** Whether every line is finite; a layout that is not counts as failed. */
export function linesFinite(lines: readonly LaidOutLine[]): boolean {
  return lines.every((l) => Number.isFinite(l.width) && Number.isFinite(l.height));
}

/** The placed bar holding (x, y) in layout units of the whole list; clamped to the nearest when asked. */
export function hitAt(lines: LaidOutLine[], x: number, y: number, clamp: boolean): ScoreHit | null {
  if (lines.length === 0) return null;
  let line = lines.find((l) => y >= l.top && y < l.top + l.height);
  if (!line) {
    if (!clamp) return null;
    line = y < lines[0].top ? lines[0] : lines[lines.length - 1];
  }
  let bar = line.bars.find((b) => x >= b.x && x < b.x + b.width);
  if (!bar) {
    if (!clamp) return null;
    bar = x < line.bars[0].x ? line.bars[0] : line.bars[line.bars.length - 1];
  }
  return { bar: bar.index, last: bar.last, tick: null };
}

export interface BarBox {
  x: number;
  width: number;
}

/** Per line, the span of the placed bars overlapping bars first to last, or null. */
export function barSpan(line: LaidOutLine, first: number, last: number): BarBox | null {
  const covered = line.bars.filter((b) => b.last >= first && b.index <= last);
  if (covered.length === 0) return null;
  const start = covered[0];
  const end = covered[covered.length - 1];
  return { x: start.x, width: end.x + end.width - start.x };
}
