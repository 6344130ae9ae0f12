// Geometry over laid-out lines for the score view: the cursor's spot for a
// heard tick, the bar under the pointer, loop rectangles, following and the
// stored view setting. All in layout units unless said otherwise.
import type { LaidOutLine } from "./layout_types";
import type { MasterBarModel } from "./model";
import { barTicks } from "./model";

export interface Pass {
  bar: number;
  start: number;
  end: number;
}

export interface CursorSpot {
  line: number;
  bars: { bar: number; last: number };
  x: number;
  top: number;
  height: number;
}

export interface ScoreHit {
  bar: number;
  last: number;
  tick: number | null;
}

export interface ViewSetting {
  notation: "tab" | "notes";
  zoom: number;
}

export const ZOOM = { min: 0.7, max: 1.3, step: 0.1, actual: 1 } as const;

/** The stored view setting, each field checked; anything else gives the defaults. */
export function readViewSetting(stored: string | null): ViewSetting {
  const setting: ViewSetting = { notation: "tab", zoom: 1 };
  let value: unknown = null;
  try {
    value = stored === null ? null : JSON.parse(stored);
  } catch {
    value = null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return setting;
  const record = value as Record<string, unknown>;
  if (record.notation === "tab" || record.notation === "notes") setting.notation = record.notation;
  if (typeof record.zoom === "number" && Number.isFinite(record.zoom)) {
    const zoom = Math.round(record.zoom * 10) / 10;
    if (zoom >= ZOOM.min && zoom <= ZOOM.max) setting.zoom = zoom;
  }
  return setting;
}

export function zoomBy(zoom: number, direction: "in" | "out" | "reset"): number {
  if (direction === "reset") return ZOOM.actual;
  const next = Math.round((zoom + (direction === "in" ? ZOOM.step : -ZOOM.step)) * 100) / 100;
  return Math.min(ZOOM.max, Math.max(ZOOM.min, next));
}

export const canZoomIn = (zoom: number) => zoom < ZOOM.max - 1e-9;
export const canZoomOut = (zoom: number) => zoom > ZOOM.min + 1e-9;

/** The running frame period: each interval under 100 ms moves it 5 % toward that interval. */
export function nextFramePeriod(period: number, interval: number): number {
  return interval < 100 && interval > 0 ? period + 0.05 * (interval - period) : period;
}

/** The scroll easing over t in 0..1. */
export const easeScroll = (t: number) => (1 - Math.cos(Math.PI * Math.min(1, Math.max(0, t)))) / 2;

/** The index of the line that holds bar `bar`, by bisection; -1 when none does. */
export function lineOfBar(lines: readonly { bars: readonly { index: number; last: number }[] }[], bar: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const bars = lines[mid].bars;
    if (bars.length === 0) return -1;
    if (bar < bars[0].index) hi = mid - 1;
    else if (bar > bars[bars.length - 1].last) lo = mid + 1;
    else return mid;
  }
  return -1;
}

function passAt(passes: Pass[], tick: number): number {
  let lo = 0;
  let hi = passes.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (passes[mid].start <= tick) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The bar a heard tick lies in, by its pass; null when no pass holds it. */
export function barOfTick(tick: number, passes: Pass[]): number | null {
  if (!Number.isFinite(tick)) return null;
  const p = passAt(passes, tick);
  return p < 0 ? null : passes[p].bar;
}

function verticalSpan(line: LaidOutLine): { top: number; height: number } {
  const last = line.staves[line.staves.length - 1] ?? { top: 0, height: 0 };
  return { top: line.top + line.staffTop - 6, height: last.top + last.height + 12 };
}

/** Where the cursor stands for a heard tick, or null when no pass or line holds it. */
export function cursorSpot(tick: number, passes: Pass[], masterBars: MasterBarModel[], lines: LaidOutLine[]): CursorSpot | null {
  if (!Number.isFinite(tick)) return null;
  const p = passAt(passes, tick);
  if (p < 0) return null;
  const pass = passes[p];
  const master = masterBars[pass.bar];
  if (!master) return null;
  const written = master.start + Math.min(Math.max(0, tick - pass.start), Math.max(0, pass.end - pass.start));
  const lineIndex = lineOfBar(lines, pass.bar);
  if (lineIndex < 0) return null;
  const line = lines[lineIndex];
  const placed = line.bars.find((b) => b.index <= pass.bar && pass.bar <= b.last)!;
  const length = barTicks(master.timeSignature);
  const span = verticalSpan(line);
  const spot = (x: number): CursorSpot => ({ line: lineIndex, bars: { bar: placed.index, last: placed.last }, x, ...span });
  const within = Math.min(1, Math.max(0, (written - master.start) / length));
  const beats = line.beats.filter((b) => b.bar === pass.bar).sort((a, b) => a.tick - b.tick);
  if (placed.last > placed.index || beats.length === 0) {
    const count = placed.last - placed.index + 1;
    return spot(placed.x + placed.width * ((pass.bar - placed.index + within) / count));
  }
  let k = -1;
  for (let i = 0; i < beats.length; i++) if (beats[i].tick <= written) k = i;
  if (k < 0) return spot(beats[0].x);
  const from = beats[k];
  const later = beats.slice(k + 1).find((b) => b.tick > from.tick);
  if (later) return spot(from.x + ((later.x - from.x) * (written - from.tick)) / (later.tick - from.tick));
  // After the bar's last beat: toward the next bar's first beat when it follows on this line, else the bar's edge.
  const end = master.start + length;
  let targetX = placed.x + placed.width;
  const next = passes[p + 1];
  if (next && next.bar === pass.bar + 1) {
    const first = line.beats.filter((b) => b.bar === next.bar).sort((a, b) => a.tick - b.tick)[0];
    if (first) targetX = first.x;
  }
  const share = end > from.tick ? Math.min(1, (written - from.tick) / (end - from.tick)) : 1;
  return spot(from.x + (targetX - from.x) * share);
}

/** The bar (and nearest beat's tick) under a point; with `clamp`, the nearest line and bar. */
export function hitAt(lines: LaidOutLine[], x: number, y: number, clamp: boolean): ScoreHit | null {
  if (lines.length === 0) return null;
  let line = lines.find((l) => y >= l.top && y < l.top + l.height);
  if (!line) {
    if (!clamp) return null;
    line = y < lines[0].top ? lines[0] : lines[lines.length - 1];
    if (y >= lines[0].top && y < lines[lines.length - 1].top + lines[lines.length - 1].height) {
      line = [...lines].reverse().find((l) => l.top <= y) ?? lines[0];
    }
  }
  if (line.bars.length === 0) return null;
  let bar = line.bars.find((b) => x >= b.x && x < b.x + b.width);
  if (!bar) {
    if (!clamp) return null;
    bar = x < line.bars[0].x ? line.bars[0] : line.bars[line.bars.length - 1];
  }
  if (bar.last > bar.index) return { bar: bar.index, last: bar.last, tick: null };
  const index = bar.index;
  let best: { tick: number; d: number } | null = null;
  for (const beat of line.beats) {
    if (beat.bar !== index) continue;
    const d = Math.abs(beat.x - x);
    if (!best || d < best.d - 1e-9 || (Math.abs(d - best.d) <= 1e-9 && beat.tick < best.tick)) best = { tick: beat.tick, d };
  }
  return { bar: index, last: bar.last, tick: best ? best.tick : null };
}

export interface ScoreLoopRect {
  line: number;
  x: number;
  top: number;
  width: number;
  height: number;
  begins: boolean;
  ends: boolean;
}

/** One rectangle per line over the placed bars that overlap bars first to last. */
export function loopRects(lines: LaidOutLine[], first: number, last: number): ScoreLoopRect[] {
  const [a, b] = first <= last ? [first, last] : [last, first];
  const rects: ScoreLoopRect[] = [];
  lines.forEach((line, i) => {
    const over = line.bars.filter((bar) => bar.last >= a && bar.index <= b);
    if (over.length === 0) return;
    const left = over[0];
    const right = over[over.length - 1];
    const span = verticalSpan(line);
    rects.push({
      line: i, x: left.x, width: right.x + right.width - left.x, ...span,
      begins: left.index <= a && a <= left.last, ends: right.index <= b && b <= right.last,
    });
  });
  return rects;
}

export interface FollowState {
  line: number | null;
  landing: number | null;
}

/** The scroll top that puts the line before `line` at the top (the first line at 0). */
export function followTop(lines: LaidOutLine[], line: number): number {
  return line <= 1 ? 0 : lines[line - 1].top;
}

/** One step of following: the cursor is on `line`; answers the new state and the line to scroll to, if any. */
export function follow(state: FollowState, line: number, playing: boolean): { state: FollowState; scrollTo: number | null } {
  if (state.landing !== null) {
    return { state: { line, landing: line === state.landing ? null : state.landing }, scrollTo: null };
  }
  const scroll = playing && state.line !== null && line !== state.line ? line : null;
  return { state: { line, landing: null }, scrollTo: scroll };
}
