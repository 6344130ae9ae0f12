// Builds the notation model from an imported score. The score is only read.
import { model } from "@coderline/alphatab";
import { hasGlyph } from "./glyphs";
import type {
  BarModel, BeatModel, BendKind, ClefName, CurvePoint, DirectionName, DrumArticulation, MasterBarModel,
  NotationModel, NoteModel, OtherMark, Placement, SpellingName, StaffModel, TimeSignature, TrackModel,
  TripletFeelName, VoiceModel,
} from "./model";
import { TICKS_PER_WHOLE, barTicks } from "./model";
import { notationStyle } from "./notation_style";
import { PERCUSSION_TABLE } from "./percussion_table";
import type { StylePair } from "./stylesheet_reader";

type Score = model.Score;
type Beat = model.Beat;
type Note = model.Note;

/** A retuning's verdict per moved note. */
export type MovedNotes = ReadonlyMap<Note, unknown>;

const TRIPLET_FEELS: TripletFeelName[] = ["triplet16th", "triplet8th", "dotted16th", "dotted8th", "scottish16th", "scottish8th"];
const DIRECTIONS: DirectionName[] = [
  "fine", "segno", "segnoSegno", "coda", "doubleCoda", "daCapo", "daCapoAlCoda", "daCapoAlDoubleCoda", "daCapoAlFine",
  "dalSegno", "dalSegnoAlCoda", "dalSegnoAlDoubleCoda", "dalSegnoAlFine", "dalSegnoSegno", "dalSegnoSegnoAlCoda",
  "dalSegnoSegnoAlDoubleCoda", "dalSegnoSegnoAlFine", "daCoda", "daDoubleCoda",
];
const CLEFS: ClefName[] = ["neutral", "C3", "C4", "F4", "G2"];
const CLEF_OCTAVES = [2, 1, 0, -1, -2];
const DYNAMICS = [
  "ppp", "pp", "p", "mp", "mf", "f", "ff", "fff", "pppp", "ppppp", "pppppp", "ffff", "fffff", "ffffff", "sf", "sfp",
  "sfpp", "fp", "rf", "rfz", "sfz", "sffz", "fz", "n", "pf", "sfzp",
];
const SPELLINGS: (SpellingName | null)[] = [null, "none", "natural", "sharp", "doubleSharp", "flat", "doubleFlat"];
const BEND_KINDS: Record<number, BendKind> = { 2: "bend", 3: "release", 4: "bendRelease", 5: "hold", 6: "prebend", 7: "prebendBend", 8: "prebendRelease" };
const WHAMMY_KINDS = { 2: "dive", 3: "dip", 4: "hold", 5: "predive", 6: "prediveDive" } as const;
const HARMONICS = { 1: "natural", 2: "artificial", 3: "pinch", 4: "tap", 5: "semi", 6: "feedback" } as const;
const PLACEMENTS: Placement[] = ["above", "inside", "below", "outside"];
const SLIDES_OUT = ["shift", "legato", "outUp", "outDown"] as const;
const ACCENTS = ["normal", "heavy", "tenuto"] as const;
const FERMATAS = ["short", "medium", "long"] as const;
const OTTAVA_SHIFTS = [24, 12, 0, -12, -24];
const ORNAMENTS: Record<number, string> = { 1: "inv. turn", 2: "turn", 3: "upper mord.", 4: "lower mord." };
const FADES: Record<number, string> = { 1: "fade in", 2: "fade out", 3: "vol. swell" };

function byCode<T>(table: readonly T[], code: number): T | undefined {
  return Number.isInteger(code) && code >= 0 && code < table.length ? table[code] : undefined;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** A finite number or the fallback. */
function finite(value: number | null | undefined, fallback = 0): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function points(list: model.BendPoint[] | null): CurvePoint[] {
  return (list ?? []).map((p) => ({ offset: finite(p.offset), value: finite(p.value) }));
}

/** The note value of an imported duration: 1 whole ... 128; negative values are longer notes. */
export function noteValue(duration: number): number {
  return duration < 0 ? 1 / -duration : duration;
}

const ROMAN = ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"];

/** A barre fret as written: Roman numerals up to 99, digits above (a damaged fret stays short). */
export function barreNumeral(fret: number): string {
  if (fret > 99 || !Number.isInteger(fret)) return String(fret);
  if (fret <= 12) return ROMAN[fret];
  return "X".repeat(Math.floor(fret / 10)) + ROMAN[fret % 10];
}

function timerText(milliseconds: number): string {
  const seconds = Math.floor(milliseconds / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function mayHaveOthers(beat: Beat): boolean {
  if (beat.barreFret > 0 || beat.rasgueado !== 0 || beat.fade !== 0 || beat.wahPedal !== 0 || beat.golpe !== 0) return true;
  if (beat.deadSlapped || beat.showTimer) return true;
  for (const note of beat.notes) {
    if (note.ornament !== 0 || note.isLeftHandTapped || note.slideOutType >= model.SlideOutType.PickSlideDown || note.showStringNumber) return true;
  }
  return false;
}

/** The beat's text techniques in drawing order, each (kind, text) once. */
export function collectOthers(beat: Beat, stringCount: number): OtherMark[] {
  const out: OtherMark[] = [];
  if (!mayHaveOthers(beat)) return out;
  const add = (kind: string, text: string) => {
    if (text && !out.some((o) => o.kind === kind && o.text === text)) out.push({ kind, text });
  };
  if (beat.barreFret > 0) add("barre", `${beat.barreShape === model.BarreShape.Half ? "1/2" : ""}B ${barreNumeral(beat.barreFret)}`);
  if (beat.rasgueado !== model.Rasgueado.None) add("rasgueado", "rasg.");
  const fade = FADES[beat.fade];
  if (fade) add("fade", fade);
  if (beat.wahPedal !== model.WahPedal.None) add("wah", beat.wahPedal === model.WahPedal.Open ? "o" : "+");
  if (beat.golpe !== model.GolpeType.None) add("golpe", "golpe");
  if (beat.deadSlapped) add("deadSlap", "dead slap");
  if (beat.showTimer && beat.timer !== null && Number.isFinite(beat.timer)) add("timer", timerText(beat.timer));
  for (const note of beat.notes) {
    const ornament = ORNAMENTS[note.ornament];
    if (ornament) add("ornament", ornament);
    if (note.isLeftHandTapped) add("leftHandTap", "L.H. tap");
    if (note.slideOutType === model.SlideOutType.PickSlideDown || note.slideOutType === model.SlideOutType.PickSlideUp) {
      add("pickScrape", "P.S.");
    }
    if (note.showStringNumber) add("stringNumber", String.fromCharCode(9312 + (stringCount - note.string + 1) - 1));
  }
  return out;
}

function headName(symbol: number, fallback: string): string | null {
  const name = model.MusicFontSymbol[symbol] as string | undefined;
  if (!name || name === "None" || name === "NoteheadNull") return null;
  const glyph = name[0].toLowerCase() + name.slice(1);
  return hasGlyph(glyph) ? glyph : fallback;
}

function ownArticulation(source: model.InstrumentArticulation): DrumArticulation {
  const technique = model.MusicFontSymbol[source.techniqueSymbol] as string | undefined;
  const glyph = technique ? technique[0].toLowerCase() + technique.slice(1) : "";
  return {
    line: clamp(Math.round(finite(source.staffLine)), -40, 40),
    heads: {
      black: headName(source.noteHeadDefault, "noteheadBlack"),
      half: headName(source.noteHeadHalf, "noteheadHalf"),
      whole: headName(source.noteHeadWhole, "noteheadWhole"),
    },
    technique: glyph && hasGlyph(glyph)
      ? { symbol: glyph, placement: byCode(PLACEMENTS, source.techniqueSymbolPlacement) ?? "above" }
      : null,
  };
}

/** The drum articulation of an articulation number for one track. */
export function drumLookupFor(track: model.Track): (n: number) => DrumArticulation | null {
  const own = new Map<number, DrumArticulation>();
  const list = track.percussionArticulations;
  return (n) => {
    if (!(n >= 0)) return null;
    if (n < list.length) {
      let found = own.get(n);
      if (!found) own.set(n, (found = ownArticulation(list[n])));
      return found;
    }
    return PERCUSSION_TABLE.get(n) ?? null;
  };
}

function beamingAt(bars: model.MasterBar[], index: number): MasterBarModel["beaming"] {
  for (let i = index; i >= 0; i--) {
    const rules = bars[i].beamingRules;
    if (!rules) continue;
    const first = rules.groups.entries().next();
    if (first.done) return null;
    const [unit, groups] = first.value;
    return unit > 0 && groups.length > 0 ? { unit, groups: [...groups] } : null;
  }
  return null;
}

function masterBarModel(bars: model.MasterBar[], index: number): MasterBarModel {
  const bar = bars[index];
  const endings: number[] = [];
  for (let n = 0; n < 32; n++) if ((bar.alternateEndings >>> n) & 1) endings.push(n + 1);
  return {
    index: bar.index,
    start: finite(bar.start),
    timeSignature: { num: bar.timeSignatureNumerator, den: bar.timeSignatureDenominator },
    beaming: beamingAt(bars, index),
    repeatStart: bar.isRepeatStart,
    repeatCount: bar.isRepeatEnd ? bar.repeatCount : 0,
    endings,
    section: bar.section ? { marker: bar.section.marker ?? "", text: bar.section.text ?? "" } : null,
    tempos: bar.tempoAutomations
      .filter((a) => a.type === model.AutomationType.Tempo)
      .map((a) => ({ bpm: finite(a.value), text: a.text ?? "", position: finite(a.ratioPosition), visible: a.isVisible, linear: a.isLinear })),
    doubleBar: bar.isDoubleBar,
    freeTime: bar.isFreeTime,
    tripletFeel: byCode(TRIPLET_FEELS, bar.tripletFeel - 1) ?? null,
    directions: [...(bar.directions ?? [])].sort((a, b) => a - b).map((d) => byCode(DIRECTIONS, d)).filter((d) => d !== undefined),
  };
}

interface StaffContext {
  stringCount: number;
  drums: ((n: number) => DrumArticulation | null) | null;
  moved: MovedNotes;
  /** The staff's tuning as alphaTab lists it (highest first), its capo and transpositions. */
  tuning: number[];
  capo: number;
  transposition: number;
  displayTransposition: number;
  /** The clef octave's shift of the bar being read. */
  clefShift: number;
}

/** The open pitch of a string as alphaTab counts strings (1 = lowest), capo included. */
function openPitch(string: number, context: StaffContext): number {
  const { tuning } = context;
  return context.capo + (tuning.length > 0 ? tuning[tuning.length - string] : 0);
}

/**
 * The displayed pitch without bend, as alphaTab's note gives it, from values
 * read once per staff and bar rather than through the note's parent chain.
 */
function shownPitch(note: Note, ottava: number, context: StaffContext): number {
  const stringed = note.string >= 0;
  const transposition = context.transposition;
  let value = 0;
  if (!stringed && note.percussionArticulation >= 0) value = note.percussionArticulation;
  else if (stringed) value = note.fret + openPitch(note.string, context) - transposition;
  else if (note.octave >= 0 && note.tone >= 0) value = note.octave * 12 + note.tone - transposition;
  // Other harmonics add their pitch to what sounds, and the display takes it off again.
  if (stringed && note.harmonicType === model.HarmonicType.Natural) {
    value = note.harmonicPitch + openPitch(note.string, context) - transposition;
  }
  return value - (OTTAVA_SHIFTS[ottava] ?? 0) - context.clefShift - context.displayTransposition;
}

function noteModel(note: Note, ottava: number, context: StaffContext): NoteModel {
  const legatoTarget = note.isHammerPullOrigin ? note.hammerPullDestination : null;
  const slideOrigin = note.slideOrigin;
  const originSlide = slideOrigin?.slideOutType;
  const harmonic = HARMONICS[note.harmonicType as keyof typeof HARMONICS];
  return {
    string: note.string - 1,
    fret: note.fret,
    pitch: clamp(Math.round(finite(shownPitch(note, ottava, context), 60)), 0, 127),
    spelling: byCode(SPELLINGS, note.accidentalMode) ?? null,
    drum: context.drums ? context.drums(note.percussionArticulation) : null,
    tieFrom: note.isTieDestination,
    tieTo: note.isTieOrigin,
    bend: note.hasBend ? { kind: BEND_KINDS[note.bendType] ?? "custom", points: points(note.bendPoints) } : null,
    slideIn: note.slideInType === model.SlideInType.IntoFromBelow ? "fromBelow"
      : note.slideInType === model.SlideInType.IntoFromAbove ? "fromAbove" : null,
    slideOut: SLIDES_OUT[note.slideOutType - 1] ?? null,
    legato: legatoTarget ? (legatoTarget.fret < note.fret ? "pull" : "hammer") : null,
    legatoFrom: note.isHammerPullDestination,
    slideFrom: slideOrigin && (originSlide === model.SlideOutType.Shift || originSlide === model.SlideOutType.Legato)
      ? { kind: originSlide === model.SlideOutType.Shift ? "shift" : "legato", fret: slideOrigin.fret }
      : null,
    vibrato: note.vibrato === model.VibratoType.Slight ? "slight" : note.vibrato === model.VibratoType.Wide ? "wide" : null,
    trill: note.trillValue >= 0 ? note.trillValue - openPitch(note.string, context) : null,
    harmonic: harmonic
      ? { kind: harmonic, value: finite(note.harmonicValue), above: harmonic === "natural" ? 0 : note.harmonicPitch }
      : null,
    dead: note.isDead,
    ghost: note.isGhost,
    palmMute: note.isPalmMute,
    letRing: note.isLetRing,
    staccato: note.isStaccato,
    accent: ACCENTS[note.accentuated - 1] ?? null,
    moved: context.moved.size > 0 ? (context.moved.get(note) ?? null) : null,
  };
}

function beatModel(beat: Beat, barStart: number, context: StaffContext): BeatModel {
  const group = beat.hasTuplet ? beat.tupletGroup : null;
  const chord = beat.hasChord ? beat.chord : null;
  const tremolo = beat.tremoloPicking?.marks ?? 0;
  const brush = beat.brushType;
  const ottava = beat.ottava;
  return {
    tick: barStart + finite(beat.playbackStart),
    start: finite(beat.displayStart),
    length: finite(beat.displayDuration),
    duration: noteValue(beat.duration),
    dots: beat.dots,
    tuplet: beat.hasTuplet ? { num: beat.tupletNumerator, den: beat.tupletDenominator, starts: group?.beats[0] === beat } : null,
    rest: beat.isRest,
    grace: beat.graceType === model.GraceType.OnBeat ? "on" : beat.graceType === model.GraceType.None ? null : "before",
    notes: beat.notes.map((note) => noteModel(note, ottava, context)),
    text: beat.text ? beat.text : null,
    chord: chord && chord.name && chord.showName ? chord.name : null,
    pickStroke: beat.pickStroke === model.PickStroke.Up ? "up" : beat.pickStroke === model.PickStroke.Down ? "down" : null,
    tremolo: tremolo > 0 ? tremolo : null,
    fermata: beat.fermata ? (byCode(FERMATAS, beat.fermata.type) ?? null) : null,
    strike: beat.tap ? "tap" : beat.slap ? "slap" : beat.pop ? "pop" : null,
    brush: brush >= 1 && brush <= 4
      ? { direction: brush === model.BrushType.BrushUp || brush === model.BrushType.ArpeggioUp ? "up" : "down", arpeggio: brush >= 3 }
      : null,
    whammy: beat.hasWhammyBar
      ? { kind: WHAMMY_KINDS[beat.whammyBarType as keyof typeof WHAMMY_KINDS] ?? "custom", points: points(beat.whammyBarPoints) }
      : null,
    vibrato: beat.vibrato === model.VibratoType.Slight ? "slight" : beat.vibrato === model.VibratoType.Wide ? "wide" : null,
    dynamic: byCode(DYNAMICS, beat.dynamics) ?? "f",
    hairpin: beat.crescendo === model.CrescendoType.Crescendo ? "crescendo"
      : beat.crescendo === model.CrescendoType.Decrescendo ? "decrescendo" : null,
    ottava: ottava === model.Ottavia._15ma ? "15ma" : ottava === model.Ottavia._8va ? "8va"
      : ottava === model.Ottavia._8vb ? "8vb" : ottava === model.Ottavia._15mb ? "15mb" : null,
    others: collectOthers(beat, context.stringCount),
  };
}

function fillerRest(tick: number, start: number, value: number): BeatModel {
  return {
    tick, start, length: TICKS_PER_WHOLE / value, duration: value, dots: 0, tuplet: null, rest: true, grace: null,
    notes: [], text: null, chord: null, pickStroke: null, tremolo: null, fermata: null, strike: null, brush: null,
    whammy: null, vibrato: null, dynamic: "f", hairpin: null, ottava: null, others: [],
  };
}

/**
 * Rests that fill a bar of the given signature, the first from `first` (a
 * note value), every later one from a whole; each halved while it is longer
 * than what is left.
 */
export function fillWithRests(signature: TimeSignature, first: number, barStart: number): BeatModel[] {
  const length = barTicks(signature);
  const rests: BeatModel[] = [];
  let value = first > 0 && Number.isFinite(first) ? first : 1;
  let at = 0;
  while (at < length) {
    while (TICKS_PER_WHOLE / value > length - at && value < 128) value *= 2;
    rests.push(fillerRest(barStart + at, at, value));
    at += TICKS_PER_WHOLE / value;
    value = 1;
  }
  return rests;
}

function barModel(bar: model.Bar, master: MasterBarModel, context: StaffContext): BarModel {
  context.clefShift = OTTAVA_SHIFTS[bar.clefOttava] ?? 0;
  const voices: VoiceModel[] = [];
  for (const voice of bar.voices) {
    if (voice.isEmpty) continue;
    const beats = voice.beats.filter((b) => !b.isEmpty).map((b) => beatModel(b, master.start, context));
    if (beats.length > 0) voices.push({ index: voice.index, beats });
  }
  const firstBeat = bar.voices[0]?.beats[0];
  if (voices.length === 0 && firstBeat) {
    voices.push({ index: 0, beats: fillWithRests(master.timeSignature, noteValue(firstBeat.duration), master.start) });
  }
  return {
    index: bar.index,
    voices,
    clef: byCode(CLEFS, bar.clef) ?? "G2",
    clefOctave: byCode(CLEF_OCTAVES, bar.clefOttava) ?? 0,
    key: bar.keySignature,
    minor: bar.keySignatureType === model.KeySignatureType.Minor,
  };
}

function staffModel(staff: model.Staff, masters: MasterBarModel[], moved: MovedNotes): StaffModel {
  const tuning = staff.tuning;
  const context: StaffContext = {
    stringCount: tuning.length,
    drums: staff.isPercussion ? drumLookupFor(staff.track) : null,
    moved,
    tuning,
    capo: staff.capo,
    transposition: staff.transpositionPitch,
    displayTransposition: staff.displayTranspositionPitch,
    clefShift: 0,
  };
  const lines = finite(staff.standardNotationLineCount, 5);
  return {
    transposition: -staff.displayTranspositionPitch,
    lines: staff.standardNotationLineCount == null ? 5 : clamp(Math.round(lines), 1, 5),
    bars: staff.bars.map((bar, i) => barModel(bar, masters[i] ?? masters[masters.length - 1], context)),
  };
}

function trackModel(track: model.Track, masters: MasterBarModel[], moved: MovedNotes): TrackModel {
  const staves = track.staves.map((staff) => staffModel(staff, masters, moved));
  const first = track.staves[0];
  return {
    index: track.index,
    name: track.name ?? "",
    strings: first ? [...first.tuning].reverse() : [],
    tuningName: first?.isStringed ? (first.tuningName ?? "") : "",
    capo: first?.capo ?? 0,
    percussion: first?.isPercussion ?? false,
    bars: staves[0]?.bars ?? [],
    staves,
  };
}

/** The notation model of an imported score; `stylesheet` is the file's own, null when it has none. */
export function toNotationModel(score: Score, moved: MovedNotes = new Map(), stylesheet: StylePair[] | null = null): NotationModel {
  const masterBars = score.masterBars.map((_, i) => masterBarModel(score.masterBars, i));
  return {
    masterBars,
    tracks: score.tracks.map((track) => trackModel(track, masterBars, moved)),
    style: notationStyle(stylesheet),
  };
}
