// Lays out one track in lines that fit a width: bars measured and grouped,
// lines broken over the whole piece as far as asked and justified, staves and
// mark lanes stacked, and bar lines, repeats, time signatures, multi-bar
// rests, bar numbers and the brace drawn.
import { barPlan, furnitureAt, restGroups, restPlan } from "./bar_plans";
import type { DrawCommand } from "./draw_command";
import { shiftCommand } from "./draw_command";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { lanesFor, shiftSide, stackLanes } from "./lanes";
import { chainsOf } from "./bend_marks";
import { lineMarks } from "./line_marks";
import { NOTATION_METRICS, TAB_METRICS as M } from "./layout_metrics";
import type {
  BarPlan, DrawerFactory, LaidOutLine, LineContext, Mark, MarkBox, PlacedBar, StaffDrawer, StaffDrawing, StaffShape,
} from "./layout_types";
import { lineBreaker, linePlacer } from "./line_breaking";
import { lineOfBar } from "./score_geometry";
import type { BeatModel, NotationModel, TrackModel } from "./model";
import { staffDrawerFor } from "./staff_drawers";
import type { StaffView } from "./staff_views";
import type { MeasureText } from "./text_measurer";

const TAB_VIEW: StaffView[] = [{ kind: "tab", staff: 0 }];

function digitGlyphs(value: number, x: number, y: number, size: number, paint: DrawCommand["paint"]): DrawCommand[] {
  const out: DrawCommand[] = [];
  let at = x;
  for (const digit of String(value)) {
    if (!/\d/.test(digit)) continue;
    const name = `timeSig${digit}`;
    out.push({ kind: "music", name, x: at, y, size, paint });
    at += glyphAdvance(name, size);
  }
  return out;
}

function digitsWidth(value: number, size: number): number {
  let width = 0;
  for (const digit of String(value)) if (/\d/.test(digit)) width += glyphAdvance(`timeSig${digit}`, size);
  return width;
}

function thin(x: number, y1: number, y2: number, paint: DrawCommand["paint"] = "barLine"): DrawCommand {
  return { kind: "line", x1: x, y1, x2: x, y2, width: M.thinLine, paint };
}

function thick(x: number, height: number): DrawCommand {
  return { kind: "rect", x, y: 0, w: M.thickLine, h: height, paint: "barLine" };
}

function dots(x: number, shape: StaffShape): DrawCommand[] {
  return shape.dots.map((cy) => ({ kind: "ellipse", cx: x, cy, rx: M.repeatDot, ry: M.repeatDot, width: 0, paint: "barLine" }));
}

/** Bar lines, repeat signs and time signatures of one staff (step 13). */
function furnitureGlyphs(bars: PlacedBar[], shape: StaffShape): DrawCommand[] {
  const h = shape.height;
  const out: DrawCommand[] = [];
  if (!bars[0]?.plan.furniture.repeatStart) out.push(thin(0.5, 0, h));
  for (const bar of bars) {
    const { furniture } = bar.plan;
    const x = bar.x;
    if (furniture.repeatStart) out.push(thick(x, h), thin(x + 6.5, 0, h), ...dots(x + 11.6, shape));
    if (furniture.timeSignature) {
      const size = shape.timeSigSize;
      const header = bar.first ? bar.plan.startHeader : bar.plan.header;
      const { num, den } = furniture.timeSignature;
      const wider = Math.max(digitsWidth(num, size), digitsWidth(den, size));
      const left = x + furniture.repeat + header + M.timeSigPad;
      out.push(...digitGlyphs(num, left + (wider - digitsWidth(num, size)) / 2, h / 2 - size / 4, size, "text"));
      out.push(...digitGlyphs(den, left + (wider - digitsWidth(den, size)) / 2, h / 2 + size / 4, size, "text"));
    }
    const e = x + bar.width;
    switch (furniture.end) {
      case "single": out.push(thin(e - 0.5, 0, h)); break;
      case "double": out.push(thin(e - 0.5, 0, h), thin(e - 4.5, 0, h)); break;
      case "final": out.push(thick(e - 3, h), thin(e - 6.5, 0, h)); break;
      case "repeat": out.push(thick(e - 3, h), thin(e - 6.5, 0, h), ...dots(e - 11.6, shape)); break;
    }
  }
  return out;
}

function restEnds(bar: PlacedBar): [number, number] {
  const lead = bar.first ? bar.plan.startLead : bar.plan.lead;
  return [bar.x + lead + M.barStart, bar.x + bar.width - bar.plan.tail - M.barEnd];
}

/** The bar and end lines of a multi-bar rest (step 14). */
function multirestGlyphs(bars: PlacedBar[], shape: StaffShape): DrawCommand[] {
  const out: DrawCommand[] = [];
  const middle = shape.height / 2;
  const reach = 0.8 * M.stringGap;
  for (const bar of bars) {
    if (bar.plan.rest === undefined) continue;
    const [x1, x2] = restEnds(bar);
    out.push({ kind: "rect", x: x1, y: middle - M.multirestBar / 2, w: x2 - x1, h: M.multirestBar, paint: "text" });
    out.push(thin(x1, middle - reach, middle + reach, "text"), thin(x2, middle - reach, middle + reach, "text"));
  }
  return out;
}

/** The count of each multi-bar rest, as a mark above the staff. */
function multirestMarks(bars: PlacedBar[], size: number): Mark[] {
  const info = glyphInfo("timeSig0");
  const h = ((info.bBoxNE[1] - info.bBoxSW[1]) * size) / 4;
  const rise = (info.bBoxNE[1] * size) / 4;
  return bars.filter((b) => b.plan.rest !== undefined).map((bar) => {
    const [x1, x2] = restEnds(bar);
    const count = bar.plan.rest!;
    const w = digitsWidth(count, size);
    const x = (x1 + x2) / 2 - w / 2;
    return { kind: "multirest", x, w, h, draw: (top: number) => digitGlyphs(count, x, top + rise, size, "text") };
  });
}

/** Room a bar number takes above the first staff's drawing: its offset and half its height, with some to spare. */
const BAR_NUMBER_ROOM = 0.65 * M.barNumberSize + 0.65 * M.barNumberSize;

function barNumberGlyphs(model: NotationModel, bars: PlacedBar[], above: number): DrawCommand[] {
  const mode = model.style.barNumbers;
  if (mode === "none") return [];
  const shown = mode === "all" ? bars : bars.slice(0, 1);
  return shown.map((bar) => ({
    kind: "text", x: bar.x, y: -above - 0.65 * M.barNumberSize, text: String(bar.plan.index + 1), size: M.barNumberSize,
    bold: false, anchor: bar.first ? "start" : "middle", paint: "muted", part: "barNumber",
  }));
}

function beatPositions(bars: PlacedBar[]): { x: Map<BeatModel, number>; first: LaidOutLine["beats"] } {
  const x = new Map<BeatModel, number>();
  const first: LaidOutLine["beats"] = [];
  for (const bar of bars) {
    if (bar.plan.rest !== undefined) continue;
    bar.plan.columns.forEach((column, k) => {
      const at = bar.x + bar.columnX[k];
      column.graces.forEach((slot, g) => x.set(slot.beat, at + column.graceX[g]));
      for (const slot of column.beats) {
        x.set(slot.beat, at);
        if (slot.staff === 0) first.push({ bar: bar.plan.index, voice: slot.voice, tick: slot.beat.tick, x: at });
      }
    });
  }
  return { x, first };
}

interface LineInput {
  model: NotationModel;
  track: TrackModel;
  views: StaffView[];
  drawers: StaffDrawer[];
  measure: MeasureText;
}

function layOutLine(input: LineInput, bars: PlacedBar[]): LaidOutLine {
  const { model, track, views, drawers } = input;
  const last = bars[bars.length - 1];
  const width = last.x + last.width;
  const { x: beatX, first: beats } = beatPositions(bars);
  const drawings: StaffDrawing[] = views.map((view, viewIndex) => {
    const context: LineContext = { model, track, view, viewIndex, bars, beatX, width, measure: input.measure };
    return drawers[viewIndex].drawLine(context);
  });
  // A staff keeps its own marks of its lanes; line-wide marks go to the first view that has their lane.
  const lanes = views.map((view, i) => lanesFor(view, i));
  const holds = (v: number, kind: string) => [...lanes[v].above, ...lanes[v].below].some((lane) => lane.includes(kind));
  const marks: Mark[][] = drawings.map((d, v) => d.marks.filter((m) => holds(v, m.kind)));
  const lineWide = [
    ...multirestMarks(bars, drawers[0].shape.timeSigSize),
    ...lineMarks({
      model, bars, staff: 0, tab: views[0].kind === "tab", width, measure: input.measure,
      chains: views[0].kind === "tab" ? chainsOf(track, views[0].staff) : undefined,
    }),
  ];
  for (const mark of lineWide) {
    const v = views.findIndex((_, i) => holds(i, mark.kind));
    if (v >= 0) marks[v].push(mark);
  }
  // Lanes on both sides, then staves one under the other.
  const sides = drawings.map((d, v) => ({
    above: stackLanes("above", [...lanes[v].above].reverse(), marks[v], -d.above),
    below: stackLanes("below", lanes[v].below, marks[v], d.shape.height + d.below),
  }));
  const tops: number[] = [];
  let bottom = 0;
  const numbered = model.style.barNumbers !== "none";
  drawings.forEach((d, v) => {
    // The first staff leaves room above it for the bar numbers, which sit just above its drawing.
    const top = v === 0 ? d.above + Math.max(sides[v].above.extent + M.rowGap, numbered ? BAR_NUMBER_ROOM : 0)
      : bottom + NOTATION_METRICS.staveGap + sides[v].above.extent + d.above;
    tops.push(top);
    bottom = top + d.shape.height + d.below + sides[v].below.extent;
  });
  const staffTop = tops[0];
  const glyphs: DrawCommand[] = [];
  const rows: MarkBox[] = [];
  drawings.forEach((d, v) => {
    const dy = tops[v] - staffTop;
    const own = [
      ...d.glyphs,
      ...furnitureGlyphs(bars, d.shape),
      ...multirestGlyphs(bars, d.shape),
      ...(v === 0 ? barNumberGlyphs(model, bars, d.above) : []),
    ];
    for (const g of own) glyphs.push(shiftCommand(g, dy));
    for (const side of [sides[v].above, sides[v].below]) {
      const moved = shiftSide(side, dy, 100 * v);
      glyphs.push(...moved.glyphs);
      rows.push(...moved.boxes);
    }
  });
  // The brace, and bar lines through the gaps between staves.
  if (drawings.length >= 2) {
    const lastTop = tops[tops.length - 1] - staffTop;
    const height = lastTop + drawings[drawings.length - 1].shape.height;
    glyphs.push({ kind: "music", name: "brace", x: -NOTATION_METRICS.braceGap - glyphAdvance("brace", height), y: height, size: height, paint: "text" });
    if (model.style.barLinesThrough) {
      const xs = [0.5, ...bars.map((b) => b.x + b.width - 0.5)];
      for (let v = 0; v + 1 < drawings.length; v++) {
        const from = tops[v] - staffTop + drawings[v].shape.height;
        const to = tops[v + 1] - staffTop;
        for (const x of xs) glyphs.push(thin(x, from, to));
      }
    }
  }
  return {
    top: 0,
    height: bottom + M.lineGap,
    width,
    staffTop,
    staves: drawings.map((d, v) => ({ top: tops[v] - staffTop, height: d.shape.height })),
    bars: bars.map((b) => ({ index: b.plan.index, last: b.plan.index + (b.plan.rest ?? 1) - 1, x: b.x, width: b.width })),
    beats,
    glyphs,
    rows,
  };
}

/** A track's bar plans, measured as they are asked for: one per bar, or per group of joined whole-bar rests. */
interface PlanList {
  /** The plan at `index`, or undefined past the last; may throw on damaged input, and then throws again. */
  at(index: number): BarPlan | undefined;
}

function planList(model: NotationModel, track: TrackModel, views: StaffView[], drawers: StaffDrawer[]): PlanList {
  const bars = model.masterBars;
  const size = drawers[0].shape.timeSigSize;
  const input = { track, bars, views, drawers, furniture: (bar: number) => furnitureAt(bars, bar, size) };
  const groups = restGroups(track, bars, model.style.multirests);
  const plans: BarPlan[] = [];
  let failure: unknown = null;
  return {
    at(index) {
      if (failure) throw failure;
      try {
        while (plans.length <= index) {
          const next = groups.next();
          if (next.done) return undefined;
          const [first, last] = next.value;
          plans.push(first === last ? barPlan(input, first) : restPlan(input, first, last));
        }
      } catch (error) {
        failure = error;
        throw error;
      }
      return plans[index];
    },
  };
}

/** Every bar plan of a track. */
export function barPlansOf(model: NotationModel, track: TrackModel, views: StaffView[], drawers: StaffDrawer[]): BarPlan[] {
  const list = planList(model, track, views, drawers);
  const plans: BarPlan[] = [];
  for (let plan = list.at(0); plan; plan = list.at(plans.length)) plans.push(plan);
  return plans;
}

interface PlanEntry {
  model: NotationModel;
  views: string;
  measure: MeasureText;
  drawerFor: DrawerFactory;
  plans: PlanList;
}

/** Bar plans do not depend on the width: kept per track record for re-layouts at other widths and zooms. */
const planCache = new WeakMap<TrackModel, PlanEntry[]>();
const PLAN_ENTRIES = 4;

function cachedPlans(
  model: NotationModel, track: TrackModel, views: StaffView[], measure: MeasureText, drawerFor: DrawerFactory, build: () => PlanList,
): PlanList {
  const key = JSON.stringify(views);
  const entries = planCache.get(track) ?? [];
  const found = entries.find((e) => e.model === model && e.views === key && e.measure === measure && e.drawerFor === drawerFor);
  if (found) return found.plans;
  const plans = build();
  entries.unshift({ model, views: key, measure, drawerFor, plans });
  planCache.set(track, entries.slice(0, PLAN_ENTRIES));
  return plans;
}

type LineBars = readonly { index: number; last: number }[];

/**
 * One track's lines at a width, laid out on demand: bars are measured and
 * broken into lines only as far as asked, each line's staves and marks only
 * when asked for, always with every line before it so that tops are final.
 * Whatever is asked answers as laying out the whole track would.
 */
export interface TrackLayout {
  /** How many lines have their bars known so far; every line once `complete`. */
  readonly known: number;
  /** Whether every bar has been broken into lines. */
  readonly complete: boolean;
  /** The line count: exact once complete, else estimated from the bars per line so far. */
  readonly estimatedCount: number;
  /** The lines laid out so far, from the first. */
  readonly lines: readonly LaidOutLine[];
  /** The bars of line `index` ({index, last} of each placed bar), breaking bars up to it; none past the last line. */
  barsOf(index: number): LineBars;
  /** The index of the line holding bar `bar`, breaking bars up to it; -1 when no line does. */
  lineOfBar(bar: number): number;
  /** Lays out every line up to `index` (clamped to the last); answers the lines laid out so far. May throw. */
  upTo(index: number): readonly LaidOutLine[];
}

/** The track's bars at `width`, nothing measured or laid out yet; its methods may throw on damaged input. */
export function trackLayout(
  model: NotationModel,
  trackIndex: number,
  width: number,
  measure: MeasureText,
  views: StaffView[] = TAB_VIEW,
  drawerFor: DrawerFactory = staffDrawerFor,
): TrackLayout {
  const track = model.tracks[trackIndex];
  if (!track) throw new RangeError(`no track ${trackIndex}`);
  if (views.length === 0) throw new RangeError("no staff to show");
  const drawers = views.map((view) => drawerFor(model, track, view, measure));
  const plans = cachedPlans(model, track, views, measure, drawerFor, () => planList(model, track, views, drawers));
  const breaker = lineBreaker((i) => plans.at(i), width);
  const placeLine = linePlacer(width);
  const bars: LineBars[] = [];
  const barLines: { bars: LineBars }[] = [];
  const barsTo = (index: number) => {
    breaker.fix(index);
    for (let l = bars.length; l < breaker.lines.length; l++) {
      const [first, end] = breaker.lines[l];
      const own = Array.from({ length: end - first }, (_, k) => {
        const plan = plans.at(first + k)!;
        return { index: plan.index, last: plan.index + (plan.rest ?? 1) - 1 };
      });
      bars.push(own);
      barLines.push({ bars: own });
    }
  };
  const lines: LaidOutLine[] = [];
  let top = 0;
  const input = { model, track, views, drawers, measure };
  const total = model.masterBars.length;
  return {
    get known() {
      return breaker.lines.length;
    },
    get complete() {
      return breaker.complete;
    },
    get estimatedCount() {
      barsTo(0);
      const known = bars.length;
      const covered = known === 0 ? 0 : bars[known - 1][bars[known - 1].length - 1].last + 1;
      if (breaker.complete || covered === 0) return known;
      return known + Math.max(1, Math.round(((total - covered) * known) / covered));
    },
    lines,
    barsOf(index) {
      barsTo(index);
      return bars[index] ?? [];
    },
    lineOfBar(bar) {
      if (!(bar >= 0 && bar < total)) return -1;
      while (!breaker.complete && (bars.length === 0 || bars[bars.length - 1].at(-1)!.last < bar)) barsTo(bars.length);
      return lineOfBar(barLines, bar);
    },
    upTo(index) {
      if (index === Infinity) barsTo(Infinity);
      while (lines.length <= index) {
        const next = lines.length;
        // The line after it tells whether this one is the last.
        barsTo(next + 1);
        if (next >= breaker.lines.length) break;
        const [first, end] = breaker.lines[next];
        const placed = placeLine(Array.from({ length: end - first }, (_, k) => plans.at(first + k)!), breaker.complete && next === breaker.lines.length - 1);
        const line = layOutLine(input, placed);
        line.top = top;
        top += line.height;
        lines.push(line);
      }
      return lines;
    },
  };
}

/** The lines of one track at `width` (the arguments of `trackLayout`); may throw on damaged input. */
export function layOutTrack(...args: Parameters<typeof trackLayout>): LaidOutLine[] {
  return [...trackLayout(...args).upTo(Infinity)];
}
