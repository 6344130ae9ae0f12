// The records of score layout and the seam through which staff drawers plug in.
import type { DrawCommand } from "./draw_command";
import type { BeatModel, NotationModel, TrackModel } from "./model";
import type { StaffView } from "./staff_views";
import type { MeasureText } from "./text_measurer";

export interface Furniture {
  repeatStart: boolean;
  /** The signature shown at this bar, or null. */
  timeSignature: { num: number; den: number } | null;
  end: "single" | "double" | "final" | "repeat";
  repeat: number;
  time: number;
  lead: number;
  tail: number;
}

export interface ColumnSlot {
  /** Index into the shown staves. */
  staff: number;
  voice: number;
  beat: BeatModel;
}

export interface Column {
  start: number;
  beats: ColumnSlot[];
  graces: ColumnSlot[];
  left: number;
  right: number;
  graceX: number[];
  held: unknown[];
}

export interface ColumnMeasure {
  left: number;
  right: number;
  graces: number[];
  least: number;
}

export interface BarPlan {
  index: number;
  columns: Column[];
  lead: number;
  startLead: number;
  tail: number;
  natural: number[];
  least: number[];
  /** Bars covered, for a multi-bar rest only. */
  rest?: number;
  /** The furniture the plan draws: its first bar's, with its last bar's end. */
  furniture: Furniture;
  /** Header widths inside a line and at a line start. */
  header: number;
  startHeader: number;
}

export interface PlacedBar {
  plan: BarPlan;
  x: number;
  width: number;
  columnX: number[];
  first: boolean;
}

export interface Mark {
  kind: string;
  x: number;
  w: number;
  h: number;
  draw(top: number): DrawCommand[];
}

export interface MarkBox {
  kind: string;
  row: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LaidOutLine {
  top: number;
  height: number;
  width: number;
  staffTop: number;
  staves: { top: number; height: number }[];
  bars: { index: number; last: number; x: number; width: number }[];
  beats: { bar: number; voice: number; tick: number; x: number }[];
  glyphs: DrawCommand[];
  rows: MarkBox[];
}

export interface StaffShape {
  height: number;
  /** y of the two repeat dots. */
  dots: [number, number];
  /** Font size of time-signature digits. */
  timeSigSize: number;
}

export interface StaffDrawing {
  glyphs: DrawCommand[];
  shape: StaffShape;
  above: number;
  below: number;
  marks: Mark[];
}

/** What a staff drawer gets to draw one line. */
export interface LineContext {
  model: NotationModel;
  track: TrackModel;
  view: StaffView;
  /** Index of this view among the shown ones. */
  viewIndex: number;
  bars: PlacedBar[];
  /** x of each beat of the shown staves, within the line. */
  beatX: Map<BeatModel, number>;
  width: number;
  measure: MeasureText;
}

/** One staff kind: measures a bar's columns and draws a line. */
export interface StaffDrawer {
  shape: StaffShape;
  header(bar: number, lineStart: boolean): number;
  measureColumns(bar: number, columns: Column[], viewIndex: number): ColumnMeasure[];
  drawLine(context: LineContext): StaffDrawing;
}

export type DrawerFactory = (model: NotationModel, track: TrackModel, view: StaffView, measure: MeasureText) => StaffDrawer;
