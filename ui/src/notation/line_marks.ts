// Line-wide marks above and below the staves: tempos, sections, repeat
// counts, feels, directions, endings, chord names, beat texts, fermatas,
// strikes, text techniques, accents, pick strokes and technique spans.
import { visibleTempos } from "./bar_plans";
import type { DrawCommand, Paint } from "./draw_command";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { TAB_METRICS as M } from "./layout_metrics";
import { bendShape, type ChainState } from "./bend_marks";
import type { Mark, PlacedBar } from "./layout_types";
import type { BeatModel, DirectionName, MasterBarModel, NotationModel, NoteModel, TempoChange, TripletFeelName } from "./model";
import type { MeasureText } from "./text_measurer";

export interface TextFace {
  size?: number;
  bold?: boolean;
  italic?: boolean;
  align?: "start" | "middle" | "end";
  paint?: Paint;
}

export function textMark(kind: string, x: number, text: string, measure: MeasureText, face: TextFace = {}): Mark {
  const size = face.size ?? M.labelSize;
  const font = { size, bold: face.bold, italic: face.italic };
  const w = measure(text, font);
  const h = size * 1.3;
  // A centred text at the line's first column never starts before the line.
  const left = Math.max(0, face.align === "middle" ? x - w / 2 : face.align === "end" ? x - w : x);
  return {
    kind, x: left, w, h,
    draw: (t) => [{ kind: "text", x: left, y: t + h / 2, text, size, bold: face.bold ?? false, italic: face.italic, anchor: "start", paint: face.paint ?? "text" }],
  };
}

/** The music-font symbols of the ornaments the model names by text. */
const ORNAMENT_GLYPHS: Record<string, string> = {
  turn: "ornamentTurn", "inv. turn": "ornamentTurnInverted", "upper mord.": "ornamentShortTrill", "lower mord.": "ornamentMordent",
};

export function glyphRow(kind: string, glyphs: string[], centreX: number, size: number, paint: Paint = "text"): Mark {
  const s = size / 4;
  const infos = glyphs.map((g) => glyphInfo(g));
  const w = glyphs.reduce((sum, g) => sum + glyphAdvance(g, size), 0);
  const top = Math.max(...infos.map((i) => i.bBoxNE[1])) * s;
  const bottom = Math.min(...infos.map((i) => i.bBoxSW[1])) * s;
  const x = centreX - w / 2;
  return {
    kind, x, w, h: top - bottom,
    draw: (t) => {
      let at = x;
      return glyphs.map((name) => {
        const cmd: DrawCommand = { kind: "music", name, x: at, y: t + top, size, paint };
        at += glyphAdvance(name, size);
        return cmd;
      });
    },
  };
}

export function glyphStack(kind: string, glyphs: string[], centreX: number, size: number): Mark {
  const s = size / 4;
  const heights = glyphs.map((g) => (glyphInfo(g).bBoxNE[1] - glyphInfo(g).bBoxSW[1]) * s);
  const h = heights.reduce((a, b) => a + b, 0) + Math.max(0, glyphs.length - 1);
  const w = Math.max(...glyphs.map((g) => glyphAdvance(g, size)));
  return {
    kind, x: centreX - w / 2, w, h,
    draw: (t) => {
      let bottom = t + h;
      return glyphs.map((name, i) => {
        const info = glyphInfo(name);
        const cmd: DrawCommand = { kind: "music", name, x: centreX - glyphAdvance(name, size) / 2, y: bottom + info.bBoxSW[1] * s, size, paint: "text" };
        bottom -= heights[i] + 1;
        return cmd;
      });
    },
  };
}

export function spanMark(kind: string, text: string, x1: number, x2: number, single: boolean, face: TextFace, measure: MeasureText): Mark {
  if (single) return textMark(kind, x1, text, measure, face);
  const size = M.labelSize;
  const tw = measure(text, { size, bold: face.bold, italic: face.italic });
  const w = Math.max(x2 - x1, tw + 10);
  const h = size * 1.3;
  return {
    kind, x: x1, w, h,
    draw: (t) => {
      const mid = t + h / 2;
      const out: DrawCommand[] = [{ kind: "text", x: x1, y: mid, text, size, bold: face.bold ?? false, italic: face.italic, anchor: "start", paint: "text" }];
      const from = x1 + tw + 3;
      const end = x1 + w;
      if (end > from) {
        out.push({ kind: "line", x1: from, y1: mid, x2: end, y2: mid, width: M.thinLine, paint: "text", dashed: true });
        out.push({ kind: "line", x1: end, y1: mid - 3, x2: end, y2: mid + 3, width: M.thinLine, paint: "text" });
      }
      return out;
    },
  };
}

/** A tempo's shown values: dotted for n/8 with n a multiple of 3 above 3. */
export function tempoShown(bpm: number, bar: MasterBarModel, dottedTempo: boolean): { dotted: boolean; value: number } {
  const { num, den } = bar.timeSignature;
  const dotted = dottedTempo && den === 8 && num > 3 && num % 3 === 0;
  return { dotted, value: Math.round(dotted ? (bpm * 2) / 3 : bpm) };
}

export function tempoMark(x: number, text: string, bpm: number, dotted: boolean, measure: MeasureText): Mark {
  const note = glyphInfo("metNoteQuarterUp");
  const s = 20 / 4;
  const noteH = (note.bBoxNE[1] - note.bBoxSW[1]) * s;
  const h = noteH + 4;
  const label = text ? measure(text, { size: 12, bold: true }) : 0;
  const value = `= ${bpm}`;
  let w = (text ? label + 4 : 0) + glyphAdvance("metNoteQuarterUp", 20) + (dotted ? 1 + glyphAdvance("metAugmentationDot", 20) : 0) + 4;
  w += measure(value, { size: 12, bold: true });
  return {
    kind: "tempo", x, w, h,
    draw: (t) => {
      const out: DrawCommand[] = [];
      let at = x;
      const mid = t + h / 2;
      if (text) {
        out.push({ kind: "text", x: at, y: mid, text, size: 12, bold: true, anchor: "start", paint: "accent" });
        at += label + 4;
      }
      const base = t + note.bBoxNE[1] * s + M.tempoNoteDrop;
      out.push({ kind: "music", name: "metNoteQuarterUp", x: at, y: base, size: 20, paint: "accent" });
      at += glyphAdvance("metNoteQuarterUp", 20);
      if (dotted) {
        out.push({ kind: "music", name: "metAugmentationDot", x: at + 1, y: base, size: 20, paint: "accent" });
        at += 1 + glyphAdvance("metAugmentationDot", 20);
      }
      out.push({ kind: "text", x: at + 4, y: mid, text: value, size: 12, bold: true, anchor: "start", paint: "accent" });
      return out;
    },
  };
}

function sectionMark(x: number, marker: string, text: string, measure: MeasureText): Mark {
  const size = M.sectionSize;
  const boxH = size * 1.3;
  const markerW = marker ? Math.max(boxH, measure(marker, { size, bold: true }) + 6) : 0;
  const textW = text ? measure(text, { size, bold: true }) : 0;
  const w = markerW + (marker && text ? 5 : 0) + textW;
  return {
    kind: "section", x, w, h: boxH,
    draw: (t) => {
      const out: DrawCommand[] = [];
      const mid = t + boxH / 2;
      if (marker) {
        out.push({ kind: "path", width: M.thinLine, paint: "accent", d: `M${x} ${t}L${x + markerW} ${t}L${x + markerW} ${t + boxH}L${x} ${t + boxH}Z` });
        out.push({ kind: "text", x: x + markerW / 2, y: mid, text: marker, size, bold: true, anchor: "middle", paint: "accent" });
      }
      if (text) out.push({ kind: "text", x: x + markerW + (marker ? 5 : 0), y: mid, text, size, bold: true, anchor: "start", paint: "text" });
      return out;
    },
  };
}

export function endingMark(x1: number, x2: number, text: string, leftHook: boolean, rightHook: boolean, measure: MeasureText): Mark {
  const h = M.labelSize * 1.3 + 2;
  const w = Math.max(x2 - x1, measure(text, { size: M.labelSize }) + 6);
  const end = x1 + w;
  return {
    kind: "ending", x: x1, w, h,
    draw: (t) => {
      const b = t + h;
      const d = `${leftHook ? `M${x1} ${b}L${x1} ${t}` : `M${x1} ${t}`}L${end} ${t}${rightHook ? `L${end} ${b}` : ""}`;
      return [
        { kind: "path", d, width: M.thinLine, paint: "text" },
        { kind: "text", x: x1 + 4, y: t + h / 2 + 1, text, size: M.labelSize, bold: false, anchor: "start", paint: "text" },
      ];
    },
  };
}

const FEELS: Record<TripletFeelName, string> = {
  triplet8th: "Triplet feel ♪", triplet16th: "Triplet feel \u{1D158}\u{1D165}\u{1D16F}",
  dotted8th: "Dotted feel ♪", dotted16th: "Dotted feel \u{1D158}\u{1D165}\u{1D16F}",
  scottish8th: "Scottish feel ♪", scottish16th: "Scottish feel \u{1D158}\u{1D165}\u{1D16F}",
};

const DIRECTION_TEXTS: Partial<Record<DirectionName, string>> = {
  fine: "fine", daCapo: "Da Capo", daCapoAlCoda: "D.C. al Coda", daCapoAlDoubleCoda: "D.C. al Double Coda", daCapoAlFine: "D.C. al Fine",
  dalSegno: "Dal Segno", dalSegnoAlCoda: "D.S. al Coda", dalSegnoAlDoubleCoda: "D.S. al Double Coda", dalSegnoAlFine: "D.S. al Fine",
  dalSegnoSegno: "Dal Segno Segno", dalSegnoSegnoAlCoda: "D.S.S. al Coda", dalSegnoSegnoAlDoubleCoda: "D.S.S. al Double Coda",
  dalSegnoSegnoAlFine: "D.S.S. al Fine", daCoda: "Da Coda", daDoubleCoda: "Da Double Coda",
};
const DIRECTION_GLYPHS: Partial<Record<DirectionName, string[]>> = {
  segno: ["segno"], segnoSegno: ["segno", "segno"], coda: ["coda"], doubleCoda: ["coda", "coda"],
};

/** A chord name with flats and sharps as their signs. */
export function chordName(name: string): string {
  return name.replace(/([A-G])b/g, "$1♭").replace(/b(?=\d)/g, "♭").replace(/#/g, "♯");
}

const ACCENT_GLYPHS = { normal: "articAccentAbove", heavy: "articMarcatoAbove", tenuto: "articTenutoAbove" } as const;
const HARMONIC_TEXTS = { artificial: "AH", pinch: "PH", tap: "TH", semi: "SH", feedback: "FH" } as const;

export interface LineMarkInput {
  model: NotationModel;
  bars: PlacedBar[];
  /** Index of the shown staff whose beats carry column marks. */
  staff: number;
  tab: boolean;
  width: number;
  measure: MeasureText;
  /** On tablature, the bend chains of the staff: their bend mark draws the vibrato of tied notes that continue them. */
  chains?: ReadonlyMap<NoteModel, ChainState>;
}

const tempoCache = new WeakMap<MasterBarModel[], TempoChange[][]>();

function shownTempos(bars: MasterBarModel[]): TempoChange[][] {
  let found = tempoCache.get(bars);
  if (!found) tempoCache.set(bars, (found = visibleTempos(bars)));
  return found;
}

const changeCache = new WeakMap<MasterBarModel[], { tempo: TempoChange; index: number }[]>();

/** Every tempo change of the piece with its bar, read once per piece rather than per line. */
function tempoChanges(bars: MasterBarModel[]): { tempo: TempoChange; index: number }[] {
  let found = changeCache.get(bars);
  if (!found) changeCache.set(bars, (found = bars.flatMap((bar, index) => bar.tempos.map((tempo) => ({ tempo, index })))));
  return found;
}

interface LineColumn {
  x: number;
  bar: number;
  beats: BeatModel[];
}

function lineColumns(input: LineMarkInput): LineColumn[] {
  const out: LineColumn[] = [];
  for (const placed of input.bars) {
    if (placed.plan.rest !== undefined) continue;
    placed.plan.columns.forEach((column, k) => {
      const beats = column.beats.filter((s) => s.staff === input.staff).map((s) => s.beat);
      out.push({ x: placed.x + placed.columnX[k], bar: placed.plan.index, beats });
    });
  }
  return out;
}

/** The marks of one line that belong to no single staff. */
export function lineMarks(input: LineMarkInput): Mark[] {
  const { model, bars, measure } = input;
  const masters = model.masterBars;
  const tempos = shownTempos(masters);
  const marks: Mark[] = [];
  bars.forEach((placed, b) => {
    const index = placed.plan.index;
    const last = index + (placed.plan.rest ?? 1) - 1;
    const bar = masters[index];
    if (!bar) return;
    const L = placed.x + (b === 0 ? 3 : 2);
    const R = placed.x + placed.width;
    const closing = masters[last];
    if (closing && closing.repeatCount > 2 && !(masters[last + 1]?.endings.length)) {
      marks.push(textMark("repeatCount", R - 2, `×${closing.repeatCount}`, measure, { align: "end" }));
    }
    if (bar.section && (bar.section.marker || bar.section.text)) marks.push(sectionMark(L, bar.section.marker, bar.section.text, measure));
    for (const tempo of tempos[index] ?? []) {
      const x = b === 0 && tempo.position === 0 ? placed.x + 3 : placed.x + tempo.position * placed.width;
      const shown = tempoShown(tempo.bpm, bar, model.style.dottedTempo);
      marks.push(tempoMark(x, tempo.text, shown.value, shown.dotted, measure));
    }
    const before = masters[index - 1];
    if (bar.tripletFeel && bar.tripletFeel !== (before?.tripletFeel ?? null)) marks.push(textMark("tripletFeel", L, FEELS[bar.tripletFeel], measure));
    if (bar.freeTime && !before?.freeTime) marks.push(textMark("freeTime", L, "Free time", measure));
    for (const direction of bar.directions) {
      const glyphs = DIRECTION_GLYPHS[direction];
      if (glyphs) marks.push(glyphRow("direction", glyphs, L + 8, M.musicSize));
      else marks.push(textMark("direction", R - 2, DIRECTION_TEXTS[direction] ?? direction, measure, { bold: true, align: "end" }));
    }
  });
  marks.push(...tempoSpans(input, marks.filter((m) => m.kind === "tempo")));
  marks.push(...endingMarks(input));
  marks.push(...columnMarks(input, lineColumns(input)));
  return marks;
}

/** Accelerando and rallentando spans of linear tempo changes that overlap the line. */
function tempoSpans(input: LineMarkInput, tempoMarks: Mark[]): Mark[] {
  const { model, bars, width, measure } = input;
  if (bars.length === 0) return [];
  const masters = model.masterBars;
  const shown = shownTempos(masters);
  const all = tempoChanges(masters);
  const first = bars[0].plan.index;
  const lastPlaced = bars[bars.length - 1];
  const last = lastPlaced.plan.index + (lastPlaced.plan.rest ?? 1) - 1;
  const xAt = (index: number, position: number): number | null => {
    const placed = bars.find((b) => b.plan.index <= index && index <= b.plan.index + (b.plan.rest ?? 1) - 1);
    if (!placed) return null;
    const count = placed.plan.rest ?? 1;
    return placed.x + ((index - placed.plan.index + position) / count) * placed.width;
  };
  const marks: Mark[] = [];
  all.forEach(({ tempo, index }, k) => {
    const next = all[k + 1];
    if (!tempo.linear || !tempo.visible || !next || next.tempo.bpm === tempo.bpm) return;
    if (index > last || next.index < first) return;
    let start: number;
    if (index < first) start = 0;
    else {
      const own = xAt(index, tempo.position) ?? 0;
      const markShown = (shown[index] ?? []).includes(tempo);
      const mark = markShown ? tempoMarks.find((m) => Math.abs(m.x - own) < 4 || (index === first && tempo.position === 0 && Math.abs(m.x - (bars[0].x + 3)) < 0.5)) : undefined;
      start = mark ? mark.x + mark.w + 4 : own;
    }
    const end = next.index > last ? width : (xAt(next.index, next.tempo.position) ?? width) - M.musicSize / 4;
    if (end <= start) return;
    marks.push(spanMark("tempo", next.tempo.bpm > tempo.bpm ? "accel" : "rall", start, end, false, { italic: true }, measure));
  });
  return marks;
}

function sameList(a: number[] | undefined, b: number[] | undefined): boolean {
  return !!a && !!b && a.length === b.length && a.every((v, i) => v === b[i]);
}

function endingMarks(input: LineMarkInput): Mark[] {
  const { model, bars, measure } = input;
  const masters = model.masterBars;
  const marks: Mark[] = [];
  let i = 0;
  while (i < bars.length) {
    const list = masters[bars[i].plan.index]?.endings ?? [];
    if (list.length === 0) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < bars.length && sameList(masters[bars[j + 1].plan.index]?.endings, list)) j++;
    const first = bars[i];
    const lastBar = bars[j];
    const lastIndex = lastBar.plan.index + (lastBar.plan.rest ?? 1) - 1;
    const continues = i === 0 && sameList(masters[first.plan.index - 1]?.endings, list);
    const rightHook = (masters[lastIndex]?.repeatCount ?? 0) > 0 || lastIndex === masters.length - 1;
    const text = list.map((n) => `${n}.`).join(", ");
    marks.push(endingMark(first.x + 2, lastBar.x + lastBar.width - 2, text, !continues, rightHook, measure));
    i = j + 1;
  }
  return marks;
}

interface Technique {
  kind: string;
  text: string;
  face: TextFace;
  on: (beat: BeatModel) => boolean;
  overRests: boolean;
}

function techniques(input: LineMarkInput, columns: LineColumn[]): Technique[] {
  const spans = input.model.style.spansOverRests;
  const noteHas = (test: (n: NoteModel) => boolean) => (beat: BeatModel) => beat.notes.some(test);
  const list: Technique[] = [
    { kind: "palmMute", text: "P.M.", face: { bold: true }, on: noteHas((n) => n.palmMute), overRests: spans.palmMute },
    { kind: "letRing", text: "let ring", face: { italic: true }, on: noteHas((n) => n.letRing && !n.staccato), overRests: spans.letRing },
    ...(Object.entries(HARMONIC_TEXTS) as [keyof typeof HARMONIC_TEXTS, string][]).map(([kind, text]) => ({
      kind: "harmonic", text, face: {}, on: noteHas((n) => n.harmonic?.kind === kind), overRests: true,
    })),
    { kind: "rasgueado", text: "rasg.", face: {}, on: (b) => b.others.some((o) => o.kind === "rasgueado"), overRests: spans.rasgueado },
    { kind: "pickScrape", text: "P.S.", face: {}, on: (b) => b.others.some((o) => o.kind === "pickScrape"), overRests: spans.pickScrape },
  ];
  const numbers: string[] = [];
  for (const c of columns) for (const b of c.beats) for (const o of b.others) if (o.kind === "stringNumber" && !numbers.includes(o.text)) numbers.push(o.text);
  for (const text of numbers) {
    list.push({ kind: "stringNumber", text, face: {}, on: (b) => b.others.some((o) => o.kind === "stringNumber" && o.text === text), overRests: true });
  }
  return list;
}

function struck(beat: BeatModel): boolean {
  return !beat.rest && beat.notes.some((n) => !n.tieFrom);
}

function columnMarks(input: LineMarkInput, columns: LineColumn[]): Mark[] {
  const { measure } = input;
  const marks: Mark[] = [];
  for (const column of columns) {
    const x = column.x;
    const seen = new Set<string>();
    const once = (key: string) => (seen.has(key) ? false : (seen.add(key), true));
    for (const beat of column.beats) {
      if (beat.chord && once(`chord|${beat.chord}`)) marks.push(textMark("chord", x, chordName(beat.chord), measure, { bold: true, align: "middle" }));
      if (beat.text && once(`text|${beat.text}`)) marks.push(textMark("text", x - 4, beat.text, measure));
      if (beat.fermata && once("fermata")) {
        const name = beat.fermata === "short" ? "fermataShortAbove" : beat.fermata === "long" ? "fermataLongAbove" : "fermataAbove";
        marks.push(glyphRow("fermata", [name], x, M.musicSize));
      }
      if (beat.strike) {
        const kind = beat.strike === "tap" ? "tap" : "slapPop";
        if (once(kind)) marks.push(textMark(kind, x, beat.strike === "tap" ? "T" : beat.strike === "slap" ? "S" : "P", measure, { align: "middle" }));
      }
      for (const other of beat.others) {
        if (other.kind === "rasgueado" || other.kind === "pickScrape" || other.kind === "stringNumber") continue;
        if (!once(`${other.kind}|${other.text}`)) continue;
        const symbol = other.kind === "ornament" ? ORNAMENT_GLYPHS[other.text] : undefined;
        marks.push(symbol ? glyphRow(other.kind, [symbol], x, M.musicSize) : textMark(other.kind, x, other.text, measure, { align: "middle" }));
      }
      if (input.tab) {
        const accented = beat.notes.find((n) => n.accent !== null);
        const staccato = beat.notes.some((n) => n.staccato);
        const glyphs = [...(staccato ? ["articStaccatoAbove"] : []), ...(accented ? [ACCENT_GLYPHS[accented.accent!]] : [])];
        if (glyphs.length > 0 && once("accent")) marks.push(glyphStack("accent", glyphs, x, M.articulationSize));
      }
      if (beat.pickStroke && once("pickStroke")) {
        marks.push(glyphRow("pickStroke", [beat.pickStroke === "down" ? "stringsDownBow" : "stringsUpBow"], x, M.articulationSize));
      }
    }
  }
  for (const technique of techniques(input, columns)) {
    let open: { x1: number; x2: number; count: number } | null = null;
    const close = () => {
      if (open) marks.push(spanMark(technique.kind, technique.text, open.x1, open.x2, open.count === 1, technique.face, measure));
      open = null;
    };
    for (const column of columns) {
      if (column.beats.some(technique.on)) {
        open ??= { x1: column.x - M.fretSize / 2, x2: column.x, count: 0 };
        open.x2 = column.x + M.spanEnd;
        open.count += 1;
      } else if (column.beats.some(struck) || (!technique.overRests && column.beats.length > 0 && column.beats.every((b) => b.rest || b.notes.length === 0))) {
        close();
      }
    }
    close();
  }
  marks.push(...vibratoMarks(input, columns));
  return marks;
}

function vibratoMarks(input: LineMarkInput, columns: LineColumn[]): Mark[] {
  const marks: Mark[] = [];
  const endOf = new Map<BeatModel, number>();
  // The next beat's x in the same voice, or the bar's content end.
  for (const placed of input.bars) {
    if (placed.plan.rest !== undefined) continue;
    const cols = placed.plan.columns;
    const contentEnd = placed.x + placed.width - placed.plan.tail - M.barEnd;
    const byVoice = new Map<number, { beat: BeatModel; x: number }[]>();
    cols.forEach((column, k) => {
      for (const slot of column.beats) {
        if (slot.staff !== input.staff) continue;
        const list = byVoice.get(slot.voice) ?? [];
        list.push({ beat: slot.beat, x: placed.x + placed.columnX[k] });
        byVoice.set(slot.voice, list);
      }
    });
    for (const list of byVoice.values()) list.forEach((item, i) => endOf.set(item.beat, list[i + 1]?.x ?? contentEnd));
  }
  const chains = input.tab ? input.chains : undefined;
  // A tie destination that continues a bend chain without a bend of its own has its vibrato drawn by the bend mark.
  const ownVibrato = (n: NoteModel) =>
    n.vibrato !== null && !(chains && n.tieFrom && chains.get(n) === "continue" && bendShape(n.bend?.points) === null);
  const kinds: { kind: string; match: (b: BeatModel) => boolean; wide: (b: BeatModel) => boolean }[] = [
    {
      kind: "vibrato",
      match: (b) => b.notes.some(ownVibrato),
      wide: (b) => b.notes.some((n) => ownVibrato(n) && n.vibrato === "wide"),
    },
    { kind: "whammyVibrato", match: (b) => b.vibrato !== null, wide: (b) => b.vibrato === "wide" },
    { kind: "trill", match: (b) => b.notes.some((n) => n.trill !== null), wide: () => false },
  ];
  for (const { kind, match, wide } of kinds) {
    let open: { x1: number; x2: number; wide: boolean } | null = null;
    const close = () => {
      if (open && open.x2 > open.x1) marks.push(kind === "trill" ? trillMark(open.x1, open.x2, input.measure) : vibratoMark(kind, open.x1, open.x2, open.wide));
      open = null;
    };
    for (const column of columns) {
      const matching = column.beats.filter(match);
      if (matching.length > 0) {
        open ??= { x1: column.x - M.fretSize / 2, x2: column.x, wide: false };
        open.x2 = Math.max(open.x2, ...matching.map((b) => endOf.get(b) ?? column.x));
        open.wide ||= matching.some(wide);
      } else if (column.beats.some(struck)) {
        close();
      }
    }
    close();
  }
  return marks;
}

function vibratoMark(kind: string, x1: number, x2: number, wide: boolean): Mark {
  const name = wide ? "guitarWideVibratoStroke" : "guitarVibratoStroke";
  const info = glyphInfo(name);
  const s = M.vibratoSize / 4;
  const advance = glyphAdvance(name, M.vibratoSize);
  const repeat = Math.max(1, Math.round((x2 - x1) / advance));
  const h = (info.bBoxNE[1] - info.bBoxSW[1]) * s;
  return {
    kind, x: x1, w: repeat * advance, h,
    draw: (t) => [{ kind: "music", name, x: x1, y: t + info.bBoxNE[1] * s, size: M.vibratoSize, paint: "text", repeat }],
  };
}

function trillMark(x1: number, x2: number, measure: MeasureText): Mark {
  const tw = measure("tr", { size: M.labelSize, bold: true, italic: true });
  const name = "guitarVibratoStroke";
  const info = glyphInfo(name);
  const s = M.vibratoSize / 4;
  const advance = glyphAdvance(name, M.vibratoSize);
  const from = x1 + tw + 2;
  const repeat = Math.max(1, Math.round((x2 - from) / advance));
  const wiggleH = (info.bBoxNE[1] - info.bBoxSW[1]) * s;
  const h = Math.max(M.labelSize * 1.3, wiggleH);
  return {
    kind: "trill", x: x1, w: Math.max(x2 - x1, tw + 2 + advance), h,
    draw: (t) => [
      { kind: "text", x: x1, y: t + h / 2, text: "tr", size: M.labelSize, bold: true, italic: true, anchor: "start", paint: "text" },
      { kind: "music", name, x: from, y: t + h / 2 + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * s, size: M.vibratoSize, paint: "text", repeat },
    ],
  };
}
