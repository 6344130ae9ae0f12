// Chord voicings: where the fingers go for a chord in any tuning of the five
// instruments. The chart's shipped shapes are carried over to related tunings;
// a search under the instrument's playing rules finds the others.

import { FIFTHS, ROOT_NAMES, pitchClass, readNote } from "./pitch";
import { TYPE } from "./chord_types";
import { chartKindIds, type Chord, type ChordTone } from "./chord_kinds";
import { STANDARD_STRINGS, type Tuning } from "./tuning";
import { SHIPPED_FRETS } from "./voicing_table";

export type Fret = number | null;

export interface Voicing {
  readonly frets: readonly Fret[];
  readonly fingers: readonly Fret[];
}

export interface VoicingRules {
  highest: number;
  fewest: number;
  most: number;
  rootLowest: boolean;
  power: "shape" | "tones";
  allOpen: boolean;
  span: number;
  fallbackSpan: number;
  openUpTo: number;
}

const shared = { span: 3, fallbackSpan: 4, openUpTo: 4 };
const RULES: Record<string, VoicingRules> = {
  guitar: { highest: 15, fewest: 4, most: 6, rootLowest: true, power: "shape", allOpen: true, ...shared },
  bass: { highest: 12, fewest: 3, most: 4, rootLowest: true, power: "shape", allOpen: false, ...shared },
  ukulele: { highest: 12, fewest: 3, most: 4, rootLowest: false, power: "tones", allOpen: false, ...shared },
  banjo: { highest: 12, fewest: 4, most: 6, rootLowest: true, power: "tones", allOpen: false, ...shared },
  mandolin: { highest: 12, fewest: 3, most: 4, rootLowest: true, power: "tones", allOpen: false, ...shared },
};

/** The instrument's rules, with fewest and most limited to the tuning's strings. */
export function rulesFor(instrument: string, strings = Infinity): VoicingRules {
  const rules = Object.prototype.hasOwnProperty.call(RULES, instrument) ? RULES[instrument] : undefined;
  if (!rules) throw new Error(`No voicing rules for the instrument ${instrument}`);
  return { ...rules, fewest: Math.min(rules.fewest, strings), most: Math.min(rules.most, strings) };
}

// ---- Shipped shapes ----

export function parseFrets(text: string): Fret[] {
  const parts = text.includes(".") ? text.split(".") : [...text];
  return parts.map((p) => (p === "x" ? null : Number(p)));
}

export function formatFrets(frets: readonly Fret[]): string {
  const parts = frets.map((f) => (f === null ? "x" : String(f)));
  return frets.some((f) => f !== null && f >= 10) ? parts.join(".") : parts.join("");
}

const shipped = new Map<string, Voicing>();

export function shippedVoicing(root: string, kindId: string): Voicing | undefined {
  const row = SHIPPED_FRETS[kindId];
  const note = readNote(root);
  if (!row || !chartKindIds().has(kindId) || !note) return undefined;
  const key = `${note.pc}:${kindId}`;
  let v = shipped.get(key);
  if (!v) {
    const frets = parseFrets(row.split(" ")[note.pc]);
    v = Object.freeze({ frets: Object.freeze(frets), fingers: Object.freeze(fingering(frets)!) });
    shipped.set(key, v);
  }
  return v;
}

// ---- Fingering ----

interface Group {
  fret: number;
  strings: number[];
}

function playable(groups: readonly Group[], fingers: readonly number[], frets: readonly Fret[]): boolean {
  for (let a = 0; a < groups.length; a++) {
    for (let b = a + 1; b < groups.length; b++) {
      const fa = groups[a].fret;
      const fb = groups[b].fret;
      const gap = fingers[b] - fingers[a];
      if (fb < fa || fb - fa > gap + (fingers[a] === 1 ? 1 : 0)) return false;
      if (fa === fb && !fewHigherBetween(groups[a].strings, groups[b].strings, fa, frets)) return false;
    }
  }
  return true;
}

/** Two fingers on one fret: at most one string between them is fretted higher. */
function fewHigherBetween(a: readonly number[], b: readonly number[], fret: number, frets: readonly Fret[]): boolean {
  let lo = Infinity;
  let hi = -Infinity;
  for (const s of a) (lo = Math.min(lo, s)), (hi = Math.max(hi, s));
  for (const s of b) (lo = Math.min(lo, s)), (hi = Math.max(hi, s));
  let higher = 0;
  for (let s = lo + 1; s < hi; s++) if ((frets[s] ?? 0) > fret) higher++;
  return higher <= 1;
}

function assign(notes: readonly { s: number; f: number }[], frets: readonly Fret[], barres: ReadonlySet<number>): Fret[] | undefined {
  const groups: Group[] = [];
  for (const n of notes) {
    const last = groups[groups.length - 1];
    if (barres.has(n.f) && last && last.fret === n.f) last.strings.push(n.s);
    else groups.push({ fret: n.f, strings: [n.s] });
  }
  if (groups.length > 4) return undefined;
  const fingers: number[] = [];
  groups.forEach((g, i) => {
    let next = i === 0 ? 1 : fingers[i - 1] + 1;
    if (i > 0 && g.fret - groups[i - 1].fret >= 2 && next + 1 + (groups.length - i - 1) <= 4) next += 1;
    fingers.push(next);
  });
  if (!playable(groups, fingers, frets)) return undefined;
  const out: Fret[] = frets.map(() => null);
  groups.forEach((g, i) => g.strings.forEach((s) => (out[s] = fingers[i])));
  return out;
}

const fingerings = new Map<string, Fret[] | null>();

/** The fingers for a fret array, or nothing when it cannot be fingered. */
export function fingering(frets: readonly Fret[]): Fret[] | undefined {
  const key = frets.join(",");
  let known = fingerings.get(key);
  if (known === undefined) {
    known = findFingering(frets) ?? null;
    if (fingerings.size >= 100_000) fingerings.clear();
    fingerings.set(key, known);
  }
  return known === null ? undefined : [...known];
}

function findFingering(frets: readonly Fret[]): Fret[] | undefined {
  // Fretted notes by fret, then string.
  const notes: { s: number; f: number }[] = [];
  let top = 0;
  for (const f of frets) if (f !== null && f > top) top = f;
  for (let f = 1; f <= top; f++) for (let s = 0; s < frets.length; s++) if (frets[s] === f) notes.push({ s, f });
  if (notes.length === 0) return frets.map(() => null);
  const plain = assign(notes, frets, new Set());
  if (plain) return plain;
  const distinct = [...new Set(notes.map((n) => n.f))];
  const lowest = distinct[0];
  const highest = distinct[distinct.length - 1];
  const firstSounding = frets.findIndex((f) => f !== null);
  const barres = new Set<number>();
  for (const fret of distinct) {
    const at = notes.filter((n) => n.f === fret).map((n) => n.s);
    if (at.length < 2) continue;
    const c = at[0];
    const blocked = frets.some((f, s) => s > c && f !== null && f < fret);
    let partial = false;
    if (blocked) {
      const consecutive = at.every((s, i) => s === firstSounding + i);
      if (!(fret === highest && fret - lowest <= 2 && at.length <= 3 && consecutive)) continue;
      partial = true;
    }
    barres.add(fret);
    const fingers = assign(notes, frets, barres);
    if (fingers && (!partial || fingers[c] === 3)) return fingers;
    if (partial) barres.delete(fret);
  }
  return undefined;
}

// ---- Positions and ranking ----

export function position(v: Voicing): number {
  if (v.frets.some((f) => f === 0)) return 0;
  const fretted = v.frets.filter((f): f is number => f !== null && f > 0);
  return fretted.length === 0 ? 0 : Math.min(...fretted);
}

const soundingCount = (v: Voicing) => v.frets.filter((f) => f !== null).length;
const fingerCount = (v: Voicing) => new Set(v.fingers.filter((f) => f !== null)).size;
const fretSum = (v: Voicing) => v.frets.reduce<number>((a, f) => a + (f ?? 0), 0);

/** Negative when a ranks better than b. */
export function compareVoicings(a: Voicing, b: Voicing): number {
  const d = soundingCount(b) - soundingCount(a) || fingerCount(a) - fingerCount(b) || fretSum(a) - fretSum(b);
  if (d !== 0) return d;
  for (let i = 0; i < a.frets.length; i++) {
    const x = a.frets[i] ?? -1;
    const y = b.frets[i] ?? -1;
    if (x !== y) return x - y;
  }
  return 0;
}

// ---- The chord as the voicing code sees it ----

interface ChordShape {
  root: number;
  tones: number[];
  required: number[];
  fifths: number[];
  optional: number[];
  bass?: number;
  foreign: boolean;
  power: boolean;
  shape: boolean;
  lo: number;
  hi: number;
}

function chordShape(chord: Chord, rules: VoicingRules, bass: number | undefined): ChordShape {
  const root = readNote(chord.root)!.pc;
  const pcOf = (t: ChordTone) => pitchClass(root + t.semitones);
  const tones = [...new Set(chord.kind.tones.map(pcOf))];
  const nonOptional = chord.kind.tones.filter((t) => !t.optional).map(pcOf);
  const foreign = bass !== undefined && !tones.includes(bass);
  const power = chord.kind.formula.type.number === TYPE.power;
  const shape = power && bass === undefined && rules.power === "shape";
  const required = [...new Set(bass === undefined ? nonOptional : [...nonOptional, bass])];
  return {
    root,
    tones,
    required,
    fifths: chord.kind.tones.filter((t) => FIFTHS.includes(t.degree)).map(pcOf),
    optional: chord.kind.tones.filter((t) => t.optional).map(pcOf),
    bass,
    foreign,
    power,
    shape,
    lo: power ? Math.min(2, rules.most) : rules.fewest,
    hi: power ? (shape ? Math.min(3, rules.most) : rules.most) : rules.most,
  };
}

function isPowerShape(v: Voicing, strings: readonly number[]): boolean {
  const sounding = v.frets.map((f, s) => (f === null ? -1 : s)).filter((s) => s >= 0);
  if (sounding.length < 2 || sounding.length > 3) return false;
  if (sounding.some((s, i) => i > 0 && s !== sounding[i - 1] + 1)) return false;
  const pitches = sounding.map((s) => strings[s] + v.frets[s]!);
  return pitches.every((p, i) => p === pitches[0] + [0, 7, 12][i]);
}

// ---- Validity ----

export function isValidVoicing(v: Voicing, chord: Chord, tuning: Tuning, bass?: number): boolean {
  const rules = rulesFor(tuning.instrument, tuning.strings.length);
  const shape = chordShape(chord, rules, bass);
  const strings = tuning.strings;
  const short = tuning.short ?? -1;
  if (v.frets.length !== strings.length || v.fingers.length !== strings.length) return false;
  const sounding = v.frets.map((f, s) => (f === null ? -1 : s)).filter((s) => s >= 0);
  if (sounding.length === 0) return false;
  // 1. chord tones
  const pitches = sounding.map((s) => strings[s] + v.frets[s]!);
  const lowest = Math.min(...pitches);
  const lowestPc = pitchClass(lowest);
  if (bass !== undefined ? lowestPc !== bass : rules.rootLowest && lowestPc !== shape.root) return false;
  if (pitches.some((p) => !shape.tones.includes(pitchClass(p)) && !(p === lowest && pitchClass(p) === bass))) return false;
  const pcs = new Set(pitches.map(pitchClass));
  const needed = shape.required.filter((pc) => !(shape.foreign && pc === shape.root));
  if (!needed.every((pc) => pcs.has(pc))) return false;
  // 2. strings, span and frets
  const main = sounding.filter((s) => s !== short);
  if (main.some((s, i) => i > 0 && s !== main[i - 1] + 1)) return false;
  if (sounding.length < shape.lo || sounding.length > shape.hi) return false;
  const fretted = sounding.map((s) => v.frets[s]!).filter((f) => f > 0);
  if (fretted.length > 0 && Math.max(...fretted) - Math.min(...fretted) > rules.fallbackSpan) return false;
  if (sounding.some((s) => v.frets[s] === 0) && fretted.some((f) => f > rules.openUpTo)) return false;
  if (sounding.some((s) => v.frets[s]! < 0 || v.frets[s]! > rules.highest || (s === short && v.frets[s] !== 0))) return false;
  // 3. fingers
  for (let s = 0; s < strings.length; s++) {
    const f = v.frets[s];
    const finger = v.fingers[s];
    if ((f !== null && f > 0) !== (finger !== null)) return false;
    if (finger !== null && (finger < 1 || finger > 4 || !Number.isInteger(finger))) return false;
  }
  const groups = new Map<number, Group>();
  for (const s of sounding) {
    const finger = v.fingers[s];
    if (finger === null) continue;
    const g = groups.get(finger);
    if (g && g.fret !== v.frets[s]) return false;
    if (g) g.strings.push(s);
    else groups.set(finger, { fret: v.frets[s]!, strings: [s] });
  }
  const order = [...groups.keys()].sort((a, b) => a - b);
  if (!playable(order.map((f) => groups.get(f)!), order, v.frets)) return false;
  // 4. power chord shape
  return !shape.shape || isPowerShape(v, strings);
}

// ---- Search ----

interface SearchOptions {
  span: number;
  rootLeftOut: boolean;
  powerRoot: number;
}

/** The best voicing per position, among all found and among those kept by the open-neighbour rule. */
interface Ranked {
  v: Voicing;
  count: number;
  fingers: number;
  sum: number;
}

interface Best {
  all: Map<number, Ranked>;
  kept: Map<number, Ranked>;
}

/** Whether a voicing with these frets and at least `fingers` fingers could rank better than `old`. */
function couldBeat(frets: readonly Fret[], count: number, fingers: number, sum: number, ranked: Ranked | undefined): boolean {
  if (!ranked) return true;
  const old = ranked.v;
  const d = ranked.count - count || fingers - ranked.fingers || sum - ranked.sum;
  if (d !== 0) return d < 0;
  for (let i = 0; i < frets.length; i++) {
    const x = frets[i] ?? -1;
    const y = old.frets[i] ?? -1;
    if (x !== y) return x < y;
  }
  return false;
}

function searchVoicings(shape: ChordShape, tuning: Tuning, rules: VoicingRules, opts: SearchOptions): Best {
  const strings = tuning.strings;
  const n = strings.length;
  const short = tuning.short ?? -1;
  const allowedPcs = new Set(shape.bass === undefined ? shape.tones : [...shape.tones, shape.bass]);
  const allowed = strings.map((p, s) => {
    const top = s === short ? 0 : rules.highest;
    const frets: number[] = [];
    for (let f = 0; f <= top; f++) if (allowedPcs.has(pitchClass(p + f))) frets.push(f);
    return frets;
  });
  const isRequired = new Array<boolean>(12).fill(false);
  let missing = 0;
  let missingMask = 0;
  for (const pc of shape.required) {
    if (opts.rootLeftOut && pc === shape.root) continue;
    isRequired[pc] = true;
    missing++;
    missingMask |= 1 << pc;
  }
  // Which pitch classes the strings from s upward reach: open, and fretted within frets lo..hi.
  const top = rules.highest;
  const openFrom = new Array<number>(n + 1).fill(0);
  const rangeFrom: number[][][] = [];
  rangeFrom[n] = [];
  for (let s = n - 1; s >= 0; s--) {
    openFrom[s] = openFrom[s + 1] | (allowed[s].includes(0) ? 1 << pitchClass(strings[s]) : 0);
    const table: number[][] = [];
    for (let lo = 1; lo <= top; lo++) {
      const row = new Array<number>(top + 1).fill(0);
      let m = 0;
      for (let hi = lo; hi <= top; hi++) {
        if (s !== short && allowed[s].includes(hi)) m |= 1 << pitchClass(strings[s] + hi);
        row[hi] = m | (rangeFrom[s + 1][lo]?.[hi] ?? 0);
      }
      table[lo] = row;
    }
    rangeFrom[s] = table;
  }
  /** Whether the strings after s can still reach every missing required pitch class. */
  const reachable = (s: number, nMin: number, nMax: number): boolean => {
    if (missingMask === 0) return true;
    if (s + 1 >= n) return false;
    const fretted = nMax >= 1;
    const lo = fretted ? Math.max(1, nMax - opts.span) : 1;
    const hi = fretted ? Math.min(top, nMin + opts.span) : top;
    const openOk = !fretted || nMax <= rules.openUpTo;
    let reach = openOk ? openFrom[s + 1] : 0;
    if (lo <= hi) reach |= rangeFrom[s + 1][lo][hi];
    return (missingMask & ~reach) === 0;
  };
  const requiredLowest = shape.bass ?? (rules.rootLowest ? shape.root : -1);
  // The lowest pitch any string from s upward can sound.
  const lowestFrom = new Array<number>(n + 1).fill(Infinity);
  for (let s = n - 1; s >= 0; s--) {
    lowestFrom[s] = Math.min(lowestFrom[s + 1], allowed[s].length > 0 ? strings[s] + allowed[s][0] : Infinity);
  }
  const best: Best = { all: new Map(), kept: new Map() };
  const frets: Fret[] = new Array(n).fill(null);
  const counts = new Array<number>(12).fill(0);
  let count = 0;
  let lowest = Infinity;
  let foreignPitch = Infinity;
  let minFret = Infinity;
  let maxFret = -Infinity;
  let open = 0;

  const leaf = () => {
    if (count < shape.lo || missing > 0) return;
    if (requiredLowest >= 0 && pitchClass(lowest) !== requiredLowest) return;
    if (shape.shape && (!isPowerShape({ frets, fingers: [] }, strings) || frets.findIndex((f) => f !== null) >= opts.powerRoot)) return;
    const pos = open > 0 ? 0 : minFret === Infinity ? 0 : minFret;
    let sum = 0;
    let distinct = 0;
    let seen = 0;
    for (const f of frets) {
      if (f === null) continue;
      sum += f;
      if (f > 0 && !(seen & (1 << f))) {
        seen |= 1 << f;
        distinct++;
      }
    }
    const doubling = doublesOpenNeighbour(frets, strings);
    const forAll = couldBeat(frets, count, distinct, sum, best.all.get(pos));
    const forKept = !doubling && couldBeat(frets, count, distinct, sum, best.kept.get(pos));
    if (!forAll && !forKept) return;
    const fingers = fingering(frets);
    if (!fingers) return;
    const v = { frets: [...frets], fingers };
    const ranked = { v, count, fingers: fingerCount(v), sum };
    if (couldBeat(frets, count, ranked.fingers, sum, best.all.get(pos))) best.all.set(pos, ranked);
    if (!doubling && couldBeat(frets, count, ranked.fingers, sum, best.kept.get(pos))) best.kept.set(pos, ranked);
  };

  const cutLow = (next: number, ended: boolean) =>
    count > 0 && requiredLowest >= 0 && pitchClass(lowest) !== requiredLowest && (ended || lowestFrom[next] >= lowest);

  const play = (s: number, f: number, started: boolean, ended: boolean) => {
    const p = strings[s] + f;
    const pc = pitchClass(p);
    if (p < foreignPitch && foreignPitch !== Infinity) return;
    if (shape.foreign && pc === shape.bass && count > 0 && p > lowest) return;
    const nMin = f > 0 ? Math.min(minFret, f) : minFret;
    const nMax = f > 0 ? Math.max(maxFret, f) : maxFret;
    if (nMax - nMin > opts.span) return;
    if ((open > 0 || f === 0) && nMax > rules.openUpTo) return;
    const newlyHeld = isRequired[pc] && counts[pc] === 0 ? 1 : 0;
    const capacity = Math.min(n - s - 1, rules.most - count - 1);
    if (missing - newlyHeld > capacity) return;
    const savedMask = missingMask;
    if (newlyHeld) missingMask &= ~(1 << pc);
    if (!reachable(s, nMin, nMax)) {
      missingMask = savedMask;
      return;
    }
    const saved0 = lowest;
    const saved1 = foreignPitch;
    const saved2 = minFret;
    const saved3 = maxFret;
    frets[s] = f;
    counts[pc]++;
    missing -= newlyHeld;
    count++;
    lowest = Math.min(lowest, p);
    if (shape.foreign && pc === shape.bass) foreignPitch = p;
    minFret = nMin;
    maxFret = nMax;
    if (f === 0) open++;
    if (!cutLow(s + 1, false)) walk(s + 1, started, ended);
    frets[s] = null;
    counts[pc]--;
    missing += newlyHeld;
    missingMask = savedMask;
    count--;
    if (f === 0) open--;
    lowest = saved0;
    foreignPitch = saved1;
    minFret = saved2;
    maxFret = saved3;
  };

  const walk = (s: number, started: boolean, ended: boolean): void => {
    if (s === n) return leaf();
    if (s === short) {
      walk(s + 1, started, ended);
      if (allowed[s].includes(0) && count < shape.hi) play(s, 0, started, ended);
      return;
    }
    if (ended) return walk(s + 1, started, true);
    if (!started) {
      if (n - s - 1 >= shape.lo - count) walk(s + 1, false, false);
    } else {
      const shortAhead = short > s;
      if (count >= shape.lo - (shortAhead ? 1 : 0) && missing <= (shortAhead ? 1 : 0) && !cutLow(s + 1, true)) {
        walk(s + 1, true, true);
      }
    }
    if (count >= shape.hi) return;
    for (const f of allowed[s]) play(s, f, true, false);
  };

  walk(0, false, false);
  return best;
}

function searchWithFallback(shape: ChordShape, tuning: Tuning, rules: VoicingRules, rootLeftOut: boolean, powerRoot: number): Best {
  const first = searchVoicings(shape, tuning, rules, { span: rules.span, rootLeftOut, powerRoot });
  return first.all.size > 0 ? first : searchVoicings(shape, tuning, rules, { span: rules.fallbackSpan, rootLeftOut, powerRoot });
}

function doublesOpenNeighbour(frets: readonly Fret[], strings: readonly number[]): boolean {
  for (let s = 0; s < frets.length; s++) {
    const f = frets[s];
    if (f === null || f < 4) continue;
    const p = strings[s] + f;
    if ((s > 0 && frets[s - 1] === 0 && strings[s - 1] === p) || (frets[s + 1] === 0 && strings[s + 1] === p)) return true;
  }
  return false;
}

/** One voicing per position, best first within each, positions ascending. */
export function searchedPositions(chord: Chord, tuning: Tuning, bass?: number): Voicing[] {
  const rules = rulesFor(tuning.instrument, tuning.strings.length);
  const shape = chordShape(chord, rules, bass);
  let found = searchWithFallback(shape, tuning, rules, false, 3);
  if (found.all.size === 0 && shape.shape) found = searchWithFallback(shape, tuning, rules, false, Infinity);
  if (found.all.size === 0 && shape.foreign) found = searchWithFallback(shape, tuning, rules, true, Infinity);
  const best = found.kept.size > 0 ? found.kept : found.all;
  const positions = [...best.keys()].sort((a, b) => a - b).map((p) => best.get(p)!.v);
  if (positions.length >= 2 && position(positions[0]) === 0 && position(positions[1]) === 1) {
    if (compareVoicings(positions[1], positions[0]) < 0) [positions[0], positions[1]] = [positions[1], positions[0]];
  }
  return positions;
}

// ---- Voicings of a chord ----

interface Relation {
  moved: number;
  matching: boolean[];
  dropped: number;
}

function relationToStandard(strings: readonly number[]): Relation {
  const n = strings.length;
  const moved = strings[n - 1] - 64;
  const matching = strings.map((p, s) => {
    const k = s - (n - 6);
    return k >= 0 && p === STANDARD_STRINGS[k] + moved;
  });
  const dropped = n >= 6 && strings[n - 6] === STANDARD_STRINGS[0] + moved - 2 ? n - 6 : -1;
  return { moved, matching, dropped };
}

function carriedOver(chord: Chord, tuning: Tuning, rel: Relation): Voicing | undefined {
  if (!chartKindIds().has(chord.kind.id)) return undefined;
  const root = ROOT_NAMES[pitchClass(readNote(chord.root)!.pc - rel.moved)];
  const shipped = shippedVoicing(root, chord.kind.id);
  if (!shipped) return undefined;
  const n = tuning.strings.length;
  const frets: Fret[] = new Array(n).fill(null);
  let fingers: Fret[] = new Array(n).fill(null);
  let onDropped = false;
  for (let k = 0; k < 6; k++) {
    const f = shipped.frets[k];
    if (f === null) continue;
    const t = n - 6 + k;
    if (t < 0 || (!rel.matching[t] && t !== rel.dropped)) return undefined;
    frets[t] = t === rel.dropped ? f + 2 : f;
    fingers[t] = shipped.fingers[k];
    if (t === rel.dropped) onDropped = true;
  }
  if (onDropped) {
    const refingered = fingering(frets);
    if (!refingered) return undefined;
    fingers = refingered;
  }
  const v = { frets, fingers };
  return isValidVoicing(v, chord, tuning) ? v : undefined;
}

function allOpen(chord: Chord, tuning: Tuning, rules: VoicingRules): Voicing | undefined {
  const strings = tuning.strings;
  if (!rules.allOpen || strings.length > 6) return undefined;
  const shape = chordShape(chord, rules, undefined);
  const pcs = strings.map(pitchClass);
  const nonOptional = shape.required;
  if (!pcs.every((pc) => shape.tones.includes(pc)) || !nonOptional.every((pc) => pcs.includes(pc))) return undefined;
  const lowest = pitchClass(Math.min(...strings));
  if (lowest !== shape.root && !shape.fifths.includes(lowest)) return undefined;
  return { frets: strings.map(() => 0), fingers: strings.map(() => null) };
}

function freeze(list: Voicing[]): readonly Voicing[] {
  return Object.freeze(list.map((v) => Object.freeze({ frets: Object.freeze([...v.frets]), fingers: Object.freeze([...v.fingers]) })));
}

function computeVoicings(chord: Chord, tuning: Tuning, bass?: number): Voicing[] {
  const searched = searchedPositions(chord, tuning, bass);
  if (bass !== undefined) return searched.slice(0, 6);
  const rules = rulesFor(tuning.instrument, tuning.strings.length);
  const rel = relationToStandard(tuning.strings);
  const n = tuning.strings.length;
  let carried = carriedOver(chord, tuning, rel);
  if (carried) {
    const c = carried;
    const beaten = searched.some((v) =>
      v.frets.some(
        (f, t) =>
          t >= n - 6 && f !== null && !rel.matching[t] && c.frets[t] === null &&
          (position(v) < position(c) || (position(v) === position(c) && compareVoicings(v, c) < 0)),
      ),
    );
    if (beaten) carried = undefined;
  }
  const list: Voicing[] = [];
  if (carried) list.push(carried);
  const open = allOpen(chord, tuning, rules);
  if (open && !(carried && position(carried) === 0)) list.push(open);
  const taken = new Set(list.map(position));
  for (const v of searched) if (!taken.has(position(v))) list.push(v);
  return list.slice(0, 6);
}

const CACHE_SIZE = 5000;
const cache = new Map<string, readonly Voicing[]>();

/** Up to six voicings of a chord in a tuning, best first; the lists are frozen and cached. */
export function voicingsOf(chord: Chord, tuning: Tuning, bass?: number): readonly Voicing[] {
  const root = readNote(chord.root)!.pc;
  const b = bass === undefined || pitchClass(bass) === root ? undefined : pitchClass(bass);
  const key = [root, chord.kind.id, b ?? "", tuning.instrument, tuning.short ?? "", tuning.strings.join(",")].join("|");
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const list = freeze(computeVoicings(chord, tuning, b));
  cache.set(key, list);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  return list;
}

const firsts = new Map<string, Voicing | null>();

/**
 * The first of `voicingsOf`, found without the whole search where it can be:
 * in a tuning whose six highest strings are standard tuning, moved as one,
 * the shipped shape carried over comes first whenever it fits, since no
 * searched voicing can then beat it on a string that differs.
 */
export function firstVoicingOf(chord: Chord, tuning: Tuning, bass?: number): Voicing | null {
  const root = readNote(chord.root)!.pc;
  const b = bass === undefined || pitchClass(bass) === root ? undefined : pitchClass(bass);
  const key = [root, chord.kind.id, b ?? "", tuning.instrument, tuning.short ?? "", tuning.strings.join(",")].join("|");
  const listed = cache.get(key);
  if (listed) return listed[0] ?? null;
  const known = firsts.get(key);
  if (known !== undefined) return known;
  let first: Voicing | null = null;
  const rel = b === undefined && tuning.strings.length >= 6 ? relationToStandard(tuning.strings) : null;
  const carried = rel && rel.matching.slice(tuning.strings.length - 6).every(Boolean) ? carriedOver(chord, tuning, rel) : undefined;
  if (carried) first = freeze([carried])[0];
  else first = voicingsOf(chord, tuning, bass)[0] ?? null;
  firsts.set(key, first);
  if (firsts.size > CACHE_SIZE) firsts.delete(firsts.keys().next().value!);
  return first;
}

/** Empties the voicing cache and the fingering memo behind it. */
export function clearVoicingCache(): void {
  cache.clear();
  firsts.clear();
  fingerings.clear();
}

// ---- Sounding a voicing ----

export interface AuditionNote {
  key: number;
  velocity: number;
  string: number;
  offsetMs: number;
  lengthMs: number;
}

function soundingNotes(v: Voicing, tuning: Tuning): { key: number; string: number }[] {
  const n = tuning.strings.length;
  const out: { key: number; string: number }[] = [];
  v.frets.forEach((f, s) => {
    if (f !== null) out.push({ key: tuning.strings[s] + f, string: n - s });
  });
  return out;
}

export function strumNotes(v: Voicing, tuning: Tuning): AuditionNote[] {
  return soundingNotes(v, tuning).map((x, i) => ({ ...x, velocity: 100, offsetMs: i * 25, lengthMs: 2000 }));
}

export function arpeggioNotes(v: Voicing, tuning: Tuning): AuditionNote[] {
  const notes = soundingNotes(v, tuning);
  const count = notes.length;
  return notes.map((x, i) => ({ ...x, velocity: 100, offsetMs: i * 250, lengthMs: (count - 1) * 250 + 1000 - i * 250 }));
}
