// Bend arrows and whammy-bar lines above the tablature.
import type { DrawCommand } from "./draw_command";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { TAB_METRICS as M } from "./layout_metrics";
import type { Mark } from "./layout_types";
import type { BeatModel, CurvePoint, NoteModel, TrackModel } from "./model";
import type { MeasureText } from "./text_measurer";

const P = M.musicSize / 4;
const A = 0.75 * P;
export const H0 = 0.5 * P + 1.1 * A;

export interface BendShape {
  o: number;
  m: number;
  d: number;
}

export type BendKindName = "hold" | "prebend" | "bend" | "prebendBend" | "release" | "prebendRelease" | "bendRelease";

/** A bend's origin, middle and destination in hundredths of a tone; amounts below 0 count as 0. */
export function bendShape(points: CurvePoint[] | undefined): BendShape | null {
  if (!points || points.length === 0) return null;
  const values = points.map((p) => Math.max(0, Number.isFinite(p.value) ? p.value * 25 : 0));
  const o = values[0];
  const d = values[values.length - 1];
  const high = Math.max(...values);
  const low = Math.min(...values);
  const m = high > o && high > d ? high : low < o && low < d ? low : (o + d) / 2;
  if (o === 0 && m === 0 && d === 0) return null;
  return { o, m, d };
}

export function bendKind(shape: BendShape, tied: boolean): BendKindName | null {
  const { o, m, d } = shape;
  if (o === m && m === d) return tied ? "hold" : "prebend";
  if (o <= m && m <= d) return o === 0 || tied ? "bend" : "prebendBend";
  if (o >= m && m >= d) return tied ? "release" : "prebendRelease";
  if (m > o && m > d) return "bendRelease";
  return null;
}

const FRACTIONS: Record<number, string> = { 25: "¼", 50: "½", 75: "¾" };

export function bendLabel(amount: number): string {
  if (amount === 100) return "full";
  const whole = Math.floor(amount / 100);
  const rest = Math.round(amount - whole * 100);
  return `${whole >= 1 ? whole : ""}${FRACTIONS[rest] ?? ""}`;
}

export type ChainState = "start" | "continue";

/** Each note's place in a bend chain, walked with one slot per (voice, string). */
export function bendChains(track: TrackModel, staff = 0): Map<NoteModel, ChainState> {
  const states = new Map<NoteModel, ChainState>();
  const open = new Set<string>();
  for (const bar of track.staves[staff]?.bars ?? []) {
    for (const voice of bar.voices) {
      for (const beat of voice.beats) {
        for (const note of beat.notes) {
          const key = `${voice.index}:${note.string}`;
          const shape = bendShape(note.bend?.points);
          const plain = note.legato === null && note.slideOut !== "outUp" && note.slideOut !== "outDown";
          if (note.tieFrom && open.has(key) && (shape !== null || plain)) states.set(note, "continue");
          else if (shape) {
            states.set(note, "start");
            open.add(key);
          } else open.delete(key);
        }
      }
    }
  }
  return states;
}

const chainCache = new WeakMap<TrackModel, Map<number, Map<NoteModel, ChainState>>>();

/** `bendChains` of a track's staff, walked once per track record. */
export function chainsOf(track: TrackModel, staff = 0): Map<NoteModel, ChainState> {
  let byStaff = chainCache.get(track);
  if (!byStaff) chainCache.set(track, (byStaff = new Map()));
  let found = byStaff.get(staff);
  if (!found) byStaff.set(staff, (found = bendChains(track, staff)));
  return found;
}

export interface BendBox {
  beat: BeatModel;
  note: NoteModel;
  voice: number;
  x: number;
  y: number;
  half: number;
  grace: boolean;
}

interface Segment {
  style: "curve" | "rise" | "hold" | "vibrato";
  x1: number;
  a1: number | "fret";
  x2: number;
  a2: number | "fret";
  fretY: number;
  label?: { text: string; rank: number };
  wide?: boolean;
}

interface BendPoint {
  box: BendBox;
  kind: BendKindName | null;
  shape: BendShape | null;
  vibrato: boolean;
}

/**
 * The bend mark of one tablature line. `endOf` gives where a chain's last note
 * stops: the next beat of its voice (or the next main note for a grace).
 */
export function bendMark<B extends BendBox>(boxes: B[], states: Map<NoteModel, ChainState>, endOf: (box: B) => number, measure: MeasureText): Mark | null {
  const chains: B[][] = [];
  const byKey = new Map<string, B[]>();
  for (const box of [...boxes].filter((b) => states.has(b.note)).sort((a, b) => a.x - b.x)) {
    const key = `${box.voice}:${box.note.string}`;
    let chain = byKey.get(key);
    if (!chain || states.get(box.note) === "start") {
      chain = [];
      chains.push(chain);
      byKey.set(key, chain);
    }
    chain.push(box);
  }
  const segments: Segment[] = [];
  const levelsOf: number[][] = [];
  const chainOfSegment: number[] = [];
  // Chord adjustment: per beat and kind, the compared amounts fall to the smallest.
  const points: BendPoint[][] = chains.map((chain) => chain.map((box) => {
    const shape = bendShape(box.note.bend?.points);
    const kind = shape ? bendKind(shape, box.note.tieFrom) : null;
    const vibrato = !shape && box.note.tieFrom && box.note.vibrato !== null;
    return { box, kind, shape, vibrato };
  }));
  const byBeatKind = new Map<string, BendPoint[]>();
  for (const list of points) for (const p of list) {
    if (!p.kind || !p.shape) continue;
    const key = `${p.box.x}|${p.kind}`;
    const group = byBeatKind.get(key) ?? [];
    group.push(p);
    byBeatKind.set(key, group);
  }
  const adjusted = new Map<BendPoint, BendShape>();
  const ranks = new Map<BendPoint, [number, number]>();
  const silent = new Map<BendPoint, "rise" | "curve" | "none">();
  const compared = (kind: BendKindName, s: BendShape) => (kind === "bend" || kind === "hold" || kind === "release" ? s.d : kind === "bendRelease" ? s.m : s.o);
  for (const group of byBeatKind.values()) {
    if (group.length < 2) continue;
    const kind = group[0].kind!;
    const firsts = group.map((p) => compared(kind, p.shape!));
    const dests = group.map((p) => p.shape!.d);
    const minFirst = Math.min(...firsts);
    const minDest = Math.min(...dests);
    const sortedFirst = [...new Set(firsts)].sort((a, b) => a - b);
    const sortedDest = [...new Set(dests)].sort((a, b) => a - b);
    for (const p of group) {
      const s = { ...p.shape! };
      if (kind === "bend" || kind === "hold" || kind === "release") s.d = minFirst;
      else if (kind === "bendRelease") {
        s.m = minFirst;
        s.d = minDest;
      } else {
        s.o = minFirst;
        s.d = minDest;
      }
      adjusted.set(p, s);
      ranks.set(p, [sortedFirst.indexOf(compared(kind, p.shape!)), sortedDest.indexOf(p.shape!.d)]);
    }
    if (kind === "bendRelease" || kind === "release" || kind === "prebendRelease") {
      const shared = new Map<string, BendPoint[]>();
      for (const p of group) {
        const released = kind === "bendRelease" ? p.shape!.m : p.shape!.o;
        const key = `${released}|${p.shape!.d}`;
        shared.set(key, [...(shared.get(key) ?? []), p]);
      }
      for (const list of shared.values()) {
        if (list.length < 2) continue;
        const top = list.reduce((a, b) => (b.box.note.string > a.box.note.string ? b : a));
        for (const p of list) if (p !== top) silent.set(p, kind === "bendRelease" ? "curve" : kind === "release" ? "none" : "rise");
      }
    }
  }
  chains.forEach((chain, c) => {
    const list = points[c];
    const amounts: number[] = [];
    const fromEarlierLine = states.get(chain[0].note) === "continue";
    list.forEach((p, i) => {
      if (!p.kind && !p.vibrato) return;
      const s = adjusted.get(p) ?? p.shape;
      const own = p.shape;
      const [r1, r2] = ranks.get(p) ?? [-1, -1];
      const fretY = p.box.y - 0.275 * (p.box.grace ? M.graceFretSize : M.fretSize);
      const nextBend = list.slice(i + 1).find((q) => q.kind !== null || (!p.vibrato && q.vibrato));
      let end = nextBend ? nextBend.box.x : endOf(chain[chain.length - 1]);
      const start = (p.kind === "bend" || p.kind === "bendRelease") && i === 0 && !fromEarlierLine ? p.box.x + p.box.half + 0.2 * P : p.box.x;
      const gap = end - start;
      if (gap < 2 * P) end += 0.9 * P * (1 - gap / (2 * P));
      end = Math.max(end, start);
      const at = (a: number): number | "fret" => (a > 0 ? a : "fret");
      const push = (seg: Omit<Segment, "fretY">) => {
        segments.push({ ...seg, fretY });
        chainOfSegment.push(c);
      };
      if (p.vibrato) {
        const previous = list.slice(0, i).reverse().find((q) => q.shape);
        const level = previous ? (adjusted.get(previous) ?? previous.shape!).d : 0;
        push({ style: "vibrato", x1: start + 4, a1: level > 0 ? level : "fret", x2: end - 2, a2: level > 0 ? level : "fret", wide: p.box.note.vibrato === "wide" });
        return;
      }
      if (!s || !own) return;
      amounts.push(Math.trunc(s.o), Math.trunc(s.d));
      if (p.kind === "bendRelease") amounts.push(Math.trunc(s.m));
      if (p.kind === "prebend" || p.kind === "prebendBend") amounts.push(0);
      const mute = silent.get(p);
      const label = (amount: number, rank: number) => ({ text: bendLabel(amount), rank });
      switch (p.kind) {
        case "bend":
          push({ style: "curve", x1: start, a1: at(s.o), x2: end, a2: at(s.d), label: label(own.d, r1) });
          break;
        case "prebend":
          push({ style: "rise", x1: start, a1: "fret", x2: start, a2: at(s.d), label: label(own.d, r1) });
          if (list[i + 1]?.kind) push({ style: "hold", x1: start, a1: at(s.d), x2: end, a2: at(s.d) });
          break;
        case "hold":
          if (r1 <= 0) push({ style: "hold", x1: start, a1: at(s.o), x2: end, a2: at(s.o) });
          break;
        case "release":
          if (mute !== "none") push({ style: "curve", x1: start, a1: at(s.o), x2: end, a2: at(s.d), label: s.d > 0 ? label(own.d, r2) : undefined });
          break;
        case "bendRelease": {
          const mid = (start + end) / 2;
          push({ style: "curve", x1: start, a1: at(s.o), x2: mid, a2: at(s.m), label: mute ? undefined : label(own.m, r1) });
          if (!mute) push({ style: "curve", x1: mid, a1: at(s.m), x2: end, a2: at(s.d), label: s.d > 0 ? label(own.d, r2) : undefined });
          break;
        }
        case "prebendBend":
          push({ style: "rise", x1: start, a1: "fret", x2: start, a2: at(s.o), label: label(own.o, r1) });
          push({ style: "curve", x1: start, a1: at(s.o), x2: end, a2: at(s.d), label: label(own.d, r2) });
          break;
        case "prebendRelease":
          push({ style: "rise", x1: start, a1: "fret", x2: start, a2: at(s.o), label: mute ? undefined : label(own.o, r1) });
          if (!mute) push({ style: "curve", x1: start, a1: at(s.o), x2: end, a2: at(s.d), label: s.d > 0 ? label(own.d, r2) : undefined });
          break;
      }
      if (i === 0 && fromEarlierLine && p.kind !== "hold" && Math.max(s.o, s.d) > 0) {
        push({ style: "hold", x1: start, a1: at(Math.max(s.o, s.d)), x2: end, a2: at(Math.max(s.o, s.d)) });
      }
    });
    levelsOf[c] = amounts;
  });
  if (segments.length === 0) return null;
  // Levels per chain.
  const levelMaps = levelsOf.map((amounts) => chainLevels(amounts ?? []));
  const height = (c: number, a: number | "fret") => (a === "fret" ? null : (levelMaps[c].get(Math.trunc(a)) ?? H0) - H0);
  // Labels and extents, with heights measured upward from the base.
  interface Label { text: string; x: number; up: number; w: number }
  const labels: Label[] = [];
  let top = 0;
  let left = Infinity;
  let right = -Infinity;
  segments.forEach((seg, i) => {
    const c = chainOfSegment[i];
    const h1 = height(c, seg.a1);
    const h2 = height(c, seg.a2);
    top = Math.max(top, h1 ?? 0, h2 ?? 0);
    left = Math.min(left, seg.x1);
    right = Math.max(right, seg.x2);
    if (!seg.label || !seg.label.text) return;
    let at = h2 ?? 0;
    if (seg.style === "curve" && (h1 ?? 0) > at) at = Math.max(h1 ?? 0, at + A);
    const up = at + 0.3 * P + 2 * P * Math.max(0, seg.label.rank);
    const x = seg.x2;
    if (labels.some((l) => l.text === seg.label!.text && Math.abs(l.x - x) <= 0.5 && l.up === up)) return;
    const w = measure(seg.label.text, { size: M.labelSize });
    labels.push({ text: seg.label.text, x, up, w });
    top = Math.max(top, up + M.labelSize);
    left = Math.min(left, x - w / 2);
    right = Math.max(right, x + w / 2);
  });
  const h = top + 1;
  return {
    kind: "bend", x: left, w: right - left, h,
    draw: (rowTop) => {
      const base = rowTop + h;
      const out: DrawCommand[] = [];
      segments.forEach((seg, i) => {
        const c = chainOfSegment[i];
        const y = (a: number | "fret") => (a === "fret" ? seg.fretY : base - height(c, a)!);
        const y1 = y(seg.a1);
        const y2 = y(seg.a2);
        if (seg.style === "hold") {
          out.push({ kind: "line", x1: seg.x1, y1, x2: seg.x2, y2, width: M.thinLine, paint: "text", dashed: true });
        } else if (seg.style === "vibrato") {
          const name = seg.wide ? "guitarWideVibratoStroke" : "guitarVibratoStroke";
          const advance = glyphAdvance(name, M.vibratoSize);
          const length = seg.x2 - seg.x1;
          if (length >= advance / 2) {
            const info = glyphInfo(name);
            const vy = (seg.a1 === "fret" ? seg.fretY - 6 : y1) + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * (M.vibratoSize / 4);
            out.push({ kind: "music", name, x: seg.x1, y: vy, size: M.vibratoSize, paint: "text", repeat: Math.max(1, Math.round(length / advance)) });
          }
        } else {
          const dir = y2 < y1 ? -1 : 1;
          const baseY = y2 - dir * A;
          const dx = seg.x2 - seg.x1;
          const d = seg.style === "rise"
            ? `M${seg.x1} ${y1}L${seg.x2} ${baseY}`
            : `M${seg.x1} ${y1}C${seg.x1 + 0.4 * dx} ${y1} ${seg.x1 + 0.97 * dx} ${y1} ${seg.x2} ${baseY}`;
          out.push({ kind: "path", d, width: M.thinLine, paint: "text" });
          const side = 0.6 * A;
          out.push({ kind: "path", width: 0, paint: "text", fill: true, d: `M${seg.x2} ${y2}L${seg.x2 - side} ${baseY}L${seg.x2 + side} ${baseY}Z` });
        }
      });
      for (const label of labels) {
        out.push({ kind: "text", x: label.x, y: base - label.up - M.labelSize / 2, text: label.text, size: M.labelSize, bold: false, anchor: "middle", paint: "text" });
      }
      return out;
    },
  };
}

/** Heights of a chain's amounts above the base level, spread at least h0 apart. */
export function chainLevels(amounts: number[]): Map<number, number> {
  const values = [...new Set(amounts.map((a) => Math.max(0, Math.trunc(a))))].sort((a, b) => a - b);
  const levels = new Map<number, number>();
  const n = values[values.length - 1] ?? 0;
  let previous = -Infinity;
  for (const v of values) {
    let level = n > 0 ? H0 + (v / n) * (2 + Math.log((0.8 * n) / 100)) * P : H0;
    if (!Number.isFinite(level)) level = H0;
    if (level < previous + H0) level = previous + H0;
    levels.set(v, level);
    previous = level;
  }
  return levels;
}

/** Whammy heights: upward positive, in layout units. */
export function whammyHeight(v: number): number {
  if (v === 0) return 0;
  return Math.sign(v) * Math.max(0.5, Math.log10(0.5 * Math.abs(v)) + 2) * M.whammyScale;
}

export function whammyLabel(v: number): string {
  const whole = Math.trunc(v);
  const rest = Math.round(Math.abs(v - whole) * 100);
  const head = whole !== 0 ? String(whole) : v < 0 ? "-" : "";
  return `${head}${FRACTIONS[rest] ?? ""}`;
}

export interface WhammyBeat {
  x: number;
  next: number;
  beat: BeatModel;
}

/** The whammy mark of one run of consecutive whammy columns. */
export function whammyMark(run: WhammyBeat[], measure: MeasureText): Mark | null {
  interface Line { x1: number; h1: number; x2: number; h2: number; dashed: boolean }
  interface Label { text: string; x: number; up: number }
  const lines: Line[] = [];
  const labels: Label[] = [];
  for (const { x, next, beat } of run) {
    const whammy = beat.whammy;
    if (!whammy || whammy.points.length === 0) continue;
    const values = whammy.points.map((p) => (Number.isFinite(p.value) ? p.value / 4 : 0));
    const l = values[0];
    const u = values[values.length - 1];
    const middle = (l + u) / 2;
    let e = values[0];
    for (const v of values) if (Math.abs(v - middle) > Math.abs(e - middle)) e = v;
    let kind = whammy.kind;
    if (kind === "custom") kind = l === u && u === e ? "hold" : l === u ? "dip" : l === 0 ? "dive" : "prediveDive";
    const x0 = x;
    const x1 = next;
    const label = (v: number, at: number, h: number) => {
      const text = whammyLabel(v);
      if (text) labels.push({ text, x: at, up: h + 0.3 * P });
    };
    switch (kind) {
      case "dive":
        lines.push({ x1: x0, h1: whammyHeight(l), x2: x1, h2: whammyHeight(u), dashed: false });
        label(u, x1, Math.max(whammyHeight(l), whammyHeight(u)));
        break;
      case "dip": {
        const mid = (x0 + x1) / 2;
        lines.push({ x1: x0, h1: whammyHeight(l), x2: mid, h2: whammyHeight(e), dashed: false });
        lines.push({ x1: mid, h1: whammyHeight(e), x2: x1, h2: whammyHeight(u), dashed: false });
        label(e, mid, Math.max(whammyHeight(l), whammyHeight(e)));
        break;
      }
      case "hold":
        lines.push({ x1: x0, h1: whammyHeight(l), x2: x1, h2: whammyHeight(u), dashed: true });
        break;
      case "predive":
        lines.push({ x1: x0, h1: 0, x2: x0, h2: whammyHeight(u), dashed: true });
        lines.push({ x1: x0, h1: whammyHeight(u), x2: x1, h2: whammyHeight(u), dashed: true });
        label(u, x0, Math.max(0, whammyHeight(u)));
        break;
      default:
        lines.push({ x1: x0, h1: 0, x2: x0, h2: whammyHeight(l), dashed: true });
        lines.push({ x1: x0, h1: whammyHeight(l), x2: x1, h2: whammyHeight(u), dashed: false });
        label(l, x0, Math.max(0, whammyHeight(l)));
        label(u, x1, Math.max(whammyHeight(l), whammyHeight(u)));
    }
  }
  if (lines.length === 0) return null;
  let up = 0;
  let down = 0;
  let left = Infinity;
  let right = -Infinity;
  for (const line of lines) {
    up = Math.max(up, line.h1, line.h2);
    down = Math.max(down, -line.h1, -line.h2);
    left = Math.min(left, line.x1);
    right = Math.max(right, line.x2);
  }
  const widths = labels.map((l) => measure(l.text, { size: M.labelSize }));
  labels.forEach((l, i) => {
    up = Math.max(up, l.up + M.labelSize);
    left = Math.min(left, l.x - widths[i] / 2);
    right = Math.max(right, l.x + widths[i] / 2);
  });
  const h = up + down + 1;
  return {
    kind: "whammy", x: left, w: right - left, h,
    draw: (rowTop) => {
      const base = rowTop + up + 0.5;
      const out: DrawCommand[] = lines.map((line) => ({
        kind: "line", x1: line.x1, y1: base - line.h1, x2: line.x2, y2: base - line.h2, width: M.thinLine, paint: "text", dashed: line.dashed || undefined,
      }));
      for (const l of labels) out.push({ kind: "text", x: l.x, y: base - l.up - M.labelSize / 2, text: l.text, size: M.labelSize, bold: false, anchor: "middle", paint: "text" });
      return out;
    },
  };
}
