// What a line of a track must show, read straight from alphaTab's score: the
// fret texts of the tablature and the number of noteheads of the notes view,
// for a range of bars. The proofs compare these with what the program draws.
import { model } from "@coderline/alphatab";
import { bendKind, bendShape } from "../src/notation/bend_marks";
import { drumLookupFor } from "../src/notation/notation_model";

type Note = model.Note;
type Beat = model.Beat;

const HOLD_OR_RELEASE = new Set([model.BendType.Hold, model.BendType.Release]);
const SLIDES = new Set([model.SlideOutType.Shift, model.SlideOutType.Legato, model.SlideOutType.OutUp, model.SlideOutType.OutDown]);

/** Fret shown for a value with at most one decimal, as a harmonic's sum is written. */
const fretValue = (value: number) => String(Math.round(value * 10) / 10);

/**
 * The texts a note shows on tablature: its fret form, then its suffix when it
 * has one; none for a tie destination that repeats nothing but its fret.
 */
export function visibleFret(note: Note, firstColumn: boolean): [string, string?] | [] {
  const tied = note.isTieDestination;
  if (tied && !firstColumn) {
    const bend = note.hasBend && !HOLD_OR_RELEASE.has(note.bendType);
    const slide = note.slideInType === model.SlideInType.IntoFromBelow || note.slideInType === model.SlideInType.IntoFromAbove
      || SLIDES.has(note.slideOutType);
    const legato = note.isHammerPullOrigin && note.hammerPullDestination !== null;
    if (note.vibrato === model.VibratoType.None && !bend && !slide && !legato) return [];
  }
  let text = note.isDead ? "X" : note.harmonicType === model.HarmonicType.Natural ? `<${note.fret}>` : String(note.fret);
  if (tied || note.isGhost) text = `(${text})`;
  if (tied) return [text];
  const artificial = note.harmonicType !== model.HarmonicType.None && note.harmonicType !== model.HarmonicType.Natural;
  if (artificial && note.harmonicValue > 0) return [text, `<${fretValue(note.fret + note.harmonicValue)}>`];
  if (note.trillValue >= 0) return [text, `(${note.trillFret})`];
  return [text];
}

const isGrace = (beat: Beat) => beat.graceType !== model.GraceType.None;

/** The beats of a bar's voices that are drawn: not empty, in voice order. */
function barBeats(bar: model.Bar): Beat[] {
  return bar.voices.filter((v) => !v.isEmpty).flatMap((v) => v.beats.filter((b) => !b.isEmpty));
}

/** The fret texts of bars `first` to `last` (0-based) of a track's first staff, sorted; their suffixes apart. */
export function expectedFrets(track: model.Track, first: number, last: number): { frets: string[]; suffixes: string[] } {
  const frets: string[] = [];
  const suffixes: string[] = [];
  for (let b = first; b <= last; b++) {
    const beats = barBeats(track.staves[0].bars[b]);
    const plain = beats.filter((beat) => !isGrace(beat));
    const firstStart = plain.length > 0 ? Math.min(...plain.map((beat) => beat.displayStart)) : -1;
    for (const beat of beats) {
      if (beat.isRest) continue;
      const opening = !isGrace(beat) && beat.displayStart === firstStart;
      for (const note of beat.notes) {
        const [text, suffix] = visibleFret(note, opening);
        if (text !== undefined) frets.push(text);
        // Grace notes draw no suffix.
        if (suffix !== undefined && !isGrace(beat)) suffixes.push(suffix);
      }
    }
  }
  return { frets: frets.sort(), suffixes: suffixes.sort() };
}

/** The heads of a drum articulation for a beat's note value, or null when none is drawn. */
function drumHead(track: model.Track, beat: Beat, note: Note): string | null {
  const drum = drumLookupFor(track)(note.percussionArticulation);
  if (!drum) return null;
  const value = beat.duration as number;
  return (value <= 1 ? drum.heads.whole : value === 2 ? drum.heads.half : drum.heads.black) ?? null;
}

/**
 * Small heads a bent note shows on the staff: its targets (two for a bend and
 * release, none for a prebend held) and, for a prebend, the pitch it is bent from.
 */
function bendHeads(note: Note): number {
  const shape = bendShape(note.hasBend ? note.bendPoints?.map((p) => ({ offset: p.offset, value: p.value })) : undefined);
  const kind = shape ? bendKind(shape, note.isTieDestination) : null;
  if (!kind || kind === "hold") return 0;
  const from = kind.startsWith("prebend") ? 1 : 0;
  return from + (kind === "prebend" ? 0 : kind === "bendRelease" ? 2 : 1);
}

/**
 * Noteheads of bars `first` to `last` on the notes view: one per note, a second
 * for an artificial harmonic, small ones for the bends of main notes when bends
 * are drawn on the staff, none for a drum articulation without a head.
 */
export function expectedHeads(track: model.Track, first: number, last: number, bendsOnStaff: boolean): number {
  let heads = 0;
  for (const staff of track.staves) {
    for (let b = first; b <= last; b++) {
      for (const beat of barBeats(staff.bars[b])) {
        if (beat.isRest) continue;
        for (const note of beat.notes) {
          if (track.isPercussion) {
            if (drumHead(track, beat, note) !== null) heads += 1;
            continue;
          }
          heads += 1 + (bendsOnStaff && !isGrace(beat) ? bendHeads(note) : 0);
          const artificial = note.harmonicType !== model.HarmonicType.None && note.harmonicType !== model.HarmonicType.Natural;
          if (artificial && note.harmonicPitch > 0) heads += 1;
        }
      }
    }
  }
  return heads;
}
