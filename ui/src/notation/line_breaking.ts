// Breaking bar plans into lines over the whole piece, then justifying and
// placing the bars of each line.
import { firstOffset, naturalWidth } from "./bar_plans";
import type { BarPlan, PlacedBar } from "./layout_types";

/**
 * The start index of every line. Each end tries the latest starts first and
 * stops at the first candidate of several plans that is too wide.
 */
export function breakLines(plans: BarPlan[], width: number): number[] {
  const n = plans.length;
  const inner = plans.map((p) => naturalWidth(p, false));
  const opening = plans.map((p) => naturalWidth(p, true));
  const cost = new Array<number>(n + 1).fill(Infinity);
  const from = new Array<number>(n + 1).fill(0);
  cost[0] = 0;
  for (let j = 1; j <= n; j++) {
    let rest = 0;
    for (let s = j - 1; s >= 0; s--) {
      const candidate = opening[s] + rest;
      if (candidate > width && j - s > 1) break;
      const slack = Math.max(0, width - candidate);
      const total = cost[s] + slack * slack + width * width;
      if (total < cost[j]) {
        cost[j] = total;
        from[j] = s;
      }
      rest += inner[s];
    }
  }
  const starts: number[] = [];
  for (let j = n; j > 0; j = from[j]) starts.push(from[j]);
  return starts.reverse();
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

/** Lines of placed bars: justified, the last one only when it nearly fills the width. */
export function placeLines(plans: BarPlan[], starts: number[], width: number): PlacedBar[][] {
  let factor = 1;
  return starts.map((start, l) => {
    const end = l + 1 < starts.length ? starts[l + 1] : plans.length;
    const line = plans.slice(start, end);
    const natural = lineNatural(line);
    if (line.length === 1 && natural > width) {
      factor = 1;
      return place(line, (plan) => squeezed(plan, width));
    }
    const total = columnTotal(line);
    const full = natural < width && total > 0 ? 1 + (width - natural) / total : 1;
    const last = l === starts.length - 1;
    if (!last || natural + (factor - 1) * total >= 0.9 * width) factor = full;
    const used = factor;
    return place(line, (plan) => plan.natural.map((n) => n * used));
  });
}
