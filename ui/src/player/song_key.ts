// The song's key and the scale that fits what it plays, weighing every pitch
// by how long it sounds.
import type { model } from "@coderline/alphatab";
import { aeolian, ionian, popular, popularByName, type ScalePattern, spelledRoot } from "../theory/scales";
import { allowedOnScreens, SHIPPED_TUNINGS, tabTuning } from "../theory/tunings";

const MAJOR_PROFILE = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR_PROFILE = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];
const GHOST = 0.5;
const FIFTH_ABOVE_BASS = 0.5;
const PRESENT = 2;
const SECOND_KEY_MARGIN = 0.1;
const PLAIN_PREFERENCE = 1;
const OTHER_WITHIN = 5;
const MOST_OTHERS = 2;
export const CAUTION_BELOW = 90;
const DEGREE_NAMES = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"];

export interface SongKey {
  root: number;
  guitar: { strings: number[]; capo: number } | null;
  key: string;
  major: boolean | null;
  secondKey: string | null;
  scale: ScalePattern | string;
  otherScales: ScalePattern[];
  fit: number | null;
}

export interface Weights {
  pitch: number[];
  bass: number[];
}

/** Pitch-class weights of every non-percussion staff, and the bass weights. */
export function weightsOf(score: model.Score): Weights {
  const pitch = new Array<number>(12).fill(0);
  const bass = new Array<number>(12).fill(0);
  for (const track of score.tracks) {
    for (const staff of track.staves) {
      if (staff.isPercussion || track.isPercussion) continue;
      for (const bar of staff.bars) {
        for (const voice of bar.voices) {
          for (const beat of voice.beats) {
            const notes = beat.notes.filter((n) => !n.isDead);
            if (notes.length === 0) continue;
            const duration = beat.playbackDuration;
            const values = notes.map((n) => n.realValue);
            const low = Math.min(...values);
            const bassPc = ((low % 12) + 12) % 12;
            const chord = new Set(values.map((v) => ((v % 12) + 12) % 12)).size > 1;
            let bassWeight = 0;
            notes.forEach((n, i) => {
              const pc = ((values[i] % 12) + 12) % 12;
              const ghost = n.isGhost ? GHOST : 1;
              const fifth = chord && (pc - bassPc + 12) % 12 === 7 ? FIFTH_ABOVE_BASS : 1;
              pitch[pc] += duration * ghost * fifth;
              if (values[i] === low) bassWeight = Math.max(bassWeight, ghost);
            });
            bass[bassPc] += duration * bassWeight;
          }
        }
      }
    }
  }
  return { pitch, bass };
}

function pearson(a: number[], b: number[]): number {
  const n = a.length;
  const ma = a.reduce((s, x) => s + x, 0) / n;
  const mb = b.reduce((s, x) => s + x, 0) / n;
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < n; i++) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) ** 2;
    db += (b[i] - mb) ** 2;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

interface Candidate {
  tonic: number;
  major: boolean;
  score: number;
}

const rotate = (w: number[], tonic: number) => w.map((_, i) => w[(i + tonic) % 12]);

export function candidates(weights: Weights): Candidate[] {
  const bassTotal = weights.bass.reduce((s, x) => s + x, 0);
  const list: Candidate[] = [];
  for (let tonic = 0; tonic < 12; tonic++) {
    const rotated = rotate(weights.pitch, tonic);
    const share = bassTotal > 0 ? weights.bass[tonic] / bassTotal : 0;
    list.push({ tonic, major: true, score: pearson(rotated, MAJOR_PROFILE) + share });
    list.push({ tonic, major: false, score: pearson(rotated, MINOR_PROFILE) + share });
  }
  return list.map((c, i) => ({ c, i })).sort((a, b) => b.c.score - a.c.score || a.i - b.i).map(({ c }) => c);
}

const keyName = (tonic: number, major: boolean) => `${spelledRoot(tonic, major ? ionian() : aeolian())} ${major ? "major" : "minor"}`;

const scaleShare = (p: ScalePattern, shares: number[]) => p.intervals.reduce((s, i) => s + shares[i], 0);

export function keyOfWeights(weights: Weights, guitar: SongKey["guitar"] = null): SongKey | null {
  const total = weights.pitch.reduce((s, x) => s + x, 0);
  if (!(total > 0)) return null;
  const ordered = candidates(weights);
  const best = ordered[0];
  const root = best.tonic;
  const sharesFrom = (tonic: number) => rotate(weights.pitch, tonic).map((w) => (100 * w) / total);
  const shares = sharesFrom(root);
  if (shares[3] + shares[4] < PRESENT) {
    const degrees = DEGREE_NAMES.filter((_, i) => shares[i] >= PRESENT).join(" ");
    return {
      root, guitar, key: spelledRoot(root, aeolian()), major: null, secondKey: null,
      scale: degrees === "R 5" ? "Power chords (R 5)" : degrees, otherScales: [], fit: null,
    };
  }
  const major = best.major;
  const relative = major ? (root + 9) % 12 : (root + 3) % 12;
  const second = ordered.find((c) =>
    c.major !== major && (c.tonic === root || c.tonic === relative) && best.score - c.score <= SECOND_KEY_MARGIN
    && sharesFrom(c.tonic)[c.major ? 4 : 3] >= PRESENT);
  const third = major ? 4 : 3;
  const fitting = popular().filter((p) => p.intervals.length >= 5 && p.intervals.length <= 7 && p.intervals.includes(3) !== p.intervals.includes(4));
  const extra = major ? [popularByName("Minor Pentatonic"), popularByName("Blues")] : [];
  const pool = fitting.filter((p) => p.intervals.includes(third) || extra.includes(p));
  let chosen: ScalePattern | null = null;
  for (const p of pool) {
    if (!chosen) chosen = p;
    else {
      const a = scaleShare(p, shares);
      const b = scaleShare(chosen, shares);
      if (a > b + 1e-9 || (Math.abs(a - b) <= 1e-9 && p.intervals.length < chosen.intervals.length)) chosen = p;
    }
  }
  const plain = major ? ionian() : aeolian();
  if (chosen && plain.intervals.length === chosen.intervals.length && scaleShare(plain, shares) >= scaleShare(chosen, shares) - PLAIN_PREFERENCE) chosen = plain;
  const scale = chosen ?? plain;
  const chosenShare = scaleShare(scale, shares);
  const others = pool
    .filter((p) => p !== scale && p.intervals.length === scale.intervals.length && chosenShare - scaleShare(p, shares) <= OTHER_WITHIN
      && p.intervals.filter((i) => !scale.intervals.includes(i)).every((i) => shares[i] >= PRESENT))
    .map((p, i) => ({ p, i }))
    .sort((a, b) => scaleShare(b.p, shares) - scaleShare(a.p, shares) || a.i - b.i)
    .slice(0, MOST_OTHERS)
    .map(({ p }) => p);
  return {
    root, guitar, key: keyName(root, major), major, secondKey: second ? keyName(second.tonic, second.major) : null,
    scale, otherScales: others, fit: Math.round(chosenShare),
  };
}

/** The longest-sounding track tuned as a guitar of 6 or more strings: its tuning and capo. */
export function mainGuitar(score: model.Score): SongKey["guitar"] {
  let best: { strings: number[]; capo: number; length: number } | null = null;
  for (const track of score.tracks) {
    const staves = track.staves.filter((s) => !s.isPercussion && s.tuning.length > 0);
    if (track.isPercussion || staves.length === 0) continue;
    const staff = staves.reduce((a, b) => (b.tuning.length > a.tuning.length ? b : a));
    if (staff.tuning.length < 6) continue;
    const strings = [...staff.tuning].reverse();
    if (tabTuning(strings, staff.capo)?.tuning.instrument !== "guitar") continue;
    const spans: [number, number][] = [];
    for (const s of track.staves) for (const bar of s.bars) for (const voice of bar.voices) for (const beat of voice.beats) {
      if (beat.notes.length === 0) continue;
      const start = bar.masterBar.start + beat.playbackStart;
      spans.push([start, start + beat.playbackDuration]);
    }
    spans.sort((a, b) => a[0] - b[0]);
    let length = 0;
    let end = -Infinity;
    for (const [a, b] of spans) {
      if (b <= end) continue;
      length += b - Math.max(a, end);
      end = b;
    }
    if (!best || length > best.length) best = { strings, capo: staff.capo, length };
  }
  return best ? { strings: best.strings, capo: best.capo } : null;
}

export function songKey(score: model.Score): SongKey | null {
  return keyOfWeights(weightsOf(score), mainGuitar(score));
}

export interface DetailRow {
  label: string;
  value: string;
  lines: string[];
  /** The scale the value names, opened by "Open in Scales". */
  link: ScalePattern | null;
  /** The scales the lines name, by line. */
  lineLinks?: (ScalePattern | null)[];
  caution: string | null;
}

/** Where a scale link opens the Scales screen: the song's root and the scale, in the main guitar's tuning when it has one. */
export function scalePlace(
  result: SongKey, pattern: ScalePattern, current: { tuning: string; capo: number },
): { tuning: string; capo: number; root: number; pattern: string } {
  const place = { root: result.root, pattern: pattern.id };
  if (!result.guitar) return { ...current, ...place };
  const found = tabTuning(result.guitar.strings, result.guitar.capo);
  const named = found && !found.tuning.id.startsWith("tab:") && allowedOnScreens(found.tuning) ? found.tuning : null;
  const count = result.guitar.strings.length;
  const standard = SHIPPED_TUNINGS.find((t) => t.instrument === "guitar" && t.strings.length === count);
  const tuning = named ?? standard;
  if (!tuning) return { ...current, ...place };
  return { tuning: tuning.id, capo: found?.capo ?? 0, ...place };
}

export function keyRows(result: SongKey | null): DetailRow[] {
  if (!result) return [];
  if (result.major === null) {
    return [
      { label: "Key", value: result.key, lines: ["major or minor: no 3rd"], link: null, caution: null },
      { label: "Scale", value: result.scale as string, lines: [], link: null, caution: null },
    ];
  }
  const scale = result.scale as ScalePattern;
  return [
    { label: "Key", value: result.key, lines: result.secondKey ? [`or ${result.secondKey}`] : [], link: null, caution: null },
    {
      label: "Scale", value: scale.name, lines: result.otherScales.map((p) => `or ${p.name}`), link: scale,
      lineLinks: result.otherScales,
      caution: result.fit !== null && result.fit < CAUTION_BELOW ? `${result.fit} % of what the song plays lies in this scale` : null,
    },
  ];
}
