// Staff drawers that draw only the staff lines: empty columns, no header.
// They stand in for the tablature and notation staves.
import type { DrawCommand } from "./draw_command";
import { NOTATION_METRICS, NOTATION_MUSIC_SIZE, TAB_METRICS as M } from "./layout_metrics";
import type { DrawerFactory, StaffDrawer, StaffShape } from "./layout_types";
import type { TrackModel } from "./model";
import type { StaffView } from "./staff_views";

/** The shape of a staff: its height, repeat dots and time-signature size. */
export function staffShape(track: TrackModel, view: StaffView): StaffShape {
  if (view.kind === "tab") {
    const strings = Math.max(1, track.strings.length || 6);
    const height = (strings - 1) * M.stringGap;
    return { height, dots: [height / 2 - M.stringGap, height / 2 + M.stringGap], timeSigSize: height * M.timeSigScale };
  }
  const lines = track.staves[view.staff]?.lines ?? 5;
  const space = NOTATION_METRICS.space;
  const height = (lines - 1) * space;
  return { height, dots: [height / 2 - space / 2, height / 2 + space / 2], timeSigSize: NOTATION_MUSIC_SIZE };
}

function lineYs(track: TrackModel, view: StaffView, shape: StaffShape): number[] {
  if (view.kind === "tab") {
    const strings = Math.max(1, track.strings.length || 6);
    return Array.from({ length: strings }, (_, i) => i * M.stringGap);
  }
  const lines = track.staves[view.staff]?.lines ?? 5;
  return Array.from({ length: lines }, (_, i) => (lines === 1 ? shape.height / 2 : i * NOTATION_METRICS.space));
}

export const frameDrawerFor: DrawerFactory = (_model, track, view) => {
  const shape = staffShape(track, view);
  const ys = lineYs(track, view, shape);
  const drawer: StaffDrawer = {
    shape,
    header: () => 0,
    measureColumns: (_bar, columns) => columns.map((c) => ({ left: 0, right: 0, graces: c.graces.map(() => 0), least: 0 })),
    drawLine(context) {
      const glyphs: DrawCommand[] = ys.map((y) => ({
        kind: "line", x1: 0, y1: y, x2: context.width, y2: y, width: M.thinLine, paint: "staff",
      }));
      return { glyphs, shape, above: 0, below: 0, marks: [] };
    },
  };
  return drawer;
};
