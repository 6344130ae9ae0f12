// The progression timeline: chord blocks on up to 16 bars of an eighth-note
// grid, its reducer with undo and redo, and the stored value's check.
import { chordById } from "./chord_kinds";
import { BAR, type Block, GRID, MAX_BARS } from "./progressions";
import type { Fret } from "./voicings";

export const UNDO_STEPS = 50;

export interface Snapshot {
  blocks: Block[];
  held: string | null;
  bars: number;
}

export interface TimelineState extends Snapshot {
  selected: number | null;
  undo: Snapshot[];
  redo: Snapshot[];
}

export type TimelineAction =
  | { type: "change"; blocks: Block[]; select: number | null }
  | { type: "drop"; chord: string; bass: number | null; frets?: readonly Fret[]; x: number }
  | { type: "move"; index: number; grab: number; x: number; copy: boolean }
  | { type: "resize"; index: number; edge: "start" | "end"; x: number }
  | { type: "remove" }
  | { type: "clear" }
  | { type: "open"; blocks: Block[]; held: string | null; bars: number }
  | { type: "bars"; bars: number }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "select"; index: number | null }
  | { type: "hold"; id: string };

export const EMPTY_TIMELINE: TimelineState = { blocks: [], held: null, bars: 4, selected: null, undo: [], redo: [] };

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));
const endOf = (b: Block) => b.start + b.length;
const down = (x: number) => Math.floor(x / GRID) * GRID;
const nearest = (x: number) => Math.round(x / GRID) * GRID;

/** Places a block among others: overlapped blocks keep their parts before and after it. */
export function placeBlock(blocks: readonly Block[], block: Block): { blocks: Block[]; index: number } {
  const out: Block[] = [];
  for (const b of blocks) {
    if (endOf(b) <= block.start || b.start >= endOf(block)) {
      out.push(b);
      continue;
    }
    if (b.start < block.start) out.push({ ...b, length: block.start - b.start });
    if (endOf(b) > endOf(block)) out.push({ ...b, start: endOf(block), length: endOf(b) - endOf(block) });
  }
  out.push(block);
  out.sort((a, b) => a.start - b.start);
  return { blocks: out, index: out.indexOf(block) };
}

export function dropBlock(s: Snapshot, chord: string, bass: number | null, frets: readonly Fret[] | undefined, x: number) {
  const end = s.bars * BAR;
  const start = clamp(down(x), 0, end - GRID);
  const block: Block = { chord, bass, start, length: Math.min(BAR, end - start), ...(frets ? { frets } : {}) };
  return placeBlock(s.blocks, block);
}

export function moveBlock(s: Snapshot, index: number, grab: number, x: number, copy: boolean) {
  const b = s.blocks[index];
  const end = s.bars * BAR;
  const start = clamp(nearest(x - grab), 0, Math.max(0, end - b.length));
  const others = copy ? s.blocks : s.blocks.filter((_, i) => i !== index);
  return placeBlock(others, { ...b, start });
}

export function resizeBlock(s: Snapshot, index: number, edge: "start" | "end", x: number) {
  const b = s.blocks[index];
  const end = s.bars * BAR;
  const others = s.blocks.filter((_, i) => i !== index);
  if (edge === "end") {
    const newEnd = clamp(nearest(x), b.start + GRID, Math.max(b.start + GRID, end));
    return placeBlock(others, { ...b, length: newEnd - b.start });
  }
  const start = clamp(nearest(x), 0, Math.max(0, endOf(b) - GRID));
  return placeBlock(others, { ...b, start, length: endOf(b) - start });
}

function cutToBars(blocks: readonly Block[], bars: number): Block[] {
  const end = bars * BAR;
  return blocks.filter((b) => b.start < end).map((b) => (endOf(b) > end ? { ...b, length: end - b.start } : b));
}

const snapshot = (s: TimelineState): Snapshot => ({ blocks: s.blocks, held: s.held, bars: s.bars });

function sameSnapshot(a: Snapshot, b: Snapshot): boolean {
  return a.held === b.held && a.bars === b.bars && a.blocks.length === b.blocks.length &&
    a.blocks.every((x, i) => JSON.stringify(x) === JSON.stringify(b.blocks[i]));
}

/** A change that records the previous snapshot, or only selects when nothing changed. */
function record(s: TimelineState, next: Snapshot, selected: number | null): TimelineState {
  if (sameSnapshot(next, snapshot(s))) return { ...s, selected };
  return { ...next, selected, undo: [...s.undo, snapshot(s)].slice(-UNDO_STEPS), redo: [] };
}

export function timelineStep(s: TimelineState, a: TimelineAction): TimelineState {
  switch (a.type) {
    case "change":
      return record(s, { ...snapshot(s), blocks: a.blocks }, a.select);
    case "drop": {
      const placed = dropBlock(s, a.chord, a.bass, a.frets, a.x);
      return record(s, { ...snapshot(s), blocks: placed.blocks }, placed.index);
    }
    case "move":
    case "resize": {
      if (!s.blocks[a.index]) return s;
      const placed = a.type === "move" ? moveBlock(s, a.index, a.grab, a.x, a.copy) : resizeBlock(s, a.index, a.edge, a.x);
      return record(s, { ...snapshot(s), blocks: placed.blocks }, placed.index);
    }
    case "remove":
      if (s.selected === null || !s.blocks[s.selected]) return s;
      return record(s, { ...snapshot(s), blocks: s.blocks.filter((_, i) => i !== s.selected) }, null);
    case "clear":
      return record(s, { blocks: [], held: null, bars: s.bars }, null);
    case "open":
      return record(s, { blocks: a.blocks, held: a.held, bars: clamp(a.bars, 1, MAX_BARS) }, null);
    case "bars": {
      const bars = clamp(Math.round(a.bars), 1, MAX_BARS);
      return record(s, { blocks: cutToBars(s.blocks, bars), held: s.held, bars }, null);
    }
    case "undo":
    case "redo": {
      const from = a.type === "undo" ? s.undo : s.redo;
      if (from.length === 0) return s;
      const to = a.type === "undo" ? s.redo : s.undo;
      const back = from[from.length - 1];
      const rest = from.slice(0, -1);
      const pushed = [...to, snapshot(s)];
      return a.type === "undo"
        ? { ...back, selected: null, undo: rest, redo: pushed }
        : { ...back, selected: null, undo: pushed.slice(-UNDO_STEPS), redo: rest };
    }
    case "select":
      return { ...s, selected: a.index !== null && s.blocks[a.index] ? a.index : null };
    case "hold": {
      const previous = s.held;
      const rewrite = (list: Snapshot[]) => list.map((x) => (x.held === previous ? { ...x, held: a.id } : x));
      return { ...s, held: a.id, undo: rewrite(s.undo), redo: rewrite(s.redo) };
    }
  }
}

// ---- Stored value ----

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

export function validFrets(v: unknown): v is Fret[] {
  return Array.isArray(v) && v.length >= 3 && v.length <= 10 && v.every((f) => f === null || (isInt(f) && f >= 0 && f <= 24));
}

/** A stored block, or null when any field fails. */
function readBlock(v: unknown, previousEnd: number): Block | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const b = v as Record<string, unknown>;
  if (typeof b.chord !== "string" || !chordById(b.chord)) return null;
  const bass = b.bass === undefined ? null : b.bass;
  if (bass !== null && !(isInt(bass) && bass >= 0 && bass <= 11)) return null;
  if (!isInt(b.start) || !isInt(b.length) || b.start % GRID !== 0 || b.length % GRID !== 0) return null;
  if (b.start < 0 || b.length <= 0 || b.start + b.length > MAX_BARS * BAR || b.start < previousEnd) return null;
  if (b.frets !== undefined && !validFrets(b.frets)) return null;
  return { chord: b.chord, bass: bass as number | null, start: b.start, length: b.length, ...(b.frets !== undefined ? { frets: b.frets as Fret[] } : {}) };
}

export function readTimeline(text: string | null): TimelineState {
  let value: unknown;
  try {
    value = text === null ? undefined : JSON.parse(text);
  } catch {
    value = undefined;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return EMPTY_TIMELINE;
  const v = value as Record<string, unknown>;
  const blocks: Block[] = [];
  for (const item of Array.isArray(v.blocks) ? v.blocks : []) {
    const block = readBlock(item, blocks.length > 0 ? endOf(blocks[blocks.length - 1]) : 0);
    if (block) blocks.push(block);
  }
  const reach = blocks.length > 0 ? Math.ceil(endOf(blocks[blocks.length - 1]) / BAR) : 1;
  const bars = isInt(v.bars) ? clamp(v.bars, 1, MAX_BARS) : 4;
  return { ...EMPTY_TIMELINE, blocks, held: typeof v.held === "string" ? v.held : null, bars: Math.max(bars, reach) };
}

export function writeTimeline(s: TimelineState): string {
  return JSON.stringify({ blocks: s.blocks, held: s.held, bars: s.bars });
}

export const CHORD_TIMELINE_KEY = "chordova.chordTimeline";
export const SCALES_TIMELINE_KEY = "chordova.scalesTimeline";
