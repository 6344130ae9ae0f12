// The read-only notation model of an imported score: plain records with short
// string enumerations, note values as durations and positions in ticks (960 a
// quarter). Drawing, playback building and plucks read only this.

export const TICKS_PER_WHOLE = 3840;

export interface TimeSignature {
  num: number;
  den: number;
}

export interface Beaming {
  unit: number;
  groups: number[];
}

export interface TempoChange {
  bpm: number;
  text: string;
  position: number;
  visible: boolean;
  linear: boolean;
}

export type TripletFeelName = "triplet16th" | "triplet8th" | "dotted16th" | "dotted8th" | "scottish16th" | "scottish8th";

export type DirectionName =
  | "fine" | "segno" | "segnoSegno" | "coda" | "doubleCoda" | "daCapo" | "daCapoAlCoda" | "daCapoAlDoubleCoda"
  | "daCapoAlFine" | "dalSegno" | "dalSegnoAlCoda" | "dalSegnoAlDoubleCoda" | "dalSegnoAlFine" | "dalSegnoSegno"
  | "dalSegnoSegnoAlCoda" | "dalSegnoSegnoAlDoubleCoda" | "dalSegnoSegnoAlFine" | "daCoda" | "daDoubleCoda";

export interface MasterBarModel {
  index: number;
  start: number;
  timeSignature: TimeSignature;
  beaming: Beaming | null;
  repeatStart: boolean;
  repeatCount: number;
  endings: number[];
  section: { marker: string; text: string } | null;
  tempos: TempoChange[];
  doubleBar: boolean;
  freeTime: boolean;
  tripletFeel: TripletFeelName | null;
  directions: DirectionName[];
}

export type ClefName = "neutral" | "C3" | "C4" | "F4" | "G2";

export interface BarModel {
  index: number;
  voices: VoiceModel[];
  clef: ClefName;
  clefOctave: number;
  key: number;
  minor: boolean;
}

export interface VoiceModel {
  index: number;
  beats: BeatModel[];
}

export interface CurvePoint {
  offset: number;
  value: number;
}

export interface OtherMark {
  kind: string;
  text: string;
}

export interface BeatModel {
  tick: number;
  start: number;
  length: number;
  duration: number;
  dots: number;
  tuplet: { num: number; den: number; starts: boolean } | null;
  rest: boolean;
  grace: "on" | "before" | null;
  notes: NoteModel[];
  text: string | null;
  chord: string | null;
  pickStroke: "up" | "down" | null;
  tremolo: number | null;
  fermata: "short" | "medium" | "long" | null;
  strike: "tap" | "slap" | "pop" | null;
  brush: { direction: "up" | "down"; arpeggio: boolean } | null;
  whammy: { kind: "dive" | "dip" | "hold" | "predive" | "prediveDive" | "custom"; points: CurvePoint[] } | null;
  vibrato: "slight" | "wide" | null;
  dynamic: string;
  hairpin: "crescendo" | "decrescendo" | null;
  ottava: "15ma" | "8va" | "8vb" | "15mb" | null;
  others: OtherMark[];
}

export type SpellingName = "none" | "natural" | "sharp" | "doubleSharp" | "flat" | "doubleFlat";

export type BendKind = "bend" | "release" | "bendRelease" | "hold" | "prebend" | "prebendBend" | "prebendRelease" | "custom";

export interface NoteModel {
  string: number;
  fret: number;
  pitch: number;
  spelling: SpellingName | null;
  drum: DrumArticulation | null;
  tieFrom: boolean;
  tieTo: boolean;
  bend: { kind: BendKind; points: CurvePoint[] } | null;
  slideIn: "fromBelow" | "fromAbove" | null;
  slideOut: "shift" | "legato" | "outUp" | "outDown" | null;
  legato: "pull" | "hammer" | null;
  legatoFrom: boolean;
  slideFrom: { kind: "shift" | "legato"; fret: number } | null;
  vibrato: "slight" | "wide" | null;
  trill: number | null;
  harmonic: { kind: "natural" | "artificial" | "pinch" | "tap" | "semi" | "feedback"; value: number; above: number } | null;
  dead: boolean;
  ghost: boolean;
  palmMute: boolean;
  letRing: boolean;
  staccato: boolean;
  accent: "normal" | "heavy" | "tenuto" | null;
  moved: unknown | null;
}

export type Placement = "above" | "inside" | "below" | "outside";

export interface DrumArticulation {
  line: number;
  heads: { black: string | null; half: string | null; whole: string | null };
  technique: { symbol: string; placement: Placement } | null;
}

export interface StaffModel {
  transposition: number;
  lines: number;
  bars: BarModel[];
}

export interface TrackModel {
  index: number;
  name: string;
  strings: number[];
  tuningName: string;
  capo: number;
  percussion: boolean;
  bars: BarModel[];
  staves: StaffModel[];
}

export type RhythmPlacement = "none" | "below" | "above";

export interface NotationStyle {
  clefEveryLine: boolean;
  flatBeams: boolean;
  flatDrumBeams: boolean;
  barLinesThrough: boolean;
  bendsOnStaff: boolean;
  dynamics: boolean;
  dottedTempo: boolean;
  stemsToFrets: boolean;
  rhythm: RhythmPlacement[];
  multirests: boolean;
  circles: boolean;
  barNumbers: "all" | "lineStart" | "none";
  beamsOverRests: boolean;
  tupletBrackets: boolean;
  spansOverRests: { palmMute: boolean; letRing: boolean; rasgueado: boolean; pickScrape: boolean };
}

export interface NotationModel {
  masterBars: MasterBarModel[];
  tracks: TrackModel[];
  style: NotationStyle;
}

/** A time signature with a part of zero or less (or not a number) reads as 4/4, as playback reads it. */
export function soundSignature(signature: TimeSignature): TimeSignature {
  return signature.num > 0 && signature.den > 0 ? signature : { num: 4, den: 4 };
}

/** The bar length in ticks. */
export function barTicks(signature: TimeSignature): number {
  const { num, den } = soundSignature(signature);
  return (num * TICKS_PER_WHOLE) / den;
}
