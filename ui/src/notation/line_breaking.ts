// Breaking bar plans into lines over the whole piece as they are read, then
// justifying and placing the bars of each line.
import { firstOffset, naturalWidth } from "./bar_plans";
import type { BarPlan, PlacedBar } from "./layout_types";

/** Lines as `[first, end)` plan ranges, fixed while the plans are read. */
export interface LineBreaker {
  /** The lines fixed so far, from the first. */
  readonly lines: readonly (readonly [number, number])[];
  /** Whether every plan has been read: then every line is fixed. */
  readonly complete: boolean;
  /** Reads plans until line `index` is fixed or the plans end (every plan for Infinity); answers whether it is fixed. */
  fix(index: number): boolean;
}

/** Each end's way back through its chosen starts, with jumps of 2^k steps so that two ways meet in logarithmic time. */
function backPointers() {
  const depth = [0];
  const jumps: number[][] = [[0]];
  return {
    link(node: number, start: number) {
      depth[node] = depth[start] + 1;
      jumps[0][node] = start;
      for (let k = 1; (1 << k) <= depth[node]; k++) {
        jumps[k] ??= [];
        jumps[k][node] = jumps[k - 1][jumps[k - 1][node]];
      }
    },
    /** The latest node on both ways back. */
    meet(a: number, b: number): number {
      if (depth[a] < depth[b]) [a, b] = [b, a];
      for (let k = jumps.length - 1; k >= 0; k--) if (depth[a] - (1 << k) >= depth[b]) a = jumps[k][a];
      if (a === b) return a;
      for (let k = jumps.length - 1; k >= 0; k--) {
        if ((1 << k) <= depth[a] && jumps[k][a] !== jumps[k][b]) {
          a = jumps[k][a];
          b = jumps[k][b];
        }
      }
      return jumps[0][a];
    },
  };
}

/**
 * Breaks plans into lines over the whole piece, reading them one at a time
 * from `planAt` (undefined past the last). Each end tries the latest starts
 * first and stops at the first candidate of several plans that is too wide.
 * A line is fixed once every start a later plan could still choose leads back
 * through its end, so the lines are those of breaking all plans at once.
 */
export function lineBreaker(planAt: (index: number) => BarPlan | undefined, width: number): LineBreaker {
  const inner: number[] = [];
  const opening: number[] = [];
  const cost = [0];
  const from = [0];
  const path = [0];
  const ways = backPointers();
  /** The last end linked into the ways back: reads for every line link none. */
  let linked = 0;
  const lines: [number, number][] = [];
  let complete = false;
  const extend = (to: number) => {
    const back: number[] = [];
    for (let at = to; at > path[path.length - 1]; at = from[at]) back.push(at);
    for (const at of back.reverse()) {
      lines.push([path[path.length - 1], at]);
      path.push(at);
    }
  };
  const step = (meeting: boolean) => {
    const j = inner.length;
    const plan = planAt(j);
    if (!plan) {
      complete = true;
      extend(j);
      return;
    }
    inner.push(naturalWidth(plan, false));
    opening.push(naturalWidth(plan, true));
    const end = j + 1;
    cost.push(Infinity);
    from.push(0);
    let rest = 0;
    for (let s = j; s >= 0; s--) {
      const candidate = opening[s] + rest;
      if (candidate > width && end - s > 1) break;
      const slack = Math.max(0, width - candidate);
      const total = cost[s] + slack * slack + width * width;
      if (total < cost[end]) {
        cost[end] = total;
        from[end] = s;
      }
      rest += inner[s];
    }
    if (!meeting) return;
    for (; linked < end; linked++) ways.link(linked + 1, from[linked + 1]);
    // Where the ways back from every start a later end may still choose meet is fixed:
    // this end, and the starts whose line still fits.
    let meet = end;
    rest = 0;
    for (let s = j; s >= path[path.length - 1] && opening[s] + rest <= width; s--) {
      meet = ways.meet(meet, s);
      rest += inner[s];
    }
    if (meet > path[path.length - 1]) extend(meet);
  };
  return {
    lines,
    get complete() {
      return complete;
    },
    fix(index) {
      // Asked for every line, the ways back need not be followed before the last plan.
      const meeting = index !== Infinity;
      while (lines.length <= index && !complete) step(meeting);
      return index < lines.length;
    },
  };
}

function columnTotal(plans: BarPlan[]): number {
  let sum = 0;
  for (const plan of plans) for (const n of plan.natural) sum += n;
  return sum;
}

function lineNatural(plans: BarPlan[]): number {
  return plans.reduce((sum, plan, i) => sum + naturalWidth(plan, i === 0), 0);
}

function place(plans: BarPlan[], widthsOf: (plan: BarPlan) => number[]): PlacedBar[] {
  let x = 0;
  return plans.map((plan, i) => {
    const first = i === 0;
    const widths = widthsOf(plan);
    const columnX: number[] = [];
    let at = firstOffset(plan, first);
    for (const w of widths) {
      columnX.push(at);
      at += w;
    }
    const placed = { plan, x, width: at + plan.tail, columnX, first };
    x += placed.width;
    return placed;
  });
}

/** The squeezed column widths of a lone plan wider than the line. */
function squeezed(plan: BarPlan, width: number): number[] {
  const room = width - firstOffset(plan, true) - plan.tail;
  const least = plan.least.reduce((a, b) => a + b, 0);
  const natural = plan.natural.reduce((a, b) => a + b, 0);
  const a = natural <= least ? 0 : Math.min(1, Math.max(0, (room - least) / (natural - least)));
  return plan.natural.map((n, k) => plan.least[k] + (n - plan.least[k]) * a);
}

/** Places lines one after another: justified, the last one only when it nearly fills the width. */
export function linePlacer(width: number): (line: BarPlan[], last: boolean) => PlacedBar[] {
  let factor = 1;
  return (line, last) => {
    const natural = lineNatural(line);
    if (line.length === 1 && natural > width) {
      factor = 1;
      return place(line, (plan) => squeezed(plan, width));
    }
    const total = columnTotal(line);
    const full = natural < width && total > 0 ? 1 + (width - natural) / total : 1;
    if (!last || natural + (factor - 1) * total >= 0.9 * width) factor = full;
    const used = factor;
    return place(line, (plan) => plan.natural.map((n) => n * used));
  };
}
