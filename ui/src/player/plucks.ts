// Plucks of a sampled guitar or bass track: one per struck string, with its
// technique, pick direction, cue, gain, let ring, vibrato and pitch curve,
// made from the notation model bar by bar along the passes of the piece.
import type { BeatModel, CurvePoint, MasterBarModel, NoteModel, TrackModel, TripletFeelName } from "../notation/model";

export const Technique = { sustain: 0, palmMute: 1, dead: 2, naturalHarmonic: 3, pinchHarmonic: 4, hammerOn: 5, pullOff: 6 } as const;
export type Cue = "start" | "afterAttack" | "slideStep";

export interface PluckJson {
  tick: number;
  endTick: number;
  channel: number;
  string: number;
  key: number;
  velocity: number;
  technique: number;
  stroke: number;
  cue: Cue;
  gain: number;
  letRing: boolean;
  vibrato: number;
  curve: [number, number][];
}

export interface PassLike {
  bar: number;
  start: number;
}

export const MAX_CURVE_POINTS = 32;
const QUARTER = 960;
const RING = 3840;
const DEAD_SLAP_TICKS = 60;
const SLIDE_IN_TICKS = 32;
const TRILL_STEP = 240;

const SWING: Record<TripletFeelName, [number, number, number]> = {
  triplet8th: [480, 640, 320],
  dotted8th: [480, 720, 240],
  scottish8th: [480, 240, 720],
  triplet16th: [240, 320, 160],
  dotted16th: [240, 360, 120],
  scottish16th: [240, 120, 360],
};

const DYNAMIC_STEPS: Record<string, number> = {
  ppp: 0, pp: 1, p: 2, mp: 3, mf: 4, f: 5, ff: 6, fff: 7, ffff: 8, fffff: 9, ffffff: 10,
  sf: 6, sfp: 6, sfzp: 6, sfpp: 6, sfz: 6, fz: 6, fp: 5, rf: 5, rfz: 5, sffz: 5, pf: 4.5,
  pppp: -0.3125, ppppp: -0.625, pppppp: -0.75, n: -0.875,
};

// Semitones above the open string of a natural harmonic, by the first row whose
// fret is at least the harmonic's value.
const NATURAL_HARMONICS: [number, number][] = [
  [2.4, 36], [2.7, 34], [3, 0], [3.5, 31], [4, 28], [5, 24], [6, 34], [7, 19], [8.5, 36], [9, 28], [10, 34], [11, 0],
  [12, 12], [13.99, 0], [15, 34], [16, 28], [17, 36], [18, 0], [19, 19], [21, 0], [22, 36], [24, 24],
];
const LOWEST_NODE = 2.4;
const HIGHEST_NODE = 24;

const GAIN = { hammerOn: 0.8, pullOff: 0.7, tap: 0.8, pinchLayer: 0.8, semiLayer: 0.5 };
const VIBRATO = { slight: 0.375, wide: 0.6375 };

export function naturalHarmonicInterval(value: number): number {
  if (!(value >= LOWEST_NODE - 1e-6) || value > HIGHEST_NODE + 1e-6) return 0;
  for (const [fret, semitones] of NATURAL_HARMONICS) if (fret >= value - 1e-6) return semitones;
  return 0;
}

export function dynamicStep(mark: string): number {
  return DYNAMIC_STEPS[mark] ?? 5;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const clampKey = (key: number) => clamp(Math.round(key), 0, 127);

interface LineBeat {
  beat: BeatModel;
  bar: number;
}

/** Each staff's voices as lines of beats across the bars, in bar order. */
export function voiceLines(track: TrackModel): LineBeat[][] {
  const lines: LineBeat[][] = [];
  for (const staff of track.staves) {
    const voices = Math.max(0, ...staff.bars.map((bar) => bar.voices.length));
    for (let v = 0; v < voices; v++) {
      const line: LineBeat[] = [];
      staff.bars.forEach((bar, b) => {
        for (const beat of bar.voices[v]?.beats ?? []) line.push({ beat, bar: b });
      });
      lines.push(line);
    }
  }
  return lines;
}

export interface PlacedBeat {
  /** Index in the voice line. */
  at: number;
  start: number;
  duration: number;
}

/** The beats of one bar of a line placed at a pass, with the bar's swing. */
export function placeBar(
  line: LineBeat[],
  bar: number,
  master: Pick<MasterBarModel, "start" | "tripletFeel">,
  passStart: number,
): PlacedBeat[] {
  const ats: number[] = [];
  line.forEach((entry, i) => {
    if (entry.bar === bar) ats.push(i);
  });
  const offsets = ats.map((i) => line[i].beat.tick - master.start);
  const durations = ats.map((i, k) =>
    k + 1 < ats.length ? line[ats[k + 1]].beat.tick - line[i].beat.tick : line[i].beat.length);
  const swing = master.tripletFeel ? SWING[master.tripletFeel] : undefined;
  if (swing) {
    const [interval, first, second] = swing;
    for (let k = 0; k + 1 < ats.length; k++) {
      if (durations[k] === interval && offsets[k] % (2 * interval) === 0
        && offsets[k + 1] === offsets[k] + interval && durations[k + 1] === interval) {
        durations[k] = first;
        offsets[k + 1] -= interval - first;
        durations[k + 1] = second;
        k++;
      }
    }
  }
  return ats.map((at, k) => ({ at, start: passStart + offsets[k], duration: durations[k] }));
}

/** 1 up, 0 down: the pick stroke, else up on odd steps of its own length from the last quarter. */
export function strokeOf(beat: Pick<BeatModel, "pickStroke" | "length" | "start">): number {
  if (beat.pickStroke === "up") return 1;
  if (beat.pickStroke === "down") return 0;
  const step = Math.min(beat.length, QUARTER);
  if (!(step > 0)) return 0;
  const fromQuarter = ((beat.start % QUARTER) + QUARTER) % QUARTER;
  return Math.floor(fromQuarter / step + 1e-9) % 2 === 1 ? 1 : 0;
}

/** Offsets of the struck notes, in the notes' own order. */
export function strumOffsets(beat: BeatModel, notes: NoteModel[], duration: number, stroke: number, strum: boolean): number[] {
  if (!strum || notes.length < 2) return notes.map(() => 0);
  const spread = Math.min(beat.brush ? (beat.brush.arpeggio ? 480 : 240) : 40, Math.max(0, duration));
  const up = beat.brush ? beat.brush.direction === "up" : stroke === 1;
  const order = notes.map((_, i) => i).sort((a, b) => (up ? notes[b].string - notes[a].string : notes[a].string - notes[b].string));
  const raw = spread / notes.length;
  const step = beat.brush ? Math.floor(raw) : raw;
  const offsets = new Array<number>(notes.length).fill(0);
  order.forEach((n, i) => {
    offsets[n] = Math.round(i * step);
  });
  return offsets;
}

const noteOn = (beat: BeatModel, string: number) => beat.notes.find((n) => n.string === string);

/** Line indices of the beats tied on from the beat at `at` on the string, the beat itself first. */
function tieChain(line: LineBeat[], at: number, string: number): number[] {
  const chain = [at];
  if (!noteOn(line[at].beat, string)?.tieTo) return chain;
  for (let i = at + 1; i < line.length; i++) {
    const note = noteOn(line[i].beat, string);
    if (!note) continue;
    if (!note.tieFrom) break;
    chain.push(i);
    if (!note.tieTo) break;
  }
  return chain;
}

const endOf = (line: LineBeat[], i: number) => (i + 1 < line.length ? line[i + 1].beat.tick : line[i].beat.tick + line[i].beat.length);

export function soundingLength(line: LineBeat[], placed: PlacedBeat, note: NoteModel): number {
  const beat = line[placed.at].beat;
  const chain = tieChain(line, placed.at, note.string);
  const last = chain[chain.length - 1];
  let length = placed.duration;
  if (note.tieTo && chain.length > 1) length = endOf(line, last) - beat.tick;
  if (note.staccato) length = Math.floor(placed.duration / 2);
  if (note.letRing && !note.palmMute && !note.dead) {
    let stop: number | null = null;
    for (let i = placed.at + 1; i < line.length; i++) {
      const other = line[i].beat;
      if (other.rest || (i > last && noteOn(other, note.string))) {
        stop = other.tick - beat.tick;
        break;
      }
    }
    if (stop === null) length = Math.max(RING, length);
    else length = Math.min(Math.max(length, Math.min(RING, stop)), stop);
  }
  return length;
}

function sortedPoints(points: [number, number][]): [number, number][] {
  const byTick = new Map<number, number>();
  for (const [tick, value] of points) byTick.set(tick, value);
  return [...byTick.entries()].sort((a, b) => a[0] - b[0]);
}

function valueAt(points: [number, number][], tick: number): number {
  if (tick <= points[0][0]) return points[0][1];
  const last = points[points.length - 1];
  if (tick >= last[0]) return last[1];
  for (let i = 1; i < points.length; i++) {
    const [t1, v1] = points[i];
    if (tick <= t1) {
      const [t0, v0] = points[i - 1];
      return v0 + ((v1 - v0) * (tick - t0)) / (t1 - t0);
    }
  }
  return last[1];
}

/** At most 32 points, spread evenly over the list. */
export function thinCurve(points: [number, number][]): [number, number][] {
  const n = points.length;
  if (n <= MAX_CURVE_POINTS) return points;
  const out: [number, number][] = [];
  for (let r = 0; r < MAX_CURVE_POINTS; r++) out.push(points[Math.round((r * (n - 1)) / (MAX_CURVE_POINTS - 1))]);
  return out;
}

/** Bends of the note and the whammy bar of its beats, over the tie chain, in absolute ticks and cents. */
export function curveOf(line: LineBeat[], at: number, note: NoteModel, tick: number): [number, number][] {
  const bends: [number, number][] = [];
  const whammy: [number, number][] = [];
  const first = line[at].beat.tick;
  const add = (to: [number, number][], points: CurvePoint[], offset: number, span: number) => {
    for (const p of points) to.push([Math.round(offset + (p.offset / 60) * span), p.value * 50]);
  };
  for (const i of tieChain(line, at, note.string)) {
    const beat = line[i].beat;
    const own = noteOn(beat, note.string);
    if (!own) continue;
    const offset = tick + (beat.tick - first);
    const span = endOf(line, i) - beat.tick;
    if (own.bend) add(bends, own.bend.points, offset, span);
    if (beat.whammy) add(whammy, beat.whammy.points, offset, span);
  }
  const b = sortedPoints(bends);
  const w = sortedPoints(whammy);
  let curve: [number, number][];
  if (b.length > 0 && w.length > 0) {
    const ticks = [...new Set([...b.map((p) => p[0]), ...w.map((p) => p[0])])].sort((x, y) => x - y);
    curve = ticks.map((t) => [t, valueAt(b, t) + valueAt(w, t)]);
  } else curve = b.length > 0 ? b : w;
  return thinCurve(curve);
}

interface NoteContext {
  track: TrackModel;
  line: LineBeat[];
  placed: PlacedBeat;
  channel: number;
  stroke: number;
}

/** The fret of the nearest earlier note on the string in the line, or null. */
function earlierFret(line: LineBeat[], at: number, string: number): number | null {
  for (let i = at - 1; i >= 0; i--) {
    const note = noteOn(line[i].beat, string);
    if (note) return note.fret;
  }
  return null;
}

/** The fret of the next note on the string after the note's tie chain, or null. */
function nextFret(line: LineBeat[], at: number, string: number): number | null {
  const chain = tieChain(line, at, string);
  for (let i = chain[chain.length - 1] + 1; i < line.length; i++) {
    const note = noteOn(line[i].beat, string);
    if (note) return note.fret;
  }
  return null;
}

function slideOutFrets(line: LineBeat[], at: number, note: NoteModel): number[] {
  const f = note.fret;
  switch (note.slideOut) {
    case "outUp":
      return [f + 1, f + 2, f + 3];
    case "outDown":
      return [f - 1, f - 2, f - 3].filter((x) => x >= 0);
    case "shift":
    case "legato": {
      const target = nextFret(line, at, note.string);
      if (target === null) return [];
      const out: number[] = [];
      if (target > f) for (let x = f + 1; x < target; x++) out.push(x);
      else for (let x = f - 1; x > target; x--) out.push(x);
      return out;
    }
    default:
      return [];
  }
}

function beatVelocity(beat: BeatModel): number {
  return clamp(Math.floor(15 + 16 * dynamicStep(beat.dynamic)), 1, 127);
}

export function velocityOf(beat: BeatModel, note: NoteModel): number {
  const k = (note.ghost ? -1 : 0) + (note.accent === "normal" ? 1 : note.accent === "heavy" ? 2 : 0);
  return clamp(Math.floor(15 + 16 * dynamicStep(beat.dynamic)) + 16 * k, 1, 127);
}

function notePlucks(ctx: NoteContext, note: NoteModel, strumOffset: number, givenCue: Cue, out: PluckJson[]): void {
  const { track, line, placed, channel, stroke } = ctx;
  const beat = line[placed.at].beat;
  const open = (track.strings[note.string] ?? 0) + track.capo;
  const fretted = open + note.fret;
  const stringNumber = track.strings.length - note.string;
  const tick = placed.start + strumOffset;
  const available = soundingLength(line, placed, note) - strumOffset;

  const outFrets = slideOutFrets(line, placed.at, note);
  const slideTime = outFrets.length > 0 ? Math.max(outFrets.length, Math.round(0.2 * available)) : 0;
  const held = available - slideTime;
  const heldEnd = tick + Math.max(1, held);
  const velocity = velocityOf(beat, note);

  let technique: number = note.dead ? Technique.dead : note.palmMute ? Technique.palmMute : Technique.sustain;
  let key = fretted;
  let gain = 1;
  let cue = givenCue;
  let layer: { key: number; gain: number } | null = null;
  const harmonic = note.dead ? null : note.harmonic;
  if (harmonic) {
    if (harmonic.kind === "natural") {
      technique = Technique.naturalHarmonic;
      key = open + naturalHarmonicInterval(harmonic.value !== 0 ? harmonic.value : note.fret);
    } else if (harmonic.kind === "pinch" || harmonic.kind === "semi") {
      const layerGain = harmonic.kind === "pinch" ? GAIN.pinchLayer : GAIN.semiLayer;
      gain = 1 - layerGain;
      layer = { key: fretted + (harmonic.above || 12), gain: layerGain };
    } else {
      technique = Technique.naturalHarmonic;
      key = fretted + harmonic.above;
    }
  }
  if (cue === "start") {
    const earlier = note.legatoFrom ? earlierFret(line, placed.at, note.string) : null;
    if (beat.strike === "tap") {
      cue = "afterAttack";
      technique = Technique.hammerOn;
      gain *= GAIN.tap;
    } else if (earlier !== null) {
      cue = "afterAttack";
      if (note.fret >= earlier) {
        technique = Technique.hammerOn;
        gain *= GAIN.hammerOn;
      } else {
        technique = Technique.pullOff;
        gain *= GAIN.pullOff;
      }
    }
  }
  const vibratoMark = note.vibrato ?? beat.vibrato;
  const main: PluckJson = {
    tick,
    endTick: heldEnd,
    channel,
    string: stringNumber,
    key: clampKey(key),
    velocity,
    technique,
    stroke,
    cue,
    gain,
    letRing: note.letRing,
    vibrato: vibratoMark ? VIBRATO[vibratoMark] : 0,
    curve: [],
  };

  const repeat = (t: number, end: number, fields: Partial<PluckJson>) =>
    out.push({ ...main, tick: t, endTick: Math.max(t + 1, end), curve: [], ...fields });
  if (note.trill !== null && !note.dead) {
    const trillKey = clampKey(open + note.trill);
    for (let i = 0, t = tick; t < heldEnd - 10; i++, t += TRILL_STEP) {
      const end = Math.min(t + TRILL_STEP, heldEnd);
      if (i === 0) repeat(t, end, {});
      else if (i % 2 === 1) repeat(t, end, { key: trillKey, cue: "afterAttack", technique: Technique.hammerOn, gain: GAIN.hammerOn });
      else repeat(t, end, { cue: "afterAttack", technique: Technique.pullOff, gain: GAIN.pullOff });
    }
  } else if (beat.tremolo !== null && beat.tremolo > 0) {
    const every = QUARTER / 2 ** beat.tremolo;
    for (let i = 0, t = tick; t < heldEnd - 10; i++, t = tick + Math.round(i * every)) {
      const end = Math.min(tick + Math.round((i + 1) * every), heldEnd);
      repeat(t, end, { stroke: (stroke + i) % 2 });
    }
  } else {
    main.curve = curveOf(line, placed.at, note, tick);
    out.push(main);
    if (layer) out.push({ ...main, key: clampKey(layer.key), technique: Technique.pinchHarmonic, gain: layer.gain });
  }

  const step = (t: number, end: number, fret: number) =>
    out.push({
      tick: t, endTick: Math.max(t + 1, end), channel, string: stringNumber, key: clampKey(open + fret), velocity,
      technique: Technique.sustain, stroke, cue: "slideStep", gain: 1, letRing: false, vibrato: 0, curve: [],
    });
  if (note.slideIn) {
    const frets = note.slideIn === "fromBelow" ? [note.fret - 3, note.fret - 2, note.fret - 1] : [note.fret + 3, note.fret + 2, note.fret + 1];
    frets.forEach((fret, i) => {
      const t = tick - 96 + 32 * i;
      if (fret >= 0 && t >= 0) step(t, t + SLIDE_IN_TICKS, fret);
    });
  }
  const from = tick + Math.max(0, held);
  outFrets.forEach((fret, i) => {
    const t = from + Math.round((i * slideTime) / outFrets.length);
    step(t, from + Math.round(((i + 1) * slideTime) / outFrets.length), fret);
  });
}

export interface PluckOptions {
  strum?: boolean;
}

/** The plucks of a track along the passes, ordered by tick and then string. */
export function plucksOfTrack(
  track: TrackModel,
  masterBars: Pick<MasterBarModel, "start" | "tripletFeel">[],
  passes: PassLike[],
  channel: number,
  options: PluckOptions = {},
): PluckJson[] {
  const strum = options.strum ?? true;
  const out: PluckJson[] = [];
  for (const line of voiceLines(track)) {
    for (const pass of passes) {
      const master = masterBars[pass.bar];
      if (!master) continue;
      for (const placed of placeBar(line, pass.bar, master, pass.start)) {
        const beat = line[placed.at].beat;
        const stroke = strokeOf(beat);
        if (beat.others.some((o) => o.kind === "deadSlap")) {
          track.strings.forEach((open, s) => {
            out.push({
              tick: placed.start, endTick: placed.start + DEAD_SLAP_TICKS, channel, string: track.strings.length - s,
              key: clampKey(open + track.capo), velocity: beatVelocity(beat), technique: Technique.dead, stroke,
              cue: "start", gain: 1, letRing: false, vibrato: 0, curve: [],
            });
          });
          continue;
        }
        if (beat.rest || beat.notes.length === 0) continue;
        const ctx: NoteContext = { track, line, placed, channel, stroke };
        const legatoTarget = (n: NoteModel) => n.slideFrom?.kind === "legato";
        const struck = beat.notes.filter((n) => !n.tieFrom && !legatoTarget(n));
        const offsets = strumOffsets(beat, struck, placed.duration, stroke, strum);
        struck.forEach((note, i) => notePlucks(ctx, note, offsets[i], "start", out));
        for (const note of beat.notes) if (legatoTarget(note) && !note.tieFrom) notePlucks(ctx, note, 0, "afterAttack", out);
      }
    }
  }
  return out.sort((a, b) => a.tick - b.tick || a.string - b.string);
}
