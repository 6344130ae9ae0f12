// Mark lanes beside a staff and their packing into rows.
import type { DrawCommand } from "./draw_command";
import { shiftCommand } from "./draw_command";
import { TAB_METRICS as M } from "./layout_metrics";
import type { Mark, MarkBox } from "./layout_types";
import type { StaffView } from "./staff_views";

/** A lane is a list of kinds sharing one lane. */
export type Lane = string[];

const ABOVE_TAB: Lane[] = [
  ...[
    "tempo", "tripletFeel", "freeTime", "section", "direction", "text", "timer", "chord", "barre", "ending", "fermata",
    "whammy", "harmonic", "ornament", "rasgueado", "trill", "octave", "slapPop", "deadSlap", "leftHandTap", "tap",
    "vibrato", "whammyVibrato", "fade", "letRing", "palmMute", "pickScrape", "stringNumber", "wah", "golpe",
    "repeatCount", "bend",
  ].map((kind) => [kind]),
  ["accent", "legato", "slide", "multirest"],
];

const NOT_OVER_NOTATION = new Set(["accent", "bend", "palmMute"]);

function withoutNotationKinds(lanes: Lane[]): Lane[] {
  return lanes.map((lane) => lane.filter((k) => !NOT_OVER_NOTATION.has(k))).filter((lane) => lane.length > 0);
}

/** Lanes of a view, farthest first above and nearest first below. */
export function lanesFor(view: StaffView, viewIndex: number): { above: Lane[]; below: Lane[] } {
  if (view.kind === "tab") return { above: ABOVE_TAB, below: [["pickStroke"]] };
  if (viewIndex === 0) {
    return { above: withoutNotationKinds(ABOVE_TAB), below: [["dynamic", "hairpin"], ["octaveBelow"], ["pickStroke"]] };
  }
  return { above: [["octave"]], below: [["dynamic", "hairpin"], ["octaveBelow"]] };
}

export interface StackedSide {
  extent: number;
  glyphs: DrawCommand[];
  boxes: MarkBox[];
}

/**
 * Packs the marks of one side of a staff, lane by lane from the staff out.
 * `lanes` run from the staff outward; `start` is the staff's own extent on
 * that side (above: -above, below: height + below).
 */
export function stackLanes(side: "above" | "below", lanes: Lane[], marks: Mark[], start: number): StackedSide {
  const glyphs: DrawCommand[] = [];
  const boxes: MarkBox[] = [];
  let edge = start;
  let row = 0;
  for (const lane of lanes) {
    const members = marks.filter((m) => lane.includes(m.kind)).sort((a, b) => a.x - b.x);
    if (members.length === 0) continue;
    const rows: { right: number; height: number; marks: Mark[] }[] = [];
    for (const mark of members) {
      let target = rows.find((r) => r.right + M.markGap <= mark.x);
      if (!target) rows.push((target = { right: -Infinity, height: 0, marks: [] }));
      target.marks.push(mark);
      target.right = mark.x + mark.w;
      target.height = Math.max(target.height, mark.h);
    }
    for (const r of rows) {
      const gap = row === 0 ? (side === "above" ? M.staffGap : M.rowGap) : M.betweenRows;
      const top = side === "above" ? edge - gap - r.height : edge + gap;
      edge = side === "above" ? top : top + r.height;
      for (const mark of r.marks) {
        const markTop = top + (r.height - mark.h) / 2;
        glyphs.push(...mark.draw(markTop));
        boxes.push({ kind: mark.kind, row, x: mark.x, y: markTop, w: mark.w, h: mark.h });
      }
      row += 1;
    }
  }
  return { extent: Math.abs(edge - start), glyphs, boxes };
}

/** Moves a stacked side's drawing down by `dy`. */
export function shiftSide(side: StackedSide, dy: number, rowBase: number): StackedSide {
  return {
    extent: side.extent,
    glyphs: side.glyphs.map((g) => shiftCommand(g, dy)),
    boxes: side.boxes.map((b) => ({ ...b, y: b.y + dy, row: b.row + rowBase })),
  };
}
