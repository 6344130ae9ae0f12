// The tablature staff: fret texts on broken string lines, circles, held notes,
// rhythm bands below and above, tie and legato arcs, slides and brushes.
import { beamCount, beamGroups } from "./beam_groups";
import { bendMark, chainsOf, type ChainState, whammyMark } from "./bend_marks";
import type { DrawCommand, Paint } from "./draw_command";
import { staffShape } from "./frame_drawer";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { TAB_METRICS as M } from "./layout_metrics";
import type { Column, ColumnMeasure, DrawerFactory, LineContext, Mark, StaffDrawer, StaffDrawing } from "./layout_types";
import type { BeatModel, NoteModel, TrackModel } from "./model";
import type { MeasureText } from "./text_measurer";

export interface Position {
  bar: number;
  start: number;
}

export interface Tie {
  string: number;
  fret: number;
  moved: unknown | null;
  voice: number;
  from: Position;
  to: Position;
  bent: boolean;
  fromBeat: BeatModel;
  toBeat: BeatModel;
}

export interface HeldNote {
  string: number;
  fret: number;
  moved: unknown | null;
}

export interface FretBox {
  bar: number;
  beat: BeatModel;
  note: NoteModel;
  voice: number;
  x: number;
  y: number;
  half: number;
  grace: boolean;
}

export interface RhythmBand {
  voice: number;
  down: boolean;
  reaches: boolean;
  start: number;
  stemEnd: number;
  end: number;
  restY: number;
  crowdedRestY: number;
}

const before = (a: Position, b: Position) => a.bar < b.bar || (a.bar === b.bar && a.start < b.start);

/** Adds `item` to the list kept under `key`, in place. */
function listInto<K, V>(lists: Map<K, V[]>, key: K, item: V): void {
  const list = lists.get(key);
  if (list) list.push(item);
  else lists.set(key, [item]);
}

/** The ties of a track's first staff, walked in order with one slot per (voice, string). */
export function collectTies(track: TrackModel, staff = 0): Tie[] {
  const ties: Tie[] = [];
  const slots = new Map<string, { note: NoteModel; beat: BeatModel; at: Position; bent: boolean }>();
  for (const bar of track.staves[staff]?.bars ?? []) {
    for (const voice of bar.voices) {
      for (const beat of voice.beats) {
        for (const note of beat.notes) {
          const key = `${voice.index}:${note.string}`;
          const at = { bar: bar.index, start: beat.start };
          const earlier = slots.get(key);
          let bent = note.bend !== null;
          if (note.tieFrom && earlier && !beat.grace && !earlier.beat.grace) {
            const tieBent = bent || earlier.note.bend !== null || earlier.bent;
            ties.push({
              string: note.string, fret: note.fret, moved: note.moved, voice: voice.index, from: earlier.at, to: at,
              bent: tieBent, fromBeat: earlier.beat, toBeat: beat,
            });
            bent = tieBent;
          }
          slots.set(key, { note, beat, at, bent });
        }
      }
    }
  }
  return ties;
}

/** Notes sounding across the start of bar `bar` with no note there. */
export function heldAt(ties: Tie[], bar: number): HeldNote[] {
  const at = { bar, start: 0 };
  return ties.filter((t) => before(t.from, at) && before(at, t.to)).map((t) => ({ string: t.string, fret: t.fret, moved: t.moved }));
}

/** What a note shows: its text and suffix, or null when it shows nothing. */
export function fretText(note: NoteModel, firstColumn: boolean): { text: string; suffix: string } | null {
  const tied = note.tieFrom;
  if (tied && !firstColumn) {
    const bendShows = note.bend !== null && note.bend.kind !== "hold" && note.bend.kind !== "release";
    const shows = note.vibrato !== null || bendShows || note.slideIn !== null || note.slideOut !== null || note.legato !== null;
    if (!shows) return null;
  }
  let text = note.dead ? "X" : note.harmonic?.kind === "natural" ? `<${note.fret}>` : String(note.fret);
  if (tied || note.ghost) text = `(${text})`;
  let suffix = "";
  if (!tied) {
    // Only an artificial harmonic names the fret it sounds at; a tapped, pinch or semi harmonic's value is no fret.
    if (note.harmonic?.kind === "artificial" && note.harmonic.value > 0) {
      suffix = `<${formatFret(note.fret + note.harmonic.value)}>`;
    } else if (note.trill !== null) {
      suffix = `(${note.trill})`;
    }
  }
  return { text, suffix };
}

function formatFret(value: number): string {
  return String(Math.round(value * 10) / 10);
}

const ACCENT_GLYPHS = { normal: "articAccentAbove", heavy: "articMarcatoAbove", tenuto: "articTenutoAbove" } as const;

function accentWidth(note: NoteModel): number {
  let width = note.staccato ? glyphAdvance("articStaccatoAbove", M.articulationSize) : 0;
  if (note.accent) width = Math.max(width, glyphAdvance(ACCENT_GLYPHS[note.accent], M.articulationSize));
  return width;
}

function labelOf(note: NoteModel): string | null {
  if (note.slideOut === "shift" || note.slideOut === "legato") return "sl.";
  if (note.legato) return note.legato === "hammer" ? "H" : "P";
  return null;
}

function hasBendPoint(note: NoteModel): boolean {
  return note.bend !== null && note.bend.points.some((p) => p.value !== 0);
}

/** The column measure of one bar's columns on this staff. */
export function tabMeasurer(held: HeldNote[], measure: MeasureText, staffIndex: number): (columns: Column[]) => ColumnMeasure[] {
  return (columns) => {
    const accents: number[] = [];
    const labels: number[] = [];
    const measured = columns.map((column, k) => {
      let widest = 0;
      let right = 0;
      let brushed = false;
      let bent = false;
      let accent = 0;
      let label = 0;
      for (const slot of column.beats) {
        if (slot.staff !== staffIndex) continue;
        if (slot.beat.brush) brushed = true;
        for (const note of slot.beat.notes) {
          accent = Math.max(accent, accentWidth(note));
          const l = labelOf(note);
          if (l) label = Math.max(label, measure(l, { size: M.labelSize }));
          if (hasBendPoint(note)) bent = true;
          const shown = fretText(note, k === 0);
          if (!shown) continue;
          const w = measure(shown.text, { size: M.fretSize });
          widest = Math.max(widest, w + 2 * M.fretPad);
          if (shown.suffix) right = Math.max(right, w / 2 + M.harmonicGap + measure(shown.suffix, { size: M.harmonicSize }));
        }
      }
      if (k === 0) for (const h of held) widest = Math.max(widest, measure(`(${h.fret})`, { size: M.fretSize }) + 2 * M.fretPad);
      const half = widest / 2;
      right = Math.max(right, half);
      const graces = column.graces.map((slot) => {
        if (slot.staff !== staffIndex) return 0;
        let w = 0;
        for (const note of slot.beat.notes) {
          const shown = fretText(note, false);
          if (shown) w = Math.max(w, measure(shown.text, { size: M.graceFretSize }) + 2 * M.fretPad);
        }
        return w;
      });
      accents.push(accent);
      labels.push(label);
      return {
        left: half + (brushed ? M.brushRoom : 0),
        right,
        graces,
        least: bent ? right + (M.bendLength * M.musicSize) / 4 : 0,
      };
    });
    measured.forEach((m, k) => {
      const a = accents[k];
      const b = accents[k + 1] ?? 0;
      if (labels[k] > 0) m.least = Math.max(m.least, Math.max(a, b) + labels[k] + 2 * M.markGap);
      else if (a > 0 && b > 0) m.least = Math.max(m.least, (a + b) / 2 + M.markGap);
    });
    return measured;
  };
}

/** A filled crescent from (x1, y) to (x2, y) bulging `dir` (1 down, -1 up) about h. */
export function tieArc(x1: number, x2: number, y: number, h: number, dir: 1 | -1, paint: Paint = "text"): DrawCommand {
  const mx = (x1 + x2) / 2;
  const outer = y + dir * (2 * h + 1.3);
  const inner = y + dir * (2 * h - 1.3);
  const f = (v: number) => Math.round(v * 100) / 100;
  return {
    kind: "path", width: 0, paint, fill: true,
    d: `M${f(x1)} ${f(y)}Q${f(mx)} ${f(outer)} ${f(x2)} ${f(y)}Q${f(mx)} ${f(inner)} ${f(x1)} ${f(y)}Z`,
  };
}

/**
 * A downward arc between two fret numbers on string line y: from fret centre to fret centre a stem gap
 * below the numbers when `belowFrets`, else between the fret texts on the line; flatter when `crowded`.
 */
function downArc(a: number, c: number, y: number, ha: number, hc: number, belowFrets: boolean, crowded: boolean): { x1: number; x2: number; y: number; h: number } | null {
  const [x1, x2, at] = belowFrets ? [a, c, y + M.stemGap] : [a + ha + M.arcGap, c - hc - M.arcGap, y];
  if (x2 <= x1) return null;
  return { x1, x2, y: at, h: crowded ? 3 : Math.min(6, 3 + 0.06 * (x2 - x1)) };
}

/** Cut spans merged: sorted by start, overlaps joined. */
export function mergeCuts(cuts: [number, number][]): [number, number][] {
  const sorted = [...cuts].sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const [a, b] of sorted) {
    const last = merged[merged.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else merged.push([a, b]);
  }
  return merged;
}

function stringLine(y: number, width: number, cuts: [number, number][]): DrawCommand[] {
  const out: DrawCommand[] = [];
  let from = 0;
  for (const [a, b] of mergeCuts(cuts)) {
    if (a > from) out.push({ kind: "line", x1: from, y1: y, x2: Math.min(a, width), y2: y, width: M.thinLine, paint: "staff" });
    from = Math.max(from, b);
    if (from >= width) break;
  }
  if (from < width) out.push({ kind: "line", x1: from, y1: y, x2: width, y2: y, width: M.thinLine, paint: "staff" });
  return out;
}

const REST_GLYPHS: Record<number, string> = {
  1: "restWhole", 2: "restHalf", 4: "restQuarter", 8: "rest8th", 16: "rest16th", 32: "rest32nd", 64: "rest64th", 128: "rest128th",
};
const FLAG_NAMES = ["8th", "16th", "32nd", "64th", "128th"];

/** A glyph centred on (x, y). */
function centredGlyph(name: string, x: number, y: number, size: number): DrawCommand {
  const info = glyphInfo(name);
  const s = size / 4;
  return {
    kind: "music", name, size, paint: "text",
    x: x - ((info.bBoxNE[0] + info.bBoxSW[0]) / 2) * s,
    y: y + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * s,
  };
}

function dot(cx: number, cy: number): DrawCommand {
  return { kind: "ellipse", cx, cy, rx: 1.4, ry: 1.4, width: 0, paint: "text" };
}

function textMark(kind: string, text: string, centre: number, measure: MeasureText): Mark {
  const w = measure(text, { size: M.labelSize });
  const h = M.labelSize;
  const x = centre - w / 2;
  return {
    kind, x, w, h,
    draw: (top) => [{ kind: "text", x: centre, y: top + h / 2, text, size: M.labelSize, bold: false, anchor: "middle", paint: "text" }],
  };
}

interface LineBeat {
  bar: number;
  barIndex: number;
  voice: number;
  beat: BeatModel;
  x: number;
  column: number;
}

/** Everything one line of tablature draws. */
export function drawTabStaff(context: LineContext, ties: Tie[], chains: Map<NoteModel, ChainState> = new Map()): StaffDrawing {
  const { track, model, width, measure, viewIndex } = context;
  const shape = staffShape(track, context.view);
  const count = Math.max(1, track.strings.length || 6);
  const H = shape.height;
  const yOf = (s: number) => (count - 1 - Math.min(count - 1, Math.max(0, s))) * M.stringGap;
  const glyphs: DrawCommand[] = [];
  const marks: Mark[] = [];
  const cuts: [number, number][][] = Array.from({ length: count }, () => []);
  const boxes: FretBox[] = [];
  const lineBeats: LineBeat[] = [];
  const columnXs: number[] = [];
  const barEdges: number[] = [];
  const firstColumnX = new Map<number, number>();

  // Fret numbers (step 4), held notes, and the line's beats.
  context.bars.forEach((placed, b) => {
    barEdges.push(placed.x);
    if (placed.plan.rest !== undefined) return;
    const bar = placed.plan.index;
    const held = heldAt(ties, bar);
    placed.plan.columns.forEach((column, k) => {
      const cx = placed.x + placed.columnX[k];
      columnXs.push(cx);
      if (k === 0) firstColumnX.set(bar, cx);
      const slots = [...column.graces.map((s) => ({ s, grace: true })), ...column.beats.map((s) => ({ s, grace: false }))];
      for (const { s, grace } of slots) {
        if (s.staff !== viewIndex) continue;
        const x = context.beatX.get(s.beat) ?? cx;
        if (!grace) lineBeats.push({ bar: b, barIndex: bar, voice: s.voice, beat: s.beat, x, column: k });
        for (const note of s.beat.notes) {
          const y = yOf(note.string);
          const shown = fretText(note, k === 0 && !grace);
          let half = 0;
          if (shown) {
            const size = grace ? M.graceFretSize : M.fretSize;
            half = measure(shown.text, { size }) / 2;
            const paint: Paint = note.moved ? "moved" : "text";
            glyphs.push({ kind: "text", x, y, text: shown.text, size, bold: false, anchor: "middle", paint, part: "fret" });
            cuts[count - 1 - y / M.stringGap].push([x - half - M.fretClip, x + half + M.fretClip]);
            if (shown.suffix && !grace) {
              const start = x + half + M.harmonicGap;
              const end = start + measure(shown.suffix, { size: M.harmonicSize });
              glyphs.push({ kind: "text", x: start, y, text: shown.suffix, size: M.harmonicSize, bold: false, anchor: "start", paint });
              cuts[count - 1 - y / M.stringGap].push([start - 0.5, end + 0.5]);
            }
          }
          boxes.push({ bar, beat: s.beat, note, voice: s.voice, x, y, half, grace });
        }
      }
      if (k === 0) {
        for (const h of held) {
          const y = yOf(h.string);
          const text = `(${h.fret})`;
          const half = measure(text, { size: M.fretSize }) / 2;
          glyphs.push({ kind: "text", x: cx, y, text, size: M.fretSize, bold: false, anchor: "middle", paint: h.moved ? "moved" : "text" });
          cuts[count - 1 - y / M.stringGap].push([cx - half - M.fretClip, cx + half + M.fretClip]);
        }
      }
    });
  });
  const boxesOf = new Map<BeatModel, FretBox[]>();
  for (const box of boxes) listInto(boxesOf, box.beat, box);
  const shownBoxes = (beat: BeatModel) => (boxesOf.get(beat) ?? []).filter((f) => f.half > 0);

  // Circles around long notes (step 5).
  if (model.style.circles) {
    for (const lb of lineBeats) {
      const { beat } = lb;
      if (beat.rest || beat.duration > 2) continue;
      const visible = shownBoxes(beat).filter((f) => !f.note.tieFrom);
      if (visible.length === 0) continue;
      const ys = visible.map((f) => f.y);
      const top = Math.min(...ys);
      const bottom = Math.max(...ys);
      const cy = (top + bottom) / 2;
      const rx = Math.max(...visible.map((f) => f.half)) + 3;
      const ry = (bottom - top) / 2 + 0.55 * M.fretSize;
      glyphs.push({ kind: "ellipse", cx: lb.x, cy, rx, ry, width: 0.9, paint: "text" });
      for (let s = 0; s < count; s++) if (Math.abs(yOf(s) - cy) < ry) cuts[s].push([lb.x - rx - 0.5, lb.x + rx + 0.5]);
    }
  }

  // Brushes (step 12).
  for (const lb of lineBeats) {
    const brush = lb.beat.brush;
    const shown = shownBoxes(lb.beat);
    if (!brush || shown.length === 0) continue;
    const x = Math.min(...shown.map((f) => f.x)) - Math.max(...shown.map((f) => f.half)) - M.brushRoom / 2;
    const low = Math.max(...shown.map((f) => f.y)) + 0.45 * M.fretSize;
    const high = Math.min(...shown.map((f) => f.y)) - 0.45 * M.fretSize;
    const down = brush.direction === "down";
    const tip = down ? high : low;
    const tail = down ? low : high;
    const back = down ? 1 : -1;
    glyphs.push({ kind: "line", x1: x, y1: tail, x2: x, y2: tip + back * 4, width: 1.3 * M.thinLine, paint: "text" });
    const w = 0.6 * 4.5;
    glyphs.push({ kind: "path", width: 0, paint: "text", fill: true, d: `M${x} ${tip}L${x - w} ${tip + back * 4.5}L${x + w} ${tip + back * 4.5}Z` });
  }

  const arcs = drawArcs(context, ties, boxes, lineBeats, columnXs, yOf, count);
  glyphs.push(...arcs.glyphs);
  marks.push(...arcs.marks);
  const slides = drawSlides(boxes, width, measure);
  glyphs.push(...slides.glyphs);
  marks.push(...slides.marks);

  marks.push(...bendAndWhammy(context, boxes, lineBeats, chains));

  // String lines, broken around what they hold (step 4).
  const strings: DrawCommand[] = [];
  for (let s = 0; s < count; s++) strings.push(...stringLine(yOf(s), width, cuts[s]));
  glyphs.unshift(...strings);

  // Rhythm bands.
  const bands = rhythmBands(context, lineBeats, H);
  for (const band of bands) glyphs.push(...drawBand(context, band, lineBeats, boxesOf));
  let below = 0;
  let above = 0;
  for (const band of bands) {
    if (band.down) below = Math.max(below, band.end - H);
    else above = Math.max(above, -band.end);
  }
  return { glyphs, shape, above, below, marks };
}

/** Where each line beat's time ends: the next beat of its voice in the bar, or the bar's content end. */
function beatEnds(context: LineContext, beats: LineBeat[]): Map<BeatModel, number> {
  const ends = new Map<BeatModel, number>();
  const groups = new Map<string, LineBeat[]>();
  for (const lb of beats) listInto(groups, `${lb.bar}:${lb.voice}`, lb);
  for (const list of groups.values()) {
    const placed = context.bars[list[0].bar];
    const contentEnd = placed.x + placed.width - placed.plan.tail - M.barEnd;
    list.sort((a, b) => a.beat.start - b.beat.start);
    list.forEach((lb, i) => ends.set(lb.beat, list[i + 1]?.x ?? contentEnd));
  }
  return ends;
}

function bendAndWhammy(context: LineContext, boxes: FretBox[], beats: LineBeat[], chains: Map<NoteModel, ChainState>): Mark[] {
  const marks: Mark[] = [];
  const ends = beatEnds(context, beats);
  const P = M.musicSize / 4;
  const endOf = (box: FretBox) => {
    if (box.grace) {
      const next = boxes.filter((f) => !f.grace && f.note.string === box.note.string && f.bar === box.bar && f.x > box.x).sort((a, b) => a.x - b.x)[0];
      if (next) return next.x - next.half - 1;
    }
    return (ends.get(box.beat) ?? box.x + 2 * P) - P;
  };
  if (chains.size > 0) {
    const bend = bendMark(boxes, chains, endOf, context.measure);
    if (bend) marks.push(bend);
  }
  // Whammy runs over consecutive columns.
  const columns = new Map<number, LineBeat[]>();
  for (const lb of beats) listInto(columns, lb.x, lb);
  const xs = [...columns.keys()].sort((a, b) => a - b);
  let run: { x: number; beat: BeatModel }[] = [];
  const flush = () => {
    if (run.length > 0) {
      const items = run.map((item, i) => ({ ...item, next: run[i + 1]?.x ?? (ends.get(item.beat) ?? item.x + 2 * P) - 2 }));
      const mark = whammyMark(items, context.measure);
      if (mark) marks.push(mark);
    }
    run = [];
  };
  for (const x of xs) {
    const found = columns.get(x)!.find((lb) => lb.beat.whammy !== null && lb.beat.whammy.points.length > 0);
    if (found) run.push({ x, beat: found.beat });
    else flush();
  }
  flush();
  return marks;
}

function rhythmBands(context: LineContext, beats: LineBeat[], H: number): RhythmBand[] {
  const style = context.model.style;
  const bands: RhythmBand[] = [];
  const sides: Record<"below" | "above", RhythmBand[]> = { below: [], above: [] };
  for (let v = 0; v < 4; v++) {
    const own = beats.filter((b) => b.voice === v && !b.beat.grace);
    const shown = v === 0 ? own.length > 0 : own.some((b) => !b.beat.rest && b.beat.notes.length > 0);
    const placement = style.rhythm[v] ?? "none";
    if (!shown || placement === "none") continue;
    const down = placement === "below";
    const dir = down ? 1 : -1;
    const side = sides[placement];
    const previous = side[side.length - 1];
    const tuplets = own.some((b) => b.beat.tuplet !== null);
    let band: RhythmBand;
    if (!previous) {
      const reaches = style.stemsToFrets;
      const edge = down ? H : 0;
      const start = reaches ? edge : edge + dir * M.voiceGap;
      const stemEnd = start + dir * (reaches ? M.stemBelow : 18);
      const crowded = reaches ? start + dir * 0.55 * M.stemBelow : (start + stemEnd) / 2;
      band = { voice: v, down, reaches, start, stemEnd, end: stemEnd, restY: H / 2, crowdedRestY: crowded };
    } else {
      const start = previous.end + dir * M.voiceGap;
      const stemEnd = start + dir * 18;
      const crowded = (start + stemEnd) / 2;
      band = { voice: v, down, reaches: false, start, stemEnd, end: stemEnd, restY: crowded, crowdedRestY: crowded };
    }
    if (tuplets) band.end = band.stemEnd + dir * 12;
    side.push(band);
    bands.push(band);
  }
  return bands;
}

function drawBand(context: LineContext, band: RhythmBand, beats: LineBeat[], boxesOf: Map<BeatModel, FretBox[]>): DrawCommand[] {
  const out: DrawCommand[] = [];
  const dir = band.down ? 1 : -1;
  const { model } = context;
  const step = M.beamThickness + M.beamGap;
  const byBar = new Map<number, LineBeat[]>();
  for (const lb of beats) listInto(byBar, lb.bar, lb);
  for (const [b, all] of byBar) {
    const placed = context.bars[b];
    const own = all.filter((lb) => lb.voice === band.voice);
    if (own.length === 0) continue;
    const master = model.masterBars[placed.plan.index];
    const xOf = new Map(own.map((lb) => [lb.beat, lb.x]));
    const noteStarts = new Set(all.filter((lb) => lb.voice !== band.voice && !lb.beat.rest && lb.beat.notes.length > 0).map((lb) => lb.beat.start));
    const singleRest = own.length === 1 && own[0].beat.rest;
    const columns = placed.plan.columns;
    const middle = placed.x + (placed.columnX[0] + placed.columnX[columns.length - 1]) / 2;
    const stemEnd = band.stemEnd;
    for (const group of beamGroups(own.map((lb) => lb.beat), master, model.style.beamsOverRests)) {
      for (const beat of group.beats) {
        const x = xOf.get(beat)!;
        if (beat.rest || beat.notes.length === 0) {
          const rx = singleRest ? middle : x;
          const ry = noteStarts.has(beat.start) ? band.crowdedRestY : band.restY;
          const name = REST_GLYPHS[beat.duration] ?? "restQuarter";
          out.push(centredGlyph(name, rx, ry, M.musicSize));
          const half = glyphAdvance(name, M.musicSize) / 2;
          for (let i = 0; i < Math.min(beat.dots, 4); i++) out.push(dot(rx + half + 3 + 4 * i, ry - 3));
          continue;
        }
        const frets = (boxesOf.get(beat) ?? []).filter((f) => f.half > 0).map((f) => f.y).sort((a, c) => a - c);
        if (beat.duration >= 2) {
          let start = band.start;
          if (band.reaches && frets.length > 0) {
            start = beat.duration < 4 ? band.start + dir * M.halfStemGap
              : band.down ? frets[frets.length - 1] + M.stemGap : frets[0] - M.stemGap;
          }
          out.push({ kind: "line", x1: x, y1: start, x2: x, y2: stemEnd, width: M.thinLine, paint: "text" });
          if (band.reaches && beat.duration >= 4) {
            for (let i = 0; i + 1 < frets.length; i++) {
              const a = frets[i] + M.stemGap;
              const c = frets[i + 1] - M.stemGap;
              if (c - a >= 2) out.push({ kind: "line", x1: x, y1: a, x2: x, y2: c, width: M.thinLine, paint: "text" });
            }
          }
          if (beat.tremolo && beat.tremolo > 0) {
            const n = Math.min(4, Math.max(1, Math.round(beat.tremolo)));
            out.push(centredGlyph(`tremolo${n}`, x, (start + stemEnd) / 2, M.musicSize));
          }
        }
        const dotY = stemEnd - dir * (Math.max(1, beamCount(beat.duration)) * step + 1);
        for (let i = 0; i < Math.min(beat.dots, 4); i++) out.push(dot(x + 4 + 4 * i, dotY));
      }
      out.push(...beams(group.beats, xOf, band, model.style.beamsOverRests));
      // A tuplet beat alone in its group still shows its number; the bracket needs two beats.
      if (group.tuplet) {
        const x1 = xOf.get(group.beats[0])! - 2;
        const x2 = xOf.get(group.beats[group.beats.length - 1])! + 2;
        const y = stemEnd + dir * 6;
        const mid = (x1 + x2) / 2;
        out.push({ kind: "text", x: mid, y, text: group.tuplet, size: M.tupletSize, bold: false, anchor: "middle", paint: "text" });
        if (model.style.tupletBrackets && group.beats.length >= 2) {
          const gap = context.measure(group.tuplet, { size: M.tupletSize }) / 2 + 2;
          const hook = y - dir * 3;
          out.push(
            { kind: "path", width: M.thinLine, paint: "text", d: `M${x1} ${hook}L${x1} ${y}L${mid - gap} ${y}` },
            { kind: "path", width: M.thinLine, paint: "text", d: `M${mid + gap} ${y}L${x2} ${y}L${x2} ${hook}` },
          );
        }
      }
    }
  }
  return out;
}

function beams(beats: BeatModel[], xOf: Map<BeatModel, number>, band: RhythmBand, overRests: boolean): DrawCommand[] {
  const out: DrawCommand[] = [];
  const dir = band.down ? 1 : -1;
  const runs: BeatModel[][] = [];
  let run: BeatModel[] = [];
  for (const beat of beats) {
    const rest = beat.rest || beat.notes.length === 0;
    if (beat.duration >= 8 && (!rest || overRests)) run.push(beat);
    else {
      runs.push(run);
      run = [];
    }
  }
  runs.push(run);
  for (const raw of runs) {
    const isRest = (b: BeatModel) => b.rest || b.notes.length === 0;
    let a = 0;
    let z = raw.length;
    while (a < z && isRest(raw[a])) a++;
    while (z > a && isRest(raw[z - 1])) z--;
    const members = raw.slice(a, z);
    if (members.length === 0) continue;
    if (members.length === 1) {
      const beat = members[0];
      const n = beamCount(beat.duration);
      const name = `flag${FLAG_NAMES[n - 1]}${band.down ? "Down" : "Up"}`;
      const anchor = glyphInfo(name).anchors[band.down ? "stemDownSW" : "stemUpNW"] ?? [0, 0];
      const s = M.musicSize / 4;
      out.push({ kind: "music", name, size: M.musicSize, paint: "text", x: xOf.get(beat)! - M.thinLine / 2 - anchor[0] * s, y: band.stemEnd + anchor[1] * s });
      continue;
    }
    const counts = members.map((b) => beamCount(b.duration));
    const top = Math.max(...counts);
    for (let k = 1; k <= top; k++) {
      const y = band.stemEnd - dir * (k - 1) * (M.beamThickness + M.beamGap);
      const ry = band.down ? y - M.beamThickness : y;
      for (let i = 0; i < members.length; i++) {
        if (counts[i] < k) continue;
        const x = xOf.get(members[i])!;
        if (i + 1 < members.length && counts[i + 1] >= k) {
          const next = xOf.get(members[i + 1])!;
          out.push({ kind: "rect", x: x - 0.5, y: ry, w: next - x + 1, h: M.beamThickness, paint: "text" });
        } else if (i === 0 || counts[i - 1] < k) {
          const w = M.partialBeam;
          out.push({ kind: "rect", x: i === 0 ? x - 0.5 : x - w + 0.5, y: ry, w, h: M.beamThickness, paint: "text" });
        }
      }
    }
  }
  return out;
}

interface ArcPlan {
  x1: number;
  x2: number;
  y: number;
  h: number;
  dir: 1 | -1;
  string: number;
}

function drawArcs(
  context: LineContext, ties: Tie[], boxes: FretBox[], beats: LineBeat[], columnXs: number[],
  yOf: (s: number) => number, count: number,
): { glyphs: DrawCommand[]; marks: Mark[] } {
  const glyphs: DrawCommand[] = [];
  const marks: Mark[] = [];
  const { width, model } = context;
  const lower = (s: number) => s < Math.floor(count / 2);
  const boxByBeat = new Map<BeatModel, FretBox[]>();
  for (const f of boxes) listInto(boxByBeat, f.beat, f);
  const boxOf = (beat: BeatModel, string: number) => boxByBeat.get(beat)?.find((f) => f.note.string === string);
  const onLine = new Set(beats.map((b) => b.beat));
  const barOf = new Map(beats.map((b) => [b.beat, b.barIndex]));
  const firstX = columnXs[0] ?? 0;
  const xs = [...new Set(columnXs)].sort((a, b) => a - b);
  const between = (string: number, x1: number, x2: number) =>
    boxes.some((f) => f.note.string === string && f.half > 0 && f.x > x1 && f.x < x2);

  // Tie arcs (step 9).
  for (const tie of ties) {
    const fromOn = onLine.has(tie.fromBeat);
    const toOn = onLine.has(tie.toBeat);
    const fromX = fromOn ? context.beatX.get(tie.fromBeat)! : null;
    const toX = toOn ? context.beatX.get(tie.toBeat)! : null;
    if (!fromOn && !toOn) {
      const lineFirst = beats[0]?.barIndex;
      const lineLast = beats[beats.length - 1]?.barIndex;
      if (lineFirst === undefined || !(tie.from.bar < lineFirst && tie.to.bar > lineLast!)) continue;
    }
    const start = fromX ?? firstX;
    const end = toX ?? width;
    const stops = [start, ...xs.filter((x) => x > start && x < end), end];
    const y = yOf(tie.string);
    const down = lower(tie.string) || tie.bent;
    const fromBox = fromOn ? boxOf(tie.fromBeat, tie.string) : undefined;
    const toBox = toOn ? boxOf(tie.toBeat, tie.string) : undefined;
    for (let i = 0; i + 1 < stops.length; i++) {
      const a = stops[i];
      const c = stops[i + 1];
      const ha = i === 0 ? (fromBox?.half ?? 0) : 0;
      const hc = i + 2 === stops.length ? (toBox?.half ?? 0) : 0;
      const sameBar = fromOn && toOn && barOf.get(tie.fromBeat) === barOf.get(tie.toBeat);
      if (down) {
        const arc = downArc(a, c, y, ha, hc, sameBar && model.style.stemsToFrets, between(tie.string - 1, a, c));
        if (arc) glyphs.push(tieArc(arc.x1, arc.x2, arc.y, arc.h, 1));
      } else {
        const x1 = a + ha + M.arcGap;
        const x2 = c - hc - M.arcGap;
        const h = between(tie.string + 1, a, c) ? 2.5 : Math.min(8, Math.max(2.5, 0.15 * (x2 - x1)));
        if (x2 > x1) glyphs.push(tieArc(x1, x2, y, h, -1));
      }
    }
  }

  // Hammer-ons and pull-offs (step 10).
  const plans: ArcPlan[] = [];
  const keyed = new Map<string, FretBox[]>();
  for (const box of boxes) listInto(keyed, `${box.voice}:${box.note.string}`, box);
  const legatoArc = (from: FretBox | null, fromX: number, to: FretBox | null, toX: number, string: number) => {
    const y = yOf(string);
    if (lower(string)) {
      // Drawn as a tie arc is, below the fret numbers when both ends share a bar.
      const sameBar = from !== null && to !== null && from.bar === to.bar;
      const arc = downArc(fromX, toX, y, from?.half ?? 0, to?.half ?? 0, sameBar && model.style.stemsToFrets, between(string - 1, fromX, toX));
      if (arc) plans.push({ ...arc, dir: 1, string });
    } else if (toX > fromX) {
      const length = toX - fromX;
      plans.push({ x1: fromX, x2: toX, y: y - 0.4 * M.fretSize, h: Math.min(15, Math.max(2, 0.4 * length)), dir: -1, string });
    }
  };
  for (const list of keyed.values()) {
    list.sort((a, b) => a.x - b.x);
    const main = list.filter((f) => !f.grace);
    let i = 0;
    const first = main[0];
    if (first && (first.note.legatoFrom || first.note.slideFrom?.kind === "legato")) {
      const origin = list.find((f) => f.x < first.x);
      if (!origin) legatoArc(null, first.x - M.stringGap, first, first.x, first.note.string);
    }
    while (i < main.length) {
      const box = main[i];
      const chained = box.note.legato !== null && box.note.slideOut !== "legato";
      if (!chained) {
        i++;
        continue;
      }
      let j = i;
      while (j < main.length && main[j].note.legato !== null && main[j].note.slideOut !== "legato") {
        const next = main[j + 1];
        const mid = next ? (main[j].x + next.x) / 2 : (main[j].x + width) / 2;
        if (next) marks.push(textMark("legato", main[j].note.legato === "hammer" ? "H" : "P", mid, context.measure));
        j++;
      }
      const last = main[Math.min(j, main.length - 1)];
      if (last === box) legatoArc(box, box.x, null, width, box.note.string);
      else legatoArc(box, box.x, last, last.x, box.note.string);
      i = Math.max(j, i + 1);
    }
    for (const box of main) {
      if (box.note.slideOut !== "legato") continue;
      const next = main.find((f) => f.x > box.x);
      legatoArc(box, box.x, next ?? null, next ? next.x : width, box.note.string);
    }
    for (const grace of list.filter((f) => f.grace)) {
      const next = main.find((f) => f.x > grace.x && f.bar === grace.bar);
      if (next) legatoArc(grace, grace.x, next, next.x, grace.note.string);
    }
  }
  const byStart = new Map<number, ArcPlan[]>();
  for (const plan of plans) listInto(byStart, Math.round(plan.x1 * 100), plan);
  for (const list of byStart.values()) {
    const ups = list.filter((p) => p.dir === -1);
    const downs = list.filter((p) => p.dir === 1);
    const highest = ups.reduce<ArcPlan | null>((best, p) => (!best || p.string > best.string ? p : best), null);
    const lowest = downs.reduce<ArcPlan | null>((best, p) => (!best || p.string < best.string ? p : best), null);
    for (const p of [highest, lowest]) if (p) glyphs.push(tieArc(p.x1, p.x2, p.y, p.h, p.dir));
  }
  return { glyphs, marks };
}

function drawSlides(boxes: FretBox[], width: number, measure: MeasureText): { glyphs: DrawCommand[]; marks: Mark[] } {
  const glyphs: DrawCommand[] = [];
  const marks: Mark[] = [];
  const labelled = new Set<number>();
  const line = (x1: number, y1: number, x2: number, y2: number, w: number): DrawCommand =>
    ({ kind: "line", x1, y1, x2, y2, width: w, paint: "text" });
  const keyed = new Map<string, FretBox[]>();
  for (const box of boxes) listInto(keyed, `${box.voice}:${box.note.string}`, box);
  for (const list of keyed.values()) {
    list.sort((a, b) => a.x - b.x);
    list.forEach((box, i) => {
      const { note, x, y, half } = box;
      if (note.slideOut === "shift" || note.slideOut === "legato") {
        const next = list.slice(i + 1).find((f) => !f.grace || box.grace);
        const x1 = x + half + 2;
        const x2 = next ? next.x - next.half - 2 : width - 1;
        const rising = !next || next.note.fret >= note.fret;
        if (x2 > x1) glyphs.push(line(x1, rising ? y + 3 : y - 3, x2, rising ? y - 3 : y + 3, M.thinLine));
        if (next && !labelled.has(Math.round(x * 100))) {
          labelled.add(Math.round(x * 100));
          marks.push(textMark("slide", "sl.", (x + next.x) / 2, measure));
        }
      } else if (note.slideOut === "outUp" || note.slideOut === "outDown") {
        const x1 = x + half + 2;
        const rise = note.slideOut === "outUp" ? -M.slideRise : M.slideRise;
        glyphs.push(line(x1, y - rise / 2, x1 + M.slideWidth, y + rise / 2, M.slideLine));
      }
      if (note.slideIn) {
        const x2 = x - half - 2;
        const rise = note.slideIn === "fromBelow" ? -M.slideRise : M.slideRise;
        glyphs.push(line(x2 - M.slideWidth, y - rise / 2, x2, y + rise / 2, M.slideLine));
      }
      if (i === 0 && note.slideFrom && !box.grace) {
        const x2 = x - half - 2;
        const x1 = x - M.stringGap;
        const rising = note.fret >= note.slideFrom.fret;
        if (x2 > x1) glyphs.push(line(x1, rising ? y + 3 : y - 3, x2, rising ? y - 3 : y + 3, M.thinLine));
      }
    });
  }
  return { glyphs, marks };
}

/** Ties by each bar they touch, and the notes held at each bar's start, kept once per track. */
function tieIndex(ties: Tie[]): { touching: (bars: number[]) => Tie[]; held: (bar: number) => HeldNote[] } {
  const byBar = new Map<number, Tie[]>();
  for (const tie of ties) {
    for (let b = tie.from.bar; b <= tie.to.bar; b++) {
      const list = byBar.get(b);
      if (list) list.push(tie);
      else byBar.set(b, [tie]);
    }
  }
  const held = new Map<number, HeldNote[]>();
  return {
    touching: (bars) => {
      const found = new Set<Tie>();
      for (const b of bars) for (const tie of byBar.get(b) ?? []) found.add(tie);
      return [...found];
    },
    held: (bar) => {
      let list = held.get(bar);
      if (!list) held.set(bar, (list = heldAt(byBar.get(bar) ?? [], bar)));
      return list;
    },
  };
}

/** The tablature drawer of one track. */
export const tabDrawerFor: DrawerFactory = (_model, track, view, measure) => {
  const shape = staffShape(track, view);
  const ties = tieIndex(collectTies(track, view.staff));
  const chains = chainsOf(track, view.staff);
  const drawer: StaffDrawer = {
    shape,
    header: () => 0,
    measureColumns: (bar, columns, viewIndex) => tabMeasurer(ties.held(bar), measure, viewIndex)(columns),
    drawLine: (context) => {
      const bars = context.bars.flatMap((b) => Array.from({ length: b.plan.rest ?? 1 }, (_, i) => b.plan.index + i));
      return drawTabStaff(context, ties.touching(bars), chains);
    },
  };
  return drawer;
};
