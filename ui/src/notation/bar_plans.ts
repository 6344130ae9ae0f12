// Measuring bars: furniture, multi-bar rests, columns with their graces and
// the natural and least width of every column.
import { glyphAdvance } from "./glyphs";
import { TAB_METRICS as M } from "./layout_metrics";
import type { BarPlan, Column, ColumnMeasure, ColumnSlot, Furniture, StaffDrawer } from "./layout_types";
import type { BarModel, MasterBarModel, TrackModel } from "./model";
import { barTicks } from "./model";
import type { StaffView } from "./staff_views";

/** Per bar, the tempos that are shown: visible and new in bpm or text. */
export function visibleTempos(bars: MasterBarModel[]): MasterBarModel["tempos"][] {
  const shown = tempoShownAfter();
  return bars.map((bar) => bar.tempos.filter(shown));
}

/** Whether each tempo, read in order, is shown: visible, and not the one shown last again. */
function tempoShownAfter(): (tempo: MasterBarModel["tempos"][number]) => boolean {
  let last: { bpm: number; text: string } | null = null;
  return (tempo) => {
    if (!tempo.visible || (last && last.bpm === tempo.bpm && last.text === tempo.text)) return false;
    last = tempo;
    return true;
  };
}

function digitsWidth(value: number, size: number): number {
  let width = 0;
  for (const digit of String(value)) width += /\d/.test(digit) ? glyphAdvance(`timeSig${digit}`, size) : 0;
  return width;
}

export const REPEAT_START_WIDTH = M.thickLine + M.repeatGap + M.thinLine + M.repeatGap + 2 * M.repeatDot + M.repeatGap;
const TAILS = {
  single: 0,
  double: M.repeatGap + M.thinLine,
  final: M.repeatGap + M.thickLine,
  repeat: M.thickLine + M.repeatGap + M.thinLine + M.repeatGap + 2 * M.repeatDot,
} as const;

/** The furniture of bar `i`; `timeSigSize` is the digits' font size on the shown staff. */
export function furnitureAt(bars: MasterBarModel[], i: number, timeSigSize: number): Furniture {
  const bar = bars[i];
  const before = bars[i - 1];
  const shown = i === 0 || bar.timeSignature.num !== before.timeSignature.num || bar.timeSignature.den !== before.timeSignature.den;
  const end: Furniture["end"] = bar.repeatCount > 0 ? "repeat"
    : i === bars.length - 1 ? "final"
    : bar.doubleBar || bars[i + 1].section !== null ? "double" : "single";
  const time = shown
    ? 2 * M.timeSigPad + Math.max(digitsWidth(bar.timeSignature.num, timeSigSize), digitsWidth(bar.timeSignature.den, timeSigSize))
    : 0;
  const repeat = bar.repeatStart ? REPEAT_START_WIDTH : 0;
  return {
    repeatStart: bar.repeatStart,
    timeSignature: shown ? { ...bar.timeSignature } : null,
    end,
    repeat,
    time,
    lead: repeat + time,
    tail: TAILS[end],
  };
}

/** Whether a bar holds only rests filling it, on this staff. */
function restsOnly(bar: BarModel | undefined, length: number): boolean {
  if (!bar) return true;
  let longest = 0;
  let any = false;
  for (const voice of bar.voices) {
    for (const beat of voice.beats) {
      if (beat.grace) continue;
      if (!(beat.rest || beat.notes.length === 0) || beat.start !== 0) return false;
      any = true;
      longest = Math.max(longest, beat.length);
    }
  }
  return !any || Math.abs(longest - length) < 0.5;
}

function wholeBarRest(track: TrackModel, bars: MasterBarModel[], i: number): boolean {
  const length = barTicks(bars[i].timeSignature);
  return track.staves.every((staff) => restsOnly(staff.bars[i], length));
}

function keepsStaffState(track: TrackModel, i: number): boolean {
  return track.staves.every((staff) => {
    const a = staff.bars[i - 1];
    const b = staff.bars[i];
    return !a || !b || (a.key === b.key && a.clef === b.clef && a.clefOctave === b.clefOctave);
  });
}

/** Bars in groups, from the first, as far as they are read: a run of joined whole-bar rests is one group, [first, last]. */
export function* restGroups(track: TrackModel, bars: MasterBarModel[], multirests: boolean): Generator<[number, number]> {
  // Tempos shown, as `visibleTempos` answers them, one bar ahead of the group being read.
  const shownAfter = tempoShownAfter();
  const tempoShown = (bar: MasterBarModel) => bar.tempos.filter(shownAfter).length > 0;
  let group: [number, number] | null = null;
  for (let i = 0; i < bars.length; i++) {
    const bar = bars[i];
    const before = bars[i - 1];
    const shown = tempoShown(bar);
    const joins = multirests && group !== null
      && wholeBarRest(track, bars, group[0]) && wholeBarRest(track, bars, i)
      && bar.timeSignature.num === before.timeSignature.num && bar.timeSignature.den === before.timeSignature.den
      && bar.section === null && !bar.repeatStart && bar.endings.length === 0 && bar.directions.length === 0
      && !shown
      && before.repeatCount === 0 && before.endings.length === 0 && !before.doubleBar
      && keepsStaffState(track, i);
    if (joins) group![1] = i;
    else {
      if (group) yield group;
      group = [i, i];
    }
  }
  if (group) yield group;
}

function base(ticks: number): number {
  return M.unit * (Math.max(ticks, 30) / 960) ** M.shortestPower;
}

interface Gathered {
  columns: Column[];
  shortest: number;
  end: number;
  voices: number;
}

function emptyColumn(start: number): Column {
  return { start, beats: [], graces: [], left: 0, right: 0, graceX: [], held: [] };
}

/** The beats of the shown staves in columns by written start; graces go to the column they lead into. */
function gather(track: TrackModel, views: StaffView[], index: number, length: number): Gathered {
  const main: ColumnSlot[] = [];
  const graces: ColumnSlot[] = [];
  const voices = new Set<string>();
  let shortest = Infinity;
  let end = 0;
  views.forEach((view, staff) => {
    const bar = track.staves[view.staff]?.bars[index];
    for (const voice of bar?.voices ?? []) {
      for (const beat of voice.beats) {
        const slot = { staff, voice: voice.index, beat };
        if (beat.grace) {
          graces.push(slot);
          continue;
        }
        main.push(slot);
        voices.add(`${staff}:${voice.index}`);
        if (beat.length > 0) shortest = Math.min(shortest, beat.length);
        end = Math.max(end, beat.start + beat.length);
      }
    }
  });
  const starts = [...new Set(main.map((s) => s.beat.start))].sort((a, b) => a - b);
  const columns = starts.map(emptyColumn);
  const byStart = new Map(columns.map((c) => [c.start, c]));
  for (const slot of main) byStart.get(slot.beat.start)!.beats.push(slot);
  if (columns.length === 0) columns.push(emptyColumn(0));
  for (const slot of graces) {
    const target = columns.find((c) => c.start >= slot.beat.start) ?? columns[columns.length - 1];
    target.graces.push(slot);
  }
  return { columns, shortest: shortest === Infinity ? length : shortest, end: Math.max(end, length), voices: voices.size };
}

/** Places grace clusters right to left before the column's content; answers the column's new left. */
function placeGraces(column: Column, measures: ColumnMeasure[]): void {
  const clusters: { members: number[]; width: number; strings: Set<string> }[] = [];
  column.graces.forEach((slot, g) => {
    const strings = slot.beat.notes.map((n) => `${slot.staff}:${n.string}`);
    let cluster = clusters[clusters.length - 1];
    if (!cluster || strings.some((s) => cluster.strings.has(s))) {
      cluster = { members: [], width: 0, strings: new Set() };
      clusters.push(cluster);
    }
    cluster.members.push(g);
    for (const s of strings) cluster.strings.add(s);
    cluster.width = Math.max(cluster.width, ...measures.map((m) => m.graces[g] ?? 0));
  });
  column.graceX = column.graces.map(() => 0);
  let reach = column.left;
  for (let k = clusters.length - 1; k >= 0; k--) {
    const offset = -(reach + clusters[k].width / 2);
    for (const g of clusters[k].members) column.graceX[g] = offset;
    reach += clusters[k].width;
  }
  column.left = reach;
}

interface PlanInput {
  track: TrackModel;
  bars: MasterBarModel[];
  views: StaffView[];
  drawers: StaffDrawer[];
  furniture(bar: number): Furniture;
}

function headers(input: PlanInput, bar: number): { header: number; startHeader: number } {
  let header = 0;
  let startHeader = 0;
  for (const drawer of input.drawers) {
    header = Math.max(header, drawer.header(bar, false));
    startHeader = Math.max(startHeader, drawer.header(bar, true));
  }
  return { header, startHeader };
}

/** The plan of one ordinary bar (steps: columns, graces, widths). */
export function barPlan(input: PlanInput, index: number): BarPlan {
  const length = barTicks(input.bars[index].timeSignature);
  const gathered = gather(input.track, input.views, index, length);
  const { columns } = gathered;
  const measures = input.drawers.map((drawer, v) => drawer.measureColumns(index, columns, v));
  columns.forEach((column, k) => {
    const each = measures.map((m) => m[k]);
    column.left = Math.max(0, ...each.map((m) => m.left));
    column.right = Math.max(0, ...each.map((m) => m.right));
    placeGraces(column, each);
  });
  const spaceFor = (d: number) => {
    const m = gathered.shortest;
    return gathered.voices <= 1 ? base(m) * (d / m) ** M.rhythmPower : (base(m) * d) / m;
  };
  const least = columns.map((column, k) => {
    const next = k + 1 < columns.length ? columns[k + 1].left : M.barEnd;
    return Math.max(column.right + next, ...measures.map((m) => m[k].least));
  });
  const natural = columns.map((column, k) => {
    const to = k + 1 < columns.length ? columns[k + 1].start : gathered.end;
    return Math.max(least[k], spaceFor(to - column.start));
  });
  const furniture = input.furniture(index);
  const { header, startHeader } = headers(input, index);
  return {
    index, columns, natural, least, furniture, header, startHeader,
    lead: furniture.lead + header,
    startLead: furniture.lead + startHeader,
    tail: furniture.tail,
  };
}

/** The plan of a multi-bar rest over bars first to last. */
export function restPlan(input: PlanInput, first: number, last: number): BarPlan {
  const opening = input.furniture(first);
  const closing = input.furniture(last);
  const furniture: Furniture = { ...opening, end: closing.end, tail: closing.tail };
  const { header, startHeader } = headers(input, first);
  return {
    index: first,
    columns: [emptyColumn(0)],
    natural: [M.multirestWidth],
    least: [0.6 * M.multirestWidth],
    rest: last - first + 1,
    furniture, header, startHeader,
    lead: furniture.lead + header,
    startLead: furniture.lead + startHeader,
    tail: furniture.tail,
  };
}

/** Space before the first column, when the plan begins a line or not. */
export function firstOffset(plan: BarPlan, lineStart: boolean): number {
  return (lineStart ? plan.startLead : plan.lead) + M.barStart + plan.columns[0].left;
}

export function naturalWidth(plan: BarPlan, lineStart: boolean): number {
  let sum = 0;
  for (const n of plan.natural) sum += n;
  return firstOffset(plan, lineStart) + sum + plan.tail;
}
