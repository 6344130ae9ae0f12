// Decorations of a notation line over its placed chords: ties, slurs, slides,
// articulations, percussion techniques, brushes, dynamics, hairpins and
// octave lines.
import type { DrawCommand } from "./draw_command";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { NOTATION_METRICS as N, NOTATION_MUSIC_SIZE, TAB_METRICS as M } from "./layout_metrics";
import type { LineContext, Mark } from "./layout_types";
import { glyphRow, textMark } from "./line_marks";
import type { BeatModel, NoteModel, TrackModel } from "./model";
import { bendKind, bendShape } from "./bend_marks";
import { type ChordLayout, type HeadPlacement, keyAlter, spell, staffKey, staffPosition } from "./notation_staff";

const SP = N.space;
const SIZE = NOTATION_MUSIC_SIZE;

export interface PlacedChord {
  beat: BeatModel;
  chord: ChordLayout;
  x: number;
  bar: number;
  /** Where the beat's time ends on the line: the next beat of its voice, or the bar's content end. */
  end: number;
  stemEnd: number | null;
}

export interface Reach {
  top: number;
  bottom: number;
}

const headY = (p: number) => p * 4;

/** A filled crescent between two ends bulging by h on the upper side when `up`. */
export function slurArc(x1: number, y1: number, x2: number, y2: number, up: boolean, h: number): DrawCommand {
  const mx = (x1 + x2) / 2;
  const my = (y1 + y2) / 2;
  const dir = up ? -1 : 1;
  const t = 0.12 * SP;
  const f = (v: number) => Math.round(v * 100) / 100;
  return {
    kind: "path", width: 0, paint: "text", fill: true,
    d: `M${f(x1)} ${f(y1)}Q${f(mx)} ${f(my + dir * (2 * h + t))} ${f(x2)} ${f(y2)}Q${f(mx)} ${f(my + dir * (2 * h - t))} ${f(x1)} ${f(y1)}Z`,
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function headEdges(chord: ChordLayout, head: HeadPlacement, x: number): [number, number] {
  const w = glyphAdvance(head.glyph ?? "noteheadBlack", SIZE) * chord.scale;
  return [x + head.dx - w / 2, x + head.dx + w / 2];
}

const DYNAMIC_GLYPHS: Record<string, string[]> = {
  ppp: ["dynamicPPP"], pp: ["dynamicPP"], p: ["dynamicPiano"], mp: ["dynamicMP"], mf: ["dynamicMF"], f: ["dynamicForte"],
  ff: ["dynamicFF"], fff: ["dynamicFFF"], pppp: ["dynamicPPPP"], ppppp: ["dynamicPPPPP"], pppppp: ["dynamicPPPPPP"],
  ffff: ["dynamicFFFF"], fffff: ["dynamicFFFFF"], ffffff: ["dynamicFFFFFF"], sf: ["dynamicSforzando1"], sfp: ["dynamicSforzandoPiano"],
  sfpp: ["dynamicSforzandoPianissimo"], fp: ["dynamicFortePiano"], rf: ["dynamicRinforzando1"], rfz: ["dynamicRinforzando2"],
  sfz: ["dynamicSforzato"], sffz: ["dynamicSforzatoFF"], fz: ["dynamicForzando"], n: ["dynamicNiente"], sfzp: ["dynamicSforzatoPiano"],
  pf: ["dynamicPiano", "dynamicForte"],
};

const shownDynamics = new WeakMap<TrackModel, Map<BeatModel, string>>();

/** The note beats of the first staff whose dynamic is shown: each change, the first only when not "f". */
export function dynamicsShown(track: TrackModel): Map<BeatModel, string> {
  let found = shownDynamics.get(track);
  if (found) return found;
  found = new Map();
  const beats = (track.staves[0]?.bars ?? []).flatMap((bar) => bar.voices.flatMap((v) => v.beats))
    .filter((b) => !b.rest && !b.grace && b.notes.length > 0)
    .sort((a, b) => a.tick - b.tick);
  let previous: string | null = null;
  for (const beat of beats) {
    if (previous === null ? beat.dynamic !== "f" : beat.dynamic !== previous) found.set(beat, beat.dynamic);
    previous = beat.dynamic;
  }
  shownDynamics.set(track, found);
  return found;
}

const ARTICULATIONS = { normal: "articAccent", heavy: "articMarcato", tenuto: "articTenuto" } as const;

/** Ties, slurs, slides, articulations and staff marks of one notation line. */
export function drawDecorations(context: LineContext, voices: PlacedChord[][], lines: number, reach: Reach, percussion: boolean): { glyphs: DrawCommand[]; marks: Mark[] } {
  const glyphs: DrawCommand[] = [];
  const marks: Mark[] = [];
  const { width, track, model, measure } = context;
  const stringed = track.strings.length > 0;
  const several = voices.filter((v) => v.length > 0).length >= 2;
  const extend = (y: number) => {
    reach.top = Math.min(reach.top, y);
    reach.bottom = Math.max(reach.bottom, y);
  };
  const sameNote = (a: NoteModel, b: NoteModel) => (stringed ? a.string === b.string : a.pitch === b.pitch);

  for (const placed of voices) {
    placed.forEach((item, i) => {
      const { chord, x } = item;
      const heads = chord.heads.filter((h) => !h.harmonic && h.glyph);
      // Ties (step 1).
      const tied = heads.filter((h) => h.note.tieTo).sort((a, b) => a.position - b.position);
      tied.forEach((head, k) => {
        const up = several ? chord.up : tied.length === 1 ? !chord.up : k < Math.floor(tied.length / 2);
        const y = headY(head.position) + (up ? -0.55 : 0.55) * SP;
        const x1 = headEdges(chord, head, x)[1] + 0.15 * SP;
        let x2 = width;
        let y2 = y;
        for (let j = i + 1; j < placed.length; j++) {
          const target = placed[j].chord.heads.find((h) => !h.harmonic && h.note.tieFrom && sameNote(h.note, head.note));
          if (target) {
            x2 = headEdges(placed[j].chord, target, placed[j].x)[0] - 0.15 * SP;
            y2 = headY(target.position) + (up ? -0.55 : 0.55) * SP;
            break;
          }
        }
        if (x2 > x1) {
          glyphs.push(slurArc(x1, y, x2, y2, up, clamp(0.12 * (x2 - x1), 0.35 * SP, 1.2 * SP)));
          extend(y + (up ? -1.2 * SP : 1.2 * SP));
        }
      });
      if (i === 0) {
        const incoming = heads.filter((h) => h.note.tieFrom).sort((a, b) => a.position - b.position);
        incoming.forEach((head, k) => {
          const up = several ? chord.up : incoming.length === 1 ? !chord.up : k < Math.floor(incoming.length / 2);
          const y = headY(head.position) + (up ? -0.55 : 0.55) * SP;
          const x2 = headEdges(chord, head, x)[0] - 0.15 * SP;
          const x1 = Math.max(0, x2 - 2.5 * SP);
          if (x2 > x1) glyphs.push(slurArc(x1, y, x2, y, up, clamp(0.12 * (x2 - x1), 0.35 * SP, 1.2 * SP)));
        });
      }
      // Slides (step 3).
      let labelled = false;
      for (const head of heads) {
        const [left, right] = headEdges(chord, head, x);
        const y = headY(head.position);
        const out = head.note.slideOut;
        if (out === "shift" || out === "legato") {
          const next = placed[i + 1];
          const target = next?.chord.heads.find((h) => !h.harmonic && sameNote(h.note, head.note)) ?? next?.chord.heads[0];
          const x2 = next && target ? headEdges(next.chord, target, next.x)[0] - 0.3 * SP : width;
          const y2 = next && target ? headY(target.position) : y;
          if (x2 > right + 0.3 * SP) glyphs.push({ kind: "line", x1: right + 0.3 * SP, y1: y, x2, y2, width: M.slideLine, paint: "text" });
          if (next && !labelled) marks.push(textMark("slide", (x + next.x) / 2, "sl.", measure, { italic: true, align: "middle" }));
          labelled = true;
        } else if (out === "outUp" || out === "outDown") {
          const rise = out === "outUp" ? -SP : SP;
          glyphs.push({ kind: "line", x1: right + 0.3 * SP, y1: y, x2: right + 1.8 * SP, y2: y + rise, width: M.slideLine, paint: "text" });
        }
        if (head.note.slideIn) {
          const edge = Math.min(left, ...chord.accidentals.filter((a) => a.head === head).map((a) => x + a.x));
          const from = head.note.slideIn === "fromBelow" ? y + SP : y - SP;
          glyphs.push({ kind: "line", x1: edge - 1.8 * SP, y1: from, x2: edge - 0.3 * SP, y2: y, width: M.slideLine, paint: "text" });
        }
      }
      // Articulations (step 5) and percussion techniques (step 6).
      const staccato = heads.some((h) => h.note.staccato);
      const accent = heads.find((h) => h.note.accent !== null)?.note.accent ?? null;
      if ((staccato || accent) && heads.length > 0) {
        const above = several ? chord.up : !chord.up;
        const positions = heads.map((h) => h.position);
        const stemmed = several && chord.beat.duration >= 2;
        const stemTip = item.stemEnd ?? null;
        let edge = above ? headY(Math.min(...positions)) - 0.5 * SP : headY(Math.max(...positions)) + 0.5 * SP;
        if (stemmed && stemTip !== null) edge = above ? Math.min(edge, stemTip - 0.3 * SP) : Math.max(edge, stemTip + 0.3 * SP);
        const cx = x + (heads[0].dx ?? 0);
        const names = [...(staccato ? ["articStaccato"] : []), ...(accent ? [ARTICULATIONS[accent]] : [])];
        for (const base of names) {
          const name = `${base}${above ? "Above" : "Below"}`;
          const info = glyphInfo(name);
          const h = (info.bBoxNE[1] - info.bBoxSW[1]) * (SIZE / 4);
          let centre = above ? edge - 0.35 * SP - h / 2 : edge + 0.35 * SP + h / 2;
          const position = centre / 4;
          if (Math.abs(position - Math.round(position)) < 0.5 && Math.round(position) % 2 === 0 && position >= 0 && position <= 2 * (lines - 1)) {
            centre += above ? -4 : 4;
          }
          glyphs.push({
            kind: "music", name, size: SIZE, paint: "text",
            x: cx - ((info.bBoxNE[0] + info.bBoxSW[0]) / 2) * (SIZE / 4), y: centre + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * (SIZE / 4),
          });
          edge = above ? centre - h / 2 : centre + h / 2;
          extend(edge);
        }
      }
      if (percussion) {
        for (const head of heads) {
          const technique = head.note.drum?.technique;
          if (!technique) continue;
          const info = glyphInfo(technique.symbol);
          const h = (info.bBoxNE[1] - info.bBoxSW[1]) * (SIZE / 4);
          const y = headY(head.position);
          const goesAbove = technique.placement === "above" || (technique.placement === "outside" && !chord.up);
          const centre = technique.placement === "inside" ? y : goesAbove ? y - 0.8 * SP - h / 2 : y + 0.8 * SP + h / 2;
          glyphs.push({
            kind: "music", name: technique.symbol, size: SIZE, paint: "text",
            x: x + head.dx - ((info.bBoxNE[0] + info.bBoxSW[0]) / 2) * (SIZE / 4), y: centre + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * (SIZE / 4),
          });
          extend(centre - h / 2);
          extend(centre + h / 2);
        }
      }
      // Bends on the staff (step 4).
      if (model.style.bendsOnStaff && !percussion) glyphs.push(...staffBends(context, item, placed[i + 1], heads, reach));
      // Brushes (step 7).
      if (chord.beat.brush && heads.length > 0) {
        const positions = heads.map((h) => h.position);
        const top = headY(Math.min(...positions)) - 0.6 * SP;
        const bottom = headY(Math.max(...positions)) + 0.6 * SP;
        const bx = x + chord.left - 0.7 * SP;
        glyphs.push({ kind: "line", x1: bx, y1: top, x2: bx, y2: bottom, width: 1.3 * M.thinLine, paint: "text" });
        const down = chord.beat.brush.direction === "down";
        const tip = down ? top - 2 : bottom + 2;
        const back = down ? 4.5 : -4.5;
        glyphs.push({ kind: "path", width: 0, paint: "text", fill: true, d: `M${bx} ${tip}L${bx - 2.7} ${tip + back}L${bx + 2.7} ${tip + back}Z` });
      }
    });
    glyphs.push(...slurs(placed, several, width, measure, marks, extend));
  }
  if (context.viewIndex === 0) marks.push(...staffMarks(context, voices));
  void model;
  return { glyphs, marks };
}

const SMALL = 0.65 * SIZE;
const SMALL_W = glyphAdvance("noteheadBlack", SMALL);
const PAREN = 0.55 * SMALL;
const PREBEND_SHIFT = 1.6 * SP;
const ACCIDENTAL_NAMES: Record<number, string> = { [-2]: "accidentalDoubleFlat", [-1]: "accidentalFlat", 0: "accidentalNatural", 1: "accidentalSharp", 2: "accidentalDoubleSharp" };

/** A note's bend kind for the small heads on the staff, or null when it draws none. */
function staffBendOf(note: NoteModel) {
  const shape = bendShape(note.bend?.points);
  const kind = shape ? bendKind(shape, note.tieFrom) : null;
  return shape && kind && kind !== "hold" ? { shape, kind } : null;
}

const bentFrom = (note: NoteModel, o: number) => note.pitch + Math.round(o / 50);

/** The accidental a small head needs against the staff key, or null. */
function smallAccidental(pitch: number, key: number): string | null {
  const spelled = spell(pitch, key, null);
  return spelled.alter !== keyAlter(key, spelled.step) ? ACCIDENTAL_NAMES[spelled.alter] : null;
}

/** How far left of its chord's x a prebend's parenthesised small head reaches (0 for other notes). */
export function prebendReach(note: NoteModel, key: number): number {
  const bend = staffBendOf(note);
  if (!bend || !bend.kind.startsWith("prebend")) return 0;
  const accidental = smallAccidental(bentFrom(note, bend.shape.o), key);
  const parens = glyphAdvance("noteheadParenthesisLeft", PAREN);
  const sign = accidental ? 0.15 * SP + glyphAdvance(accidental, SMALL) : 0;
  return PREBEND_SHIFT + SMALL_W / 2 + Math.max(parens, sign);
}

/** Half the ink width of a percussion note's technique symbol, which is centred on its head (0 without one). */
export function techniqueHalfWidth(note: NoteModel): number {
  const symbol = note.drum?.technique?.symbol;
  if (!symbol) return 0;
  const info = glyphInfo(symbol);
  return ((info.bBoxNE[0] - info.bBoxSW[0]) / 2) * (SIZE / 4);
}

function staffBends(context: LineContext, item: PlacedChord, next: PlacedChord | undefined, heads: HeadPlacement[], reach: Reach): DrawCommand[] {
  const out: DrawCommand[] = [];
  const staff = context.track.staves[context.view.staff];
  const bar = staff?.bars[item.bar];
  if (!bar) return out;
  const key = staffKey(bar.key, staff.transposition, false);
  const small = (pitch: number, x: number): { cmd: DrawCommand[]; y: number } => {
    const spelled = spell(pitch, key, null);
    const position = staffPosition(spelled, bar.clef, bar.clefOctave);
    const y = headY(position);
    const cmd: DrawCommand[] = [{ kind: "music", name: "noteheadBlack", x: x - SMALL_W / 2, y, size: SMALL, paint: "text" }];
    const name = smallAccidental(pitch, key);
    if (name) cmd.push({ kind: "music", name, x: x - SMALL_W / 2 - 0.15 * SP - glyphAdvance(name, SMALL), y, size: SMALL, paint: "text" });
    reach.top = Math.min(reach.top, y - 4);
    reach.bottom = Math.max(reach.bottom, y + 4);
    return { cmd, y };
  };
  // The last small head keeps clear of the next chord's ink (accidentals included) and of the bar's end furniture.
  const placedBar = context.bars.find((b) => b.plan.index === item.bar);
  const barEnd = placedBar ? placedBar.x + placedBar.width - placedBar.plan.tail - M.thickLine : Infinity;
  const room = next && next.bar === item.bar ? Math.min(next.x + next.chord.left, barEnd) : barEnd;
  for (const head of heads) {
    const bend = staffBendOf(head.note);
    if (!bend) continue;
    const { shape, kind } = bend;
    const [, right] = headEdges(item.chord, head, item.x);
    const headYv = headY(head.position);
    const target = (amount: number) => bentFrom(head.note, amount);
    if (kind === "prebend" || kind === "prebendBend" || kind === "prebendRelease") {
      const px = item.x - PREBEND_SHIFT;
      const from = small(target(shape.o), px);
      out.push(...from.cmd);
      const size = PAREN;
      out.push(
        { kind: "music", name: "noteheadParenthesisLeft", x: px - SMALL_W / 2 - glyphAdvance("noteheadParenthesisLeft", size), y: from.y, size, paint: "text" },
        { kind: "music", name: "noteheadParenthesisRight", x: px + SMALL_W / 2, y: from.y, size, paint: "text" },
      );
    }
    const amounts = kind === "prebend" ? [] : kind === "bendRelease" ? [shape.m, shape.d] : [shape.d];
    if (amounts.length === 0) continue;
    const lastX = Math.max(Math.min(next ? next.x - SMALL_W - 0.46 * SP : Infinity, room - 0.25 * SP - SMALL_W / 2), right + 0.6 * SP + SMALL_W / 2);
    const xs = amounts.length === 2 ? [(right + lastX) / 2, lastX] : [lastX];
    let fromX = right;
    let fromY = headYv;
    amounts.forEach((amount, k) => {
      const made = small(target(amount), xs[k]);
      out.push({ kind: "line", x1: fromX, y1: fromY, x2: xs[k] - SMALL_W / 2, y2: made.y, width: M.thinLine, paint: "text", dashed: true });
      out.push(...made.cmd);
      fromX = xs[k] + SMALL_W / 2;
      fromY = made.y;
    });
  }
  return out;
}

function slurs(placed: PlacedChord[], several: boolean, width: number, measure: LineContext["measure"], marks: Mark[], extend: (y: number) => void): DrawCommand[] {
  const out: DrawCommand[] = [];
  const legatoOf = (c: PlacedChord) => c.chord.heads.find((h) => h.note.legato !== null || h.note.slideOut === "legato");
  const side = (c: PlacedChord) => (several ? c.chord.up : !c.chord.up);
  const outer = (c: PlacedChord, up: boolean) => {
    const positions = c.chord.heads.map((h) => h.position);
    return up ? headY(Math.min(...positions)) - 0.8 * SP : headY(Math.max(...positions)) + 0.8 * SP;
  };
  const arc = (x1: number, y1: number, x2: number, y2: number, up: boolean) => {
    if (x2 <= x1) return;
    const h = clamp(0.12 * (x2 - x1), 0.35 * SP, 2 * SP);
    out.push(slurArc(x1, y1, x2, y2, up, h));
    extend(Math.min(y1, y2) - (up ? 2 * h : 0));
    extend(Math.max(y1, y2) + (up ? 0 : 2 * h));
  };
  if (placed[0] && placed[0].chord.heads.some((h) => h.note.legatoFrom)) {
    const first = placed[0];
    const up = side(first);
    arc(Math.max(0, first.x - 2.5 * SP), outer(first, up), first.x, outer(first, up), up);
  }
  let i = 0;
  while (i < placed.length) {
    if (!legatoOf(placed[i])) {
      i++;
      continue;
    }
    let j = i;
    while (j < placed.length && legatoOf(placed[j])) {
      const head = legatoOf(placed[j])!;
      const next = placed[j + 1];
      if (head.note.legato && next) marks.push(textMark("legato", (placed[j].x + next.x) / 2, head.note.legato === "hammer" ? "H" : "P", measure, { align: "middle" }));
      j++;
    }
    const first = placed[i];
    const up = side(first);
    const last = placed[j];
    if (last) arc(first.x, outer(first, up), last.x, outer(last, up), up);
    else arc(first.x, outer(first, up), width, outer(first, up), up);
    i = j + 1;
  }
  return out;
}

/** Dynamics, hairpins and octave lines of the first staff. */
function staffMarks(context: LineContext, voices: PlacedChord[][]): Mark[] {
  const { model, track } = context;
  const marks: Mark[] = [];
  const first = voices.find((v) => v.length > 0) ?? [];
  if (model.style.dynamics) {
    const shown = dynamicsShown(track);
    for (const placed of voices) {
      for (const item of placed) {
        const dynamic = shown.get(item.beat);
        const names = dynamic ? DYNAMIC_GLYPHS[dynamic] : undefined;
        if (!names) continue;
        const w = names.reduce((sum, n) => sum + glyphAdvance(n, SIZE), 0);
        marks.push(glyphRow("dynamic", names, item.x - 0.6 * SP + w / 2, SIZE));
      }
    }
    const voice1 = voices[0] ?? [];
    let k = 0;
    while (k < voice1.length) {
      const kind = voice1[k].beat.hairpin;
      if (!kind) {
        k++;
        continue;
      }
      let j = k;
      while (j + 1 < voice1.length && voice1[j + 1].beat.hairpin === kind) j++;
      const x1 = voice1[k].x;
      let x2 = voice1[j].end;
      if (x2 - x1 < 1.5 * SP) x2 = x1 + 1.5 * SP;
      else x2 -= 0.5 * SP;
      marks.push(hairpinMark(x1, x2, kind === "crescendo"));
      k = j + 1;
    }
  }
  let k = 0;
  while (k < first.length) {
    const ottava = first[k].beat.ottava;
    if (!ottava) {
      k++;
      continue;
    }
    let j = k;
    while (j + 1 < first.length && first[j + 1].beat.ottava === ottava) j++;
    marks.push(octaveMark(first[k].x - 0.6 * SP, first[j].end, ottava));
    k = j + 1;
  }
  return marks;
}

function hairpinMark(x1: number, x2: number, opening: boolean): Mark {
  const h = 0.9 * SP;
  return {
    kind: "hairpin", x: x1, w: x2 - x1, h,
    draw: (t) => {
      const mid = t + h / 2;
      const [narrow, wide] = opening ? [x1, x2] : [x2, x1];
      return [
        { kind: "line", x1: narrow, y1: mid, x2: wide, y2: t, width: M.thinLine, paint: "text" },
        { kind: "line", x1: narrow, y1: mid, x2: wide, y2: t + h, width: M.thinLine, paint: "text" },
      ];
    },
  };
}

const OCTAVE_GLYPHS = { "8va": "ottavaAlta", "15ma": "quindicesimaAlta", "8vb": "ottavaBassaVb", "15mb": "quindicesimaBassaMb" } as const;

function octaveMark(x: number, end: number, ottava: keyof typeof OCTAVE_GLYPHS): Mark {
  const name = OCTAVE_GLYPHS[ottava];
  const size = 0.8 * SIZE;
  const info = glyphInfo(name);
  const s = size / 4;
  const gw = glyphAdvance(name, size);
  const h = (info.bBoxNE[1] - info.bBoxSW[1]) * s;
  const below = ottava === "8vb" || ottava === "15mb";
  return {
    kind: below ? "octaveBelow" : "octave", x, w: Math.max(gw, end - x), h,
    draw: (t) => {
      const out: DrawCommand[] = [{ kind: "music", name, x, y: t + info.bBoxNE[1] * s, size, paint: "text" }];
      if (end - x > gw + 4) {
        const mid = t + h / 2;
        out.push({ kind: "line", x1: x + gw + 3, y1: mid, x2: end, y2: mid, width: M.thinLine, paint: "text", dashed: true });
        out.push({ kind: "line", x1: end, y1: mid, x2: end, y2: below ? mid - h / 2 : mid + h / 2, width: M.thinLine, paint: "text" });
      }
      return out;
    },
  };
}
