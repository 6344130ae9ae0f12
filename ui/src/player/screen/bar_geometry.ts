// Geometry of the bar map: its cells grouped into lines, the cell under the
// pointer and the loop's highlight, all in the map's own pixels.

export interface CellRect {
  bar: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** One line of bars as a score view reports it to its screen. */
export interface LineSummary {
  top: number;
  height: number;
  bars: { first: number; last: number };
}

/** Cells in bar order, grouped by the line they sit on. */
export function linesOf(cells: readonly CellRect[]): LineSummary[] {
  const lines: LineSummary[] = [];
  for (const cell of cells) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(line.top - cell.top) < 1) {
      line.bars.last = cell.bar;
      line.height = Math.max(line.height, cell.height);
    } else lines.push({ top: cell.top, height: cell.height, bars: { first: cell.bar, last: cell.bar } });
  }
  return lines;
}

const inside = (value: number, from: number, size: number) => value >= from && value < from + size;

/**
 * The cell under a point. With `clamp`, a point above, below or beside the
 * cells takes the nearest line and its first or last cell.
 */
export function barAt(cells: readonly CellRect[], x: number, y: number, clamp: boolean): CellRect | null {
  if (cells.length === 0) return null;
  let row = cells.filter((c) => inside(y, c.top, c.height));
  if (row.length === 0) {
    if (!clamp) return null;
    const lines = linesOf(cells);
    const top = y < lines[0].top ? lines[0].top : lines.reduce((best, l) => (l.top <= y ? l.top : best), lines[0].top);
    row = cells.filter((c) => Math.abs(c.top - top) < 1);
  }
  const hit = row.find((c) => inside(x, c.left, c.width));
  if (hit) return hit;
  if (!clamp) return null;
  return x < row[0].left ? row[0] : row[row.length - 1];
}

export interface LoopRect {
  left: number;
  top: number;
  width: number;
  height: number;
  /** The range begins here: a border on the left. */
  begins: boolean;
  /** The range ends here: a border on the right. */
  ends: boolean;
}

/** Per line, one rectangle over the cells of bars first..last. */
export function loopRects(cells: readonly CellRect[], first: number, last: number): LoopRect[] {
  const rects: LoopRect[] = [];
  for (const line of linesOf(cells)) {
    const row = cells.filter((c) => Math.abs(c.top - line.top) < 1 && c.bar >= first && c.bar <= last);
    if (row.length === 0) continue;
    const a = row[0];
    const b = row[row.length - 1];
    rects.push({
      left: a.left,
      top: line.top,
      width: b.left + b.width - a.left,
      height: line.height,
      begins: a.bar === first,
      ends: b.bar === last,
    });
  }
  return rects;
}
