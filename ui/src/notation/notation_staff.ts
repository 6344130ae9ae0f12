// The standard notation staff: spelling, accidentals, stems, chord geometry,
// rests, clef and key blocks, flags, sloped beams, ledger lines and tuplets.
import { beamCount, beamGroups } from "./beam_groups";
import type { DrawCommand, Paint } from "./draw_command";
import { staffShape } from "./frame_drawer";
import { glyphAdvance, glyphInfo, hasGlyph } from "./glyphs";
import { NOTATION_METRICS as N, NOTATION_MUSIC_SIZE, TAB_METRICS as M } from "./layout_metrics";
import type { Column, ColumnMeasure, DrawerFactory, LineContext, StaffDrawer, StaffDrawing } from "./layout_types";
import type { BarModel, BeatModel, ClefName, NotationModel, NoteModel, SpellingName, TrackModel } from "./model";
import { drawDecorations, type PlacedChord, prebendReach, techniqueHalfWidth } from "./notation_decorations";
import type { StaffView } from "./staff_views";

const SP = N.space;
const SIZE = NOTATION_MUSIC_SIZE;

export interface SpelledPitch {
  step: number;
  octave: number;
  alter: number;
}

const MAJOR_STEPS = [0, 2, 4, 5, 7, 9, 11];
const SHARP_ORDER = [3, 0, 4, 1, 5, 2, 6];
const FLAT_ORDER = [6, 2, 5, 1, 4, 0, 3];
const FORCED: Partial<Record<SpellingName, number>> = { natural: 0, sharp: 1, doubleSharp: 2, flat: -1, doubleFlat: -2 };

const mod = (a: number, n: number) => ((a % n) + n) % n;

/** How the key signature alters a step: +1, -1 or 0. */
export function keyAlter(key: number, step: number): number {
  if (key > 0 && SHARP_ORDER.slice(0, key).includes(step)) return 1;
  if (key < 0 && FLAT_ORDER.slice(0, -key).includes(step)) return -1;
  return 0;
}

function tryAlter(pitch: number, alter: number): SpelledPitch | null {
  const pc = mod(pitch - alter, 12);
  const step = MAJOR_STEPS.indexOf(pc);
  if (step < 0) return null;
  return { step, octave: Math.floor((pitch - alter - pc) / 12) - 1, alter };
}

/** The spelling of a pitch in a key, with an optional forced spelling. */
export function spell(pitch: number, key: number, spelling: SpellingName | null): SpelledPitch {
  const forced = spelling ? FORCED[spelling] : undefined;
  if (forced !== undefined) {
    const found = tryAlter(pitch, forced);
    if (found) return found;
  }
  for (const alter of [-1, 1]) {
    const found = tryAlter(pitch, alter);
    if (found && keyAlter(key, found.step) === alter) return found;
  }
  return tryAlter(pitch, 0) ?? tryAlter(pitch, key < 0 ? -1 : 1)!;
}

/** The staff's key: the bar's key moved by the staff's transposition, as -6 to 5. */
export function staffKey(key: number, transposition: number, percussion: boolean): number {
  if (percussion) return 0;
  const k = mod(Math.round(key) + 7 * Math.round(transposition), 12);
  return k > 5 ? k - 12 : k;
}

const CLEF_BASE: Record<ClefName, number> = { G2: 38, F4: 26, C3: 32, C4: 30, neutral: 38 };

/** Half spaces down from the top line. */
export function staffPosition(spelled: SpelledPitch, clef: ClefName, clefOctave: number): number {
  return CLEF_BASE[clef] + 7 * clefOctave - (spelled.octave * 7 + spelled.step);
}

type HeadClass = "whole" | "half" | "black";

function headClass(value: number): HeadClass {
  return value <= 1 ? "whole" : value === 2 ? "half" : "black";
}

const CLASS_SUFFIX: Record<HeadClass, string> = { whole: "Whole", half: "Half", black: "Black" };

export function headGlyph(note: NoteModel, value: number, percussion: boolean): string | null {
  const cls = headClass(value);
  if (percussion) {
    const name = note.drum?.heads[cls] ?? null;
    return name && hasGlyph(name) ? name : null;
  }
  if (value < 1 && !note.dead) return "noteheadDoubleWhole";
  if (note.dead) return `noteheadX${CLASS_SUFFIX[cls]}`;
  if (note.harmonic?.kind === "natural") return `noteheadDiamond${CLASS_SUFFIX[cls]}`;
  return `notehead${CLASS_SUFFIX[cls]}`;
}

const ACCIDENTALS: Record<number, string> = {
  [-2]: "accidentalDoubleFlat", [-1]: "accidentalFlat", 0: "accidentalNatural", 1: "accidentalSharp", 2: "accidentalDoubleSharp",
};

export interface HeadPlacement {
  note: NoteModel;
  position: number;
  glyph: string | null;
  harmonic: boolean;
  dx: number;
  alter: number;
}

export interface ChordLayout {
  beat: BeatModel;
  voice: number;
  up: boolean;
  scale: number;
  heads: HeadPlacement[];
  width: number;
  accidentals: { head: HeadPlacement; glyph: string; x: number }[];
  dots: { x: number; positions: number[] };
  ghosts: { top: number; bottom: number }[];
  flag: boolean;
  voices: boolean;
  left: number;
  right: number;
}

export interface RestLayout {
  beat: BeatModel;
  voice: number;
  position: number;
  glyph: string;
  centred: boolean;
}

export interface BarLayout {
  chords: Map<BeatModel, ChordLayout>;
  rests: Map<BeatModel, RestLayout>;
}

interface StaffInfo {
  lines: number;
  percussion: boolean;
  transposition: number;
}

function infoOf(track: TrackModel, view: StaffView): StaffInfo {
  const staff = track.staves[view.staff];
  return { lines: Math.min(5, Math.max(1, staff?.lines ?? 5)), percussion: view.kind === "percussion" || track.percussion, transposition: staff?.transposition ?? 0 };
}

interface Entry {
  beat: BeatModel;
  voice: number;
  order: number;
}

/** The accidental each note shows in a bar (null for none), by written start, graces first, then voice. */
export function barAccidentals(bar: BarModel, key: number, lineStart: boolean, spelled: Map<NoteModel, SpelledPitch>): Map<NoteModel, number | null> {
  const entries: Entry[] = [];
  for (const voice of bar.voices) voice.beats.forEach((beat, order) => entries.push({ beat, voice: voice.index, order }));
  entries.sort((a, b) => a.beat.start - b.beat.start || (a.beat.grace ? 0 : 1) - (b.beat.grace ? 0 : 1) || a.voice - b.voice || a.order - b.order);
  const state = new Map<number, number>();
  const shown = new Map<NoteModel, number | null>();
  for (const { beat } of entries) {
    for (const note of beat.notes) {
      const s = spelled.get(note);
      if (!s) continue;
      const index = s.octave * 7 + s.step;
      const before = state.get(index) ?? keyAlter(key, s.step);
      const tiedIn = note.tieFrom && beat.start === 0 && !beat.grace && !lineStart;
      shown.set(note, s.alter !== before && note.spelling !== "none" && !tiedIn ? s.alter : null);
      state.set(index, s.alter);
    }
  }
  return shown;
}

const layouts = new WeakMap<BarModel, Map<string, BarLayout>>();

function headWidth(glyph: string | null, scale: number): number {
  return glyphAdvance(glyph ?? "noteheadBlack", SIZE) * scale;
}

/** Positions above and below the middle decide the stems of one voice's beam group. */
function groupUp(positions: number[][], middle: number): boolean {
  const extremesUp = (all: number[]) => middle - Math.min(...all) <= Math.max(...all) - middle;
  const flat = positions.flat();
  if (flat.length === 0) return true;
  const above = flat.filter((p) => p < middle).length;
  const below = flat.filter((p) => p > middle).length;
  if (positions.length === 1 || above === below) return extremesUp(flat);
  const share = Math.min(above, below) / (above + below);
  if (share > 0 && share <= 0.34) return extremesUp(flat);
  const ups = positions.filter((p) => extremesUp(p)).length;
  return ups >= positions.length - ups;
}

/** The bar's chords and rests, kept per bar record and variant. */
export function barLayout(model: NotationModel, track: TrackModel, view: StaffView, barIndex: number, lineStart: boolean): BarLayout | null {
  const bar = track.staves[view.staff]?.bars[barIndex];
  if (!bar) return null;
  const info = infoOf(track, view);
  const beginsTied = bar.voices.some((v) => v.beats.some((b) => b.start === 0 && !b.grace && b.notes.some((n) => n.tieFrom)));
  const variant = `${lineStart || !beginsTied}|${info.percussion}|${model.style.beamsOverRests}`;
  let byVariant = layouts.get(bar);
  if (!byVariant) layouts.set(bar, (byVariant = new Map()));
  const cached = byVariant.get(variant);
  if (cached) return cached;
  const made = computeBarLayout(model, bar, info, barIndex, lineStart);
  byVariant.set(variant, made);
  return made;
}

function computeBarLayout(model: NotationModel, bar: BarModel, info: StaffInfo, barIndex: number, lineStart: boolean): BarLayout {
  const key = staffKey(bar.key, info.transposition, info.percussion);
  const middle = info.lines - 1;
  const spelled = new Map<NoteModel, SpelledPitch>();
  const positions = new Map<NoteModel, number>();
  const harmonics: ChordInput["harmonics"] = new Map();
  for (const voice of bar.voices) for (const beat of voice.beats) for (const note of beat.notes) {
    if (info.percussion) {
      positions.set(note, note.drum?.line ?? middle);
      continue;
    }
    const s = spell(note.pitch, key, note.spelling);
    spelled.set(note, s);
    positions.set(note, staffPosition(s, bar.clef, bar.clefOctave));
    if (note.harmonic && note.harmonic.above > 0) {
      const h = spell(note.pitch + note.harmonic.above, key, null);
      harmonics.set(note, { position: staffPosition(h, bar.clef, bar.clefOctave), alter: h.alter, shown: h.alter !== keyAlter(key, h.step) ? h.alter : null });
    }
  }
  const accidentals = info.percussion ? new Map<NoteModel, number | null>() : barAccidentals(bar, key, lineStart, spelled);
  const noteVoices = bar.voices.filter((v) => v.beats.some((b) => !b.rest && b.notes.length > 0 && !b.grace));
  const several = noteVoices.length >= 2;
  const upOfVoice = new Map<number, boolean>();
  noteVoices.forEach((v, i) => upOfVoice.set(v.index, noteVoices.length === 4 ? i % 2 === 0 : i === 0));
  const master = model.masterBars[barIndex];
  const chords = new Map<BeatModel, ChordLayout>();
  const rests = new Map<BeatModel, RestLayout>();
  for (const voice of bar.voices) {
    const up = new Map<BeatModel, boolean>();
    const flagged = new Set<BeatModel>();
    for (const group of beamGroups(voice.beats, master, model.style.beamsOverRests)) {
      const notes = group.beats.filter((b) => !b.rest && b.notes.length > 0);
      const groupIsUp = several ? (upOfVoice.get(voice.index) ?? false)
        : groupUp(notes.map((b) => b.notes.map((n) => positions.get(n)!)), middle);
      for (const b of group.beats) up.set(b, groupIsUp);
      const short = notes.filter((b) => b.duration >= 8);
      if (notes.length === 1 && short.length === 1) flagged.add(short[0]);
      for (const run of beamRuns(group.beats, flagged, model.style.beamsOverRests)) if (run.length === 1) flagged.add(run[0]);
    }
    const mainBeats = voice.beats.filter((b) => !b.grace);
    for (const beat of voice.beats) {
      if (beat.rest || beat.notes.length === 0) {
        if (beat.grace) continue;
        rests.set(beat, restLayout(beat, voice.index, bar, positions, middle, several, upOfVoice.get(voice.index) ?? true, mainBeats.length === 1));
        continue;
      }
      const grace = beat.grace !== null;
      chords.set(beat, chordLayout({
        beat, voice: voice.index, up: grace ? true : (up.get(beat) ?? true), grace, flag: grace || flagged.has(beat),
        several, positions, accidentals, harmonics, info,
      }));
    }
  }
  return { chords, rests };
}

/** Chords of an eighth or shorter, not flagged, in runs that a rest ends unless beams go over rests. */
function beamRuns(beats: BeatModel[], flagged: Set<BeatModel>, overRests: boolean): BeatModel[][] {
  const runs: BeatModel[][] = [[]];
  for (const beat of beats) {
    const chord = !beat.rest && beat.notes.length > 0;
    if (chord && beat.duration >= 8 && !flagged.has(beat)) runs[runs.length - 1].push(beat);
    else if (!chord && overRests) continue;
    else runs.push([]);
  }
  return runs.filter((r) => r.length > 0);
}

const REST_NAMES: Record<number, string> = {
  0.5: "restDoubleWhole", 1: "restWhole", 2: "restHalf", 4: "restQuarter", 8: "rest8th", 16: "rest16th", 32: "rest32nd", 64: "rest64th", 128: "rest128th",
};

function restLayout(
  beat: BeatModel, voice: number, bar: BarModel, positions: Map<NoteModel, number>, middle: number, several: boolean, up: boolean, alone: boolean,
): RestLayout {
  const glyph = REST_NAMES[beat.duration] ?? "restQuarter";
  let position = beat.duration <= 1 ? middle - 2 : middle;
  if (several) {
    const end = beat.start + beat.length;
    const others: number[] = [];
    for (const v of bar.voices) {
      if (v.index === voice) continue;
      for (const b of v.beats) {
        if (b.grace || b.start >= end || b.start + b.length <= beat.start) continue;
        for (const n of b.notes) others.push(positions.get(n)!);
      }
    }
    if (others.length > 0) {
      const info = glyphInfo(glyph);
      const bottom = () => position - 2 * info.bBoxSW[1];
      const top = () => position - 2 * info.bBoxNE[1];
      for (let guard = 0; guard < 40; guard++) {
        if (up && bottom() > Math.min(...others) - 1) position -= 2;
        else if (!up && top() < Math.max(...others) + 1) position += 2;
        else break;
      }
    }
  }
  return { beat, voice, position, glyph, centred: alone };
}

interface ChordInput {
  beat: BeatModel;
  voice: number;
  up: boolean;
  grace: boolean;
  flag: boolean;
  several: boolean;
  positions: Map<NoteModel, number>;
  accidentals: Map<NoteModel, number | null>;
  harmonics: Map<NoteModel, { position: number; alter: number; shown: number | null }>;
  info: StaffInfo;
}

function chordLayout(input: ChordInput): ChordLayout {
  const { beat, up, grace, info } = input;
  const scale = grace ? N.grace : 1;
  const value = beat.duration;
  const heads: HeadPlacement[] = [];
  for (const note of beat.notes) {
    const glyph = headGlyph(note, value, info.percussion);
    if (info.percussion && glyph === null) continue;
    heads.push({ note, position: input.positions.get(note)!, glyph, harmonic: false, dx: 0, alter: 0 });
    const extra = input.harmonics.get(note);
    if (extra) heads.push({ note, position: extra.position, glyph: `noteheadDiamond${CLASS_SUFFIX[headClass(value)]}`, harmonic: true, dx: 0, alter: extra.alter });
  }
  const width = Math.max(0, ...heads.map((h) => headWidth(h.glyph, scale)));
  // Seconds: walked from the stem's base.
  const walk = [...heads].sort((a, b) => (up ? b.position - a.position : a.position - b.position));
  let previous: HeadPlacement | null = null;
  for (const head of walk) {
    if (previous && ((Math.abs(head.position - previous.position) === 1 && previous.dx === 0) || (head.position === previous.position && previous.dx !== 0))) {
      head.dx = up ? width : -width;
    }
    previous = head;
  }
  // Ghost runs, top down.
  const ghosts: { top: number; bottom: number }[] = [];
  const byPosition = [...heads].sort((a, b) => a.position - b.position);
  for (const head of byPosition) {
    if (head.harmonic || !head.note.ghost) continue;
    const last = ghosts[ghosts.length - 1];
    if (last && head.position - last.bottom <= 2) last.bottom = head.position;
    else ghosts.push({ top: head.position, bottom: head.position });
  }
  const ghostRoom = ghosts.length > 0 ? (0.45 + 0.2) * SP * scale : 0;
  const headsLeft = Math.min(0, ...heads.map((h) => h.dx - headWidth(h.glyph, scale) / 2));
  const headsRight = Math.max(0, ...heads.map((h) => h.dx + headWidth(h.glyph, scale) / 2));
  // Accidental columns.
  const wanted: { head: HeadPlacement; glyph: string }[] = [];
  for (const head of byPosition) {
    const alter = head.harmonic ? input.harmonics.get(head.note)!.shown : input.accidentals.get(head.note) ?? null;
    if (alter === null || alter === undefined) continue;
    wanted.push({ head, glyph: ACCIDENTALS[Math.max(-2, Math.min(2, alter))] });
  }
  const columns: { members: { head: HeadPlacement; glyph: string }[]; width: number }[] = [];
  for (const item of wanted) {
    let column = columns.find((c) => c.members.every((m) => Math.abs(m.head.position - item.head.position) >= 6));
    if (!column) columns.push((column = { members: [], width: 0 }));
    column.members.push(item);
    column.width = Math.max(column.width, glyphAdvance(item.glyph, SIZE) * scale);
  }
  const accidentals: ChordLayout["accidentals"] = [];
  let edge = headsLeft - ghostRoom - N.accidentalGap * SP * scale;
  for (const column of columns) {
    for (const m of column.members) accidentals.push({ head: m.head, glyph: m.glyph, x: edge - glyphAdvance(m.glyph, SIZE) * scale });
    edge -= column.width + N.accidentalColumnGap * SP * scale;
  }
  const left = columns.length > 0 ? edge + N.accidentalColumnGap * SP * scale : headsLeft - ghostRoom;
  // Dots.
  const dotAdvance = glyphAdvance("augmentationDot", SIZE) * scale;
  let dotX = headsRight + ghostRoom + N.dotGap * SP * scale;
  if (input.flag && up && !grace) dotX += glyphAdvance("flag8thUp", SIZE) / 2;
  dotX += dotAdvance / 2;
  const dotPositions: number[] = [];
  if (beat.dots > 0) {
    for (const head of byPosition) {
      let p = head.position;
      if (mod(p, 2) === 0) p += input.several && !up ? 1 : -1;
      const last = dotPositions[dotPositions.length - 1];
      if (last !== undefined && p <= last) p = last + 2;
      if (!dotPositions.includes(p)) dotPositions.push(p);
    }
  }
  const dotsCount = Math.min(4, Math.max(0, beat.dots));
  let right = headsRight + ghostRoom;
  if (dotsCount > 0) right = Math.max(right, dotX + (dotsCount - 1) * N.dotStep * SP * scale + dotAdvance / 2);
  const beams = beamCount(value);
  if (input.flag && beams > 0) {
    const flag = glyphAdvance(`flag${FLAG_NAMES[beams - 1]}${up ? "Up" : "Down"}`, SIZE) * scale;
    right = Math.max(right, up ? width / 2 + flag : flag - width / 2);
  }
  return {
    beat, voice: input.voice, up, scale, heads, width, accidentals, dots: { x: dotX, positions: dotPositions }, ghosts,
    flag: input.flag, voices: input.several, left, right,
  };
}

const FLAG_NAMES = ["8th", "16th", "32nd", "64th", "128th"];

const CLEF_GLYPHS: Record<ClefName, string[]> = {
  G2: ["gClef15mb", "gClef8vb", "gClef", "gClef8va", "gClef15ma"],
  F4: ["fClef15mb", "fClef8vb", "fClef", "fClef8va", "fClef15ma"],
  C3: ["cClef", "cClef8vb", "cClef", "cClef", "cClef"],
  C4: ["cClef", "cClef8vb", "cClef", "cClef", "cClef"],
  neutral: ["unpitchedPercussionClef1", "unpitchedPercussionClef1", "unpitchedPercussionClef1", "unpitchedPercussionClef1", "unpitchedPercussionClef1"],
};
const CLEF_LINE: Record<ClefName, number> = { G2: 6, F4: 2, C3: 4, C4: 2, neutral: 4 };
const SHARP_POSITIONS = [0, 3, -1, 2, 5, 1, 4];
const FLAT_POSITIONS = [4, 1, 5, 2, 6, 3, 7];
const KEY_SHIFT: Record<ClefName, number> = { G2: 0, F4: 2, C3: 1, C4: -1, neutral: 0 };

/**
 * The clef glyph of a staff. A treble staff written an octave above its sound (the guitar's) shows the
 * treble clef with the 8 below; its notes are already placed that octave up, so only the glyph changes.
 */
function clefGlyph(clef: ClefName, octave: number, percussion: boolean, transposition = 0): string {
  if (percussion || clef === "neutral") return "unpitchedPercussionClef1";
  if (clef === "G2" && octave === 0 && transposition === 12) return "gClef8vb";
  const row = CLEF_GLYPHS[clef];
  if (octave < -2 || octave > 2) return row[2];
  const name = row[octave + 2];
  return clef === "C3" || clef === "C4" ? (octave === -1 ? "cClef8vb" : "cClef") : name;
}

interface HeaderPart {
  clef: { glyph: string; position: number; size: number } | null;
  key: { glyph: string; position: number }[];
}

function headerParts(track: TrackModel, view: StaffView, barIndex: number, lineStart: boolean, clefEveryLine: boolean): HeaderPart {
  const info = infoOf(track, view);
  const bars = track.staves[view.staff]?.bars ?? [];
  const bar = bars[barIndex];
  if (!bar) return { clef: null, key: [] };
  const before = bars[barIndex - 1];
  const changed = !info.percussion && before !== undefined && (before.clef !== bar.clef || before.clefOctave !== bar.clefOctave);
  const showClef = barIndex === 0 || (lineStart && clefEveryLine) || changed;
  const clef = showClef
    ? { glyph: clefGlyph(bar.clef, bar.clefOctave, info.percussion, info.transposition), position: CLEF_LINE[info.percussion ? "neutral" : bar.clef], size: !lineStart && changed && barIndex > 0 ? 0.75 * SIZE : SIZE }
    : null;
  const key: HeaderPart["key"] = [];
  if (!info.percussion) {
    const k = staffKey(bar.key, info.transposition, false);
    const previous = before ? staffKey(before.key, info.transposition, false) : 0;
    const shift = KEY_SHIFT[bar.clef];
    if (lineStart || k !== previous) {
      if (k === 0 && previous !== 0 && !lineStart) {
        const list = previous > 0 ? SHARP_POSITIONS : FLAT_POSITIONS;
        for (let i = 0; i < Math.abs(previous); i++) key.push({ glyph: "accidentalNatural", position: list[i] + shift });
      }
      const list = k > 0 ? SHARP_POSITIONS : FLAT_POSITIONS;
      for (let i = 0; i < Math.abs(k); i++) key.push({ glyph: k > 0 ? "accidentalSharp" : "accidentalFlat", position: list[i] + shift });
    }
  }
  return { clef, key };
}

export function headerWidth(track: TrackModel, view: StaffView, barIndex: number, lineStart: boolean, clefEveryLine: boolean): number {
  const parts = headerParts(track, view, barIndex, lineStart, clefEveryLine);
  const clefW = parts.clef ? glyphAdvance(parts.clef.glyph, parts.clef.size) : 0;
  const keyW = parts.key.reduce((sum, k) => sum + glyphAdvance(k.glyph, SIZE) + N.accidentalColumnGap * SP, 0);
  if (!parts.clef && parts.key.length === 0) return 0;
  return N.headerStart * SP + clefW + keyW + (parts.clef && parts.key.length > 0 ? N.headerGap * SP : 0) + 0.5 * SP;
}

function drawHeader(track: TrackModel, view: StaffView, barIndex: number, lineStart: boolean, clefEveryLine: boolean, x: number): DrawCommand[] {
  const parts = headerParts(track, view, barIndex, lineStart, clefEveryLine);
  const out: DrawCommand[] = [];
  let at = x + N.headerStart * SP;
  if (parts.clef) {
    out.push({ kind: "music", name: parts.clef.glyph, x: at, y: parts.clef.position * 4, size: parts.clef.size, paint: "text" });
    at += glyphAdvance(parts.clef.glyph, parts.clef.size);
    if (parts.key.length > 0) at += N.headerGap * SP;
  }
  for (const k of parts.key) {
    out.push({ kind: "music", name: k.glyph, x: at, y: k.position * 4, size: SIZE, paint: "text" });
    at += glyphAdvance(k.glyph, SIZE) + N.accidentalColumnGap * SP;
  }
  return out;
}

function clusterWidth(chord: ChordLayout | undefined): number {
  return chord ? 2 * Math.max(-chord.left, chord.right) + 0.3 * SP : 0;
}

/** The column measure of one bar on this staff. */
export function notationMeasurer(model: NotationModel, track: TrackModel, view: StaffView, barIndex: number, staffIndex: number): (columns: Column[]) => ColumnMeasure[] {
  return (columns) => {
    const layout = barLayout(model, track, view, barIndex, true);
    const pitched = view.kind !== "percussion";
    const staff = track.staves[view.staff];
    const bar = staff?.bars[barIndex];
    const key = bar ? staffKey(bar.key, staff.transposition, false) : 0;
    const smallHeads = model.style.bendsOnStaff && pitched;
    const drums = infoOf(track, view).percussion;
    return columns.map((column) => {
      let left = 0;
      let right = 0;
      let brushed = false;
      let bent = false;
      for (const slot of column.beats) {
        if (slot.staff !== staffIndex) continue;
        if (slot.beat.brush) brushed = true;
        if (slot.beat.notes.some((n) => n.bend?.points.some((p) => p.value > 0))) bent = true;
        // A prebend's bent-from head stands left of the note; a percussion symbol is centred on its head.
        if (smallHeads) for (const note of slot.beat.notes) left = Math.max(left, prebendReach(note, key));
        const chord = layout?.chords.get(slot.beat);
        if (chord) {
          left = Math.max(left, -chord.left);
          right = Math.max(right, chord.right);
          if (drums) {
            for (const head of chord.heads) {
              const half = head.glyph ? techniqueHalfWidth(head.note) : 0;
              left = Math.max(left, half - head.dx);
              right = Math.max(right, half + head.dx);
            }
          }
        }
        const rest = layout?.rests.get(slot.beat);
        if (rest) {
          const half = glyphAdvance(rest.glyph, SIZE) / 2;
          left = Math.max(left, half);
          right = Math.max(right, half);
        }
      }
      return {
        left: left + (brushed ? 1.4 * SP : 0),
        right,
        graces: column.graces.map((slot) => (slot.staff === staffIndex ? clusterWidth(layout?.chords.get(slot.beat)) : 0)),
        least: smallHeads && bent ? right + 3 * SP : 0,
      };
    });
  };
}

interface Reach {
  top: number;
  bottom: number;
}

function headY(position: number): number {
  return position * 4;
}

interface StemEnds {
  x: number;
  base: number;
  end: number;
  near: number;
}

function stemOf(chord: ChordLayout, x: number, lines: number): StemEnds {
  const positions = chord.heads.map((h) => h.position);
  const top = Math.min(...positions);
  const bottom = Math.max(...positions);
  const w = chord.width;
  const stemX = chord.up ? x + w / 2 - 0.5 : x - w / 2 + 0.5;
  const far = chord.up ? bottom : top;
  const near = chord.up ? top : bottom;
  const farHead = chord.heads.find((h) => h.position === far)!;
  const anchorName = chord.up ? "stemUpSE" : "stemDownNW";
  const anchor = farHead.glyph ? glyphInfo(farHead.glyph).anchors[anchorName] : undefined;
  const base = headY(far) - (anchor ? anchor[1] * SP * chord.scale : 0);
  const edge = 2 * (lines - 1);
  const d = chord.up ? near : edge - near;
  const beams = beamCount(chord.beat.duration);
  const shortening = d > 3 ? 0 : d === 2 || d === 3 || chord.flag ? 0.5 : 1;
  const extension = chord.flag && beams >= 3 ? (beams - 2) * 0.83 : 0;
  const length = (N.stem - shortening + extension) * SP * chord.scale;
  let end = chord.up ? headY(near) - length : headY(near) + length;
  const middle = headY(lines - 1);
  if (chord.up && positions.every((p) => p >= edge + 3)) end = Math.min(end, middle);
  if (!chord.up && positions.every((p) => p <= -3)) end = Math.max(end, middle);
  return { x: stemX, base, end, near: headY(near) };
}

function ledgerLines(chord: ChordLayout, x: number, lines: number): DrawCommand[] {
  const out: DrawCommand[] = [];
  const bottom = 2 * (lines - 1);
  const reach = 0.4 * SP * chord.scale;
  const seen = new Set<string>();
  for (const head of chord.heads) {
    const hx = x + head.dx;
    const half = headWidth(head.glyph, chord.scale) / 2;
    const add = (p: number) => {
      const key = `${p}|${Math.round(hx)}`;
      if (seen.has(key)) return;
      seen.add(key);
      out.push({ kind: "line", x1: hx - half - reach, y1: headY(p), x2: hx + half + reach, y2: headY(p), width: 1.2, paint: "staff" });
    };
    for (let p = -2; p >= head.position; p -= 2) add(p);
    for (let p = bottom + 2; p <= head.position; p += 2) add(p);
  }
  return out;
}

function flagCommand(beams: number, up: boolean, stemX: number, end: number, scale: number): DrawCommand {
  const name = `flag${FLAG_NAMES[Math.min(5, Math.max(1, beams)) - 1]}${up ? "Up" : "Down"}`;
  const anchor = glyphInfo(name).anchors[up ? "stemUpNW" : "stemDownSW"] ?? [0, 0];
  const s = (SIZE * scale) / 4;
  return { kind: "music", name, x: stemX - 0.5 - anchor[0] * s, y: end + anchor[1] * s, size: SIZE * scale, paint: "text" };
}

function drawChord(chord: ChordLayout, x: number, lines: number, reach: Reach, stemEnd: number | null, paint: Paint): DrawCommand[] {
  const out: DrawCommand[] = [...ledgerLines(chord, x, lines)];
  for (const head of chord.heads) {
    if (!head.glyph) continue;
    const w = headWidth(head.glyph, chord.scale);
    out.push({ kind: "music", name: head.glyph, x: x + head.dx - w / 2, y: headY(head.position), size: SIZE * chord.scale, paint });
    reach.top = Math.min(reach.top, headY(head.position) - 4);
    reach.bottom = Math.max(reach.bottom, headY(head.position) + 4);
  }
  for (const a of chord.accidentals) out.push({ kind: "music", name: a.glyph, x: x + a.x, y: headY(a.head.position), size: SIZE * chord.scale, paint });
  const r = glyphAdvance("augmentationDot", SIZE) * chord.scale / 2;
  for (let i = 0; i < Math.min(4, chord.beat.dots); i++) {
    for (const p of chord.dots.positions) out.push({ kind: "ellipse", cx: x + chord.dots.x + i * N.dotStep * SP * chord.scale, cy: headY(p), rx: r, ry: r, width: 0, paint });
  }
  for (const run of chord.ghosts) {
    const left = x + Math.min(...chord.heads.map((h) => h.dx - headWidth(h.glyph, chord.scale) / 2)) - 0.2 * SP;
    const right = x + Math.max(...chord.heads.map((h) => h.dx + headWidth(h.glyph, chord.scale) / 2)) + 0.2 * SP;
    const y1 = headY(run.top - 1);
    const y2 = headY(run.bottom + 1);
    const wide = 0.45 * SP * chord.scale;
    const mid = (y1 + y2) / 2;
    out.push(
      { kind: "path", width: 0, paint, fill: true, d: `M${left} ${y1}Q${left - 2 * wide} ${mid} ${left} ${y2}Q${left - wide} ${mid} ${left} ${y1}Z` },
      { kind: "path", width: 0, paint, fill: true, d: `M${right} ${y1}Q${right + 2 * wide} ${mid} ${right} ${y2}Q${right + wide} ${mid} ${right} ${y1}Z` },
    );
  }
  if (chord.beat.duration >= 2 && chord.heads.length > 0) {
    const stem = stemOf(chord, x, lines);
    const end = stemEnd ?? stem.end;
    out.push({ kind: "line", x1: stem.x, y1: stem.base, x2: stem.x, y2: end, width: M.thinLine, paint });
    reach.top = Math.min(reach.top, end);
    reach.bottom = Math.max(reach.bottom, end);
    const beams = beamCount(chord.beat.duration);
    if (stemEnd === null && chord.flag && beams > 0) out.push(flagCommand(beams, chord.up, stem.x, end, chord.scale));
    if (chord.beat.grace === "before") {
      const info = glyphInfo("flag8thUp");
      const sw = info.anchors.graceNoteSlashSW ?? [-0.6, -2.4];
      const ne = info.anchors.graceNoteSlashNE ?? [1.3, -0.8];
      const s = SP * chord.scale;
      out.push({ kind: "line", x1: stem.x + sw[0] * s, y1: end - sw[1] * s, x2: stem.x + ne[0] * s, y2: end - ne[1] * s, width: M.thinLine, paint });
    }
    if (chord.beat.tremolo && chord.beat.tremolo > 0) {
      const n = Math.min(4, Math.max(1, Math.round(chord.beat.tremolo)));
      out.push(centred(`tremolo${n}`, stem.x, (stem.base + end) / 2, SIZE * chord.scale));
    }
  } else if (chord.beat.tremolo && chord.beat.tremolo > 0 && chord.heads.length > 0) {
    const n = Math.min(4, Math.max(1, Math.round(chord.beat.tremolo)));
    const positions = chord.heads.map((h) => h.position);
    const y = chord.up ? headY(Math.min(...positions)) - 2 * SP : headY(Math.max(...positions)) + 2 * SP;
    out.push(centred(`tremolo${n}`, x, y, SIZE));
  }
  return out;
}

function centred(name: string, x: number, y: number, size: number): DrawCommand {
  const info = glyphInfo(name);
  const s = size / 4;
  return { kind: "music", name, size, paint: "text", x: x - ((info.bBoxNE[0] + info.bBoxSW[0]) / 2) * s, y: y + ((info.bBoxNE[1] + info.bBoxSW[1]) / 2) * s };
}

/** Beam lines of a run of two or more chords; answers each chord's stem end. */
export function beamRun(
  chords: { chord: ChordLayout; x: number }[], lines: number, flat: boolean,
): { ends: number[]; glyphs: DrawCommand[] } {
  const stems = chords.map(({ chord, x }) => stemOf(chord, x, lines));
  const up = chords[0].chord.up;
  const dir = up ? -1 : 1;
  const first = stems[0];
  const last = stems[stems.length - 1];
  let y1 = first.near + dir * N.stem * SP;
  let y2 = last.near + dir * N.stem * SP;
  const limit = flat ? 0 : N.beamRise * SP;
  if (Math.abs(y1 - y2) > limit) {
    // The end farther in the stem direction comes back toward the other.
    if ((y1 - y2) * dir > 0) y1 = y2 + dir * limit;
    else y2 = y1 + dir * limit;
  }
  const most = Math.max(...chords.map(({ chord }) => beamCount(chord.beat.duration)));
  const least = (N.shortestStem + (most - 1) * (N.beamThickness + N.beamGap)) * SP;
  const span = last.x - first.x;
  const lineAt = (x: number) => (span === 0 ? y1 : y1 + ((y2 - y1) * (x - first.x)) / span);
  let shift = 0;
  for (const stem of stems) {
    const length = (stem.near - lineAt(stem.x)) * -dir;
    if (length < least) shift = Math.max(shift, least - length);
  }
  const ends = stems.map((s) => lineAt(s.x) + dir * shift);
  const glyphs: DrawCommand[] = [];
  const thick = N.beamThickness * SP;
  const step = (N.beamThickness + N.beamGap) * SP;
  const counts = chords.map(({ chord }) => beamCount(chord.beat.duration));
  const at = (x: number, k: number) => lineAt(x) + dir * shift - dir * (k - 1) * step;
  const bar = (xa: number, xb: number, k: number) => {
    const ya = at(xa, k);
    const yb = at(xb, k);
    const t = -dir * thick;
    glyphs.push({ kind: "path", width: 0, paint: "text", fill: true, d: `M${xa} ${ya}L${xb} ${yb}L${xb} ${yb + t}L${xa} ${ya + t}Z` });
  };
  for (let k = 1; k <= most; k++) {
    for (let i = 0; i < stems.length; i++) {
      if (counts[i] < k) continue;
      if (i + 1 < stems.length && counts[i + 1] >= k) bar(stems[i].x - 0.5, stems[i + 1].x + 0.5, k);
      else if (i === 0 || counts[i - 1] < k) {
        if (i === 0) bar(stems[i].x - 0.5, stems[i].x + SP, k);
        else bar(stems[i].x - SP, stems[i].x + 0.5, k);
      }
    }
  }
  return { ends, glyphs };
}

/** One line of standard notation. */
export function drawNotationStaff(context: LineContext): StaffDrawing {
  const { model, track, view, viewIndex } = context;
  const shape = staffShape(track, view);
  const info = infoOf(track, view);
  const lines = info.lines;
  const glyphs: DrawCommand[] = [];
  const reach: Reach = { top: 0, bottom: shape.height };
  const ys = lines === 1 ? [0] : Array.from({ length: lines }, (_, i) => i * SP);
  for (const y of ys) glyphs.push({ kind: "line", x1: 0, y1: y, x2: context.width, y2: y, width: M.thinLine, paint: "staff" });
  const flat = info.percussion ? model.style.flatDrumBeams : model.style.flatBeams;
  const voiceChords: PlacedChord[][] = [[], [], [], []];
  context.bars.forEach((placed) => {
    const index = placed.plan.index;
    const header = drawHeader(track, view, index, placed.first, model.style.clefEveryLine, placed.x + placed.plan.furniture.repeat);
    // Clefs and key signatures reach above and below the staff as far as their ink.
    for (const command of header) {
      if (command.kind !== "music") continue;
      const ink = glyphInfo(command.name);
      reach.top = Math.min(reach.top, command.y - ink.bBoxNE[1] * (command.size / 4));
      reach.bottom = Math.max(reach.bottom, command.y - ink.bBoxSW[1] * (command.size / 4));
    }
    glyphs.push(...header);
    if (placed.plan.rest !== undefined) return;
    const layout = barLayout(model, track, view, index, placed.first);
    const bar = track.staves[view.staff]?.bars[index];
    if (!layout || !bar) return;
    const columns = placed.plan.columns;
    const middleX = placed.x + (placed.columnX[0] + placed.columnX[columns.length - 1]) / 2;
    const xOf = (beat: BeatModel) => context.beatX.get(beat);
    for (const [beat, rest] of layout.rests) {
      const x = rest.centred ? middleX : xOf(beat);
      if (x === undefined) continue;
      const w = glyphAdvance(rest.glyph, SIZE);
      const y = headY(rest.position);
      glyphs.push({ kind: "music", name: rest.glyph, x: x - w / 2, y, size: SIZE, paint: "text" });
      const r = glyphAdvance("augmentationDot", SIZE) / 2;
      const dotP = mod(rest.position, 2) === 0 ? rest.position - 1 : rest.position;
      for (let i = 0; i < Math.min(4, beat.dots); i++) glyphs.push({ kind: "ellipse", cx: x + w / 2 + N.dotGap * SP + i * N.dotStep * SP, cy: headY(dotP), rx: r, ry: r, width: 0, paint: "text" });
      const info2 = glyphInfo(rest.glyph);
      reach.top = Math.min(reach.top, y - info2.bBoxNE[1] * SP);
      reach.bottom = Math.max(reach.bottom, y - info2.bBoxSW[1] * SP);
    }
    const master = model.masterBars[index];
    for (const voice of bar.voices) {
      const stemEnds = new Map<BeatModel, number>();
      for (const group of beamGroups(voice.beats, master, model.style.beamsOverRests)) {
        const flaggedNow = new Set(group.beats.filter((b) => layout.chords.get(b)?.flag));
        const runs = beamRuns(group.beats, flaggedNow, model.style.beamsOverRests);
        for (const run of runs) {
          if (run.length < 2) continue;
          const members = run.map((beat) => ({ chord: layout.chords.get(beat)!, x: xOf(beat) ?? 0 }));
          if (members.some((m) => m.chord.heads.length === 0)) continue;
          const beamed = beamRun(members, lines, flat);
          run.forEach((beat, i) => stemEnds.set(beat, beamed.ends[i]));
          glyphs.push(...beamed.glyphs);
        }
        // A tuplet beat alone in its group (a dotted eighth filling a triplet) still shows its number.
        if (group.tuplet) glyphs.push(...tupletMark(group, layout, xOf, lines, stemEnds, reach, context, model.style.tupletBrackets));
      }
      const contentEnd = placed.x + placed.width - placed.plan.tail - M.barEnd;
      const main = voice.beats.filter((b) => !b.grace);
      for (const beat of voice.beats) {
        const chord = layout.chords.get(beat);
        const x = xOf(beat);
        if (!chord || x === undefined) continue;
        const stemEnd = stemEnds.get(beat) ?? null;
        glyphs.push(...drawChord(chord, x, lines, reach, stemEnd, "text"));
        if (beat.grace || chord.heads.length === 0) continue;
        const next = main[main.indexOf(beat) + 1];
        const end = (next && xOf(next)) ?? contentEnd;
        const list = voiceChords[voice.index] ?? (voiceChords[voice.index] = []);
        list.push({ beat, chord, x, bar: index, end, stemEnd: stemEnd ?? (beat.duration >= 2 ? stemOf(chord, x, lines).end : null) });
      }
    }
  });
  void viewIndex;
  const decorations = drawDecorations(context, voiceChords, lines, reach, info.percussion);
  glyphs.push(...decorations.glyphs);
  return { glyphs, shape, above: Math.max(0, -reach.top), below: Math.max(0, reach.bottom - shape.height), marks: decorations.marks };
}

function tupletMark(
  group: { beats: BeatModel[]; tuplet: string | null }, layout: BarLayout, xOf: (b: BeatModel) => number | undefined, lines: number,
  stemEnds: Map<BeatModel, number>, reach: Reach, context: LineContext, brackets: boolean,
): DrawCommand[] {
  const label = group.tuplet!;
  const firstX = xOf(group.beats[0]);
  const lastX = xOf(group.beats[group.beats.length - 1]);
  if (firstX === undefined || lastX === undefined) return [];
  const firstChord = group.beats.map((b) => layout.chords.get(b)).find((c) => c !== undefined);
  const up = firstChord?.up ?? true;
  let extreme = up ? 0 : 2 * (lines - 1) * 4;
  for (const beat of group.beats) {
    const chord = layout.chords.get(beat);
    if (!chord || chord.heads.length === 0) continue;
    const x = xOf(beat) ?? 0;
    const end = stemEnds.get(beat) ?? (beat.duration >= 2 ? stemOf(chord, x, lines).end : headY(up ? Math.min(...chord.heads.map((h) => h.position)) : Math.max(...chord.heads.map((h) => h.position))));
    extreme = up ? Math.min(extreme, end) : Math.max(extreme, end);
  }
  const y = up ? extreme - 1.2 * SP : extreme + 1.2 * SP;
  const x1 = firstX - 4;
  const x2 = lastX + 4;
  const mid = (x1 + x2) / 2;
  const out: DrawCommand[] = [{ kind: "text", x: mid, y, text: label, size: M.tupletSize, bold: false, italic: true, anchor: "middle", paint: "text" }];
  const w = context.measure(label, { size: M.tupletSize, italic: true });
  reach.top = Math.min(reach.top, y - M.tupletSize / 2);
  reach.bottom = Math.max(reach.bottom, y + M.tupletSize / 2);
  if (brackets && x2 - x1 > w + 8) {
    const hook = up ? y + 0.6 * SP : y - 0.6 * SP;
    const gap = w / 2 + 2;
    out.push(
      { kind: "path", width: M.thinLine, paint: "text", d: `M${x1} ${hook}L${x1} ${y}L${mid - gap} ${y}` },
      { kind: "path", width: M.thinLine, paint: "text", d: `M${mid + gap} ${y}L${x2} ${y}L${x2} ${hook}` },
    );
  }
  return out;
}

/** The notation drawer of one track's staff. */
export const notationDrawerFor: DrawerFactory = (model, track, view) => {
  const shape = staffShape(track, view);
  const drawer: StaffDrawer = {
    shape,
    header: (bar, lineStart) => headerWidth(track, view, bar, lineStart, model.style.clefEveryLine),
    measureColumns: (bar, columns, viewIndex) => notationMeasurer(model, track, view, bar, viewIndex)(columns),
    drawLine: (context) => drawNotationStaff(context),
  };
  return drawer;
};
