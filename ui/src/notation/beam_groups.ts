// Beam groups of one voice in one bar, shared by tablature and notation.
import type { BeatModel, MasterBarModel } from "./model";
import { barTicks, soundSignature, TICKS_PER_WHOLE } from "./model";

export interface BeamGroup {
  beats: BeatModel[];
  /** The tuplet's label, or null for a plain group. */
  tuplet: string | null;
}

/** Group sizes for n units; `ten` lets 10 split as 3, 3, 3, 1. */
export function split(n: number, ten: boolean): number[] {
  if (n <= 3) return [n];
  if (n === 4) return [2, 2];
  if (n === 10 && ten) return [3, 3, 3, 1];
  if (n % 3 === 0) return Array(n / 3).fill(3);
  if (n % 2 === 0) return Array(n / 2).fill(2);
  const threes = (count: number) => Array(count).fill(3);
  if (n % 3 === 2) return [...threes((n - 2) / 3), 2];
  return [...threes((n - 4) / 3), 2, 2];
}

/** The beaming rule of a signature: a note value and group sizes in it. */
export function defaultBeaming(num: number, den: number): { unit: number; groups: number[] } {
  const n = num >= 1 && num <= 32 ? num : 1;
  switch (den) {
    case 8:
      return { unit: 8, groups: split(n, true) };
    case 4:
      return { unit: 8, groups: n <= 4 ? Array(n).fill(2) : split(n, true).map((g) => g * 2) };
    case 2:
      return { unit: 8, groups: n <= 4 ? Array(n).fill(4) : split(n, false).map((g) => g * 4) };
    case 16: case 32: {
      const unitDen = n === 1 || (n % 2 === 1 && n % 3 !== 0) || (den === 16 && n === 9);
      return { unit: unitDen ? den : 8, groups: split(n, false) };
    }
    default: {
      const small = [[8], [4, 4, 4, 4], [8, 8, 4, 4], [8, 8, 8, 8]];
      return { unit: 8, groups: n <= 4 ? small[n - 1] : split(n, false).map((g) => g * 8) };
    }
  }
}

/** The span boundaries of a bar in ticks from its start. */
export function beatSpans(masterBar: MasterBarModel): number[] {
  const length = barTicks(masterBar.timeSignature);
  const { num, den } = soundSignature(masterBar.timeSignature);
  const rule = masterBar.beaming && masterBar.beaming.unit > 0 && masterBar.beaming.groups.length > 0
    ? masterBar.beaming
    : defaultBeaming(num, den);
  const bounds = [0];
  let sum = 0;
  for (const size of rule.groups) {
    sum += (size * TICKS_PER_WHOLE) / rule.unit;
    if (!(sum > 0) || sum >= length) break;
    bounds.push(sum);
  }
  bounds.push(length);
  return bounds;
}

const SHORT_LABELS = new Set(["2:3", "3:2", "4:6", "5:4", "6:4", "7:4", "9:8", "10:8", "11:8", "12:8", "13:8"]);

export function tupletLabel(tuplet: { num: number; den: number }): string {
  const full = `${tuplet.num}:${tuplet.den}`;
  return SHORT_LABELS.has(full) ? String(tuplet.num) : full;
}

function spanOf(bounds: number[], start: number): number {
  let k = 0;
  while (k + 1 < bounds.length - 1 && start >= bounds[k + 1]) k++;
  return k;
}

/** The beam groups of one voice's beats in one bar. */
export function beamGroups(beats: BeatModel[], masterBar: MasterBarModel, beamsOverRests: boolean): BeamGroup[] {
  const bounds = beatSpans(masterBar);
  const groups: BeamGroup[] = [];
  let open: { group: BeamGroup; span: number } | null = null;
  for (const beat of beats) {
    if (beat.grace) continue;
    const span = spanOf(bounds, beat.start);
    if (beat.tuplet) {
      const label = tupletLabel(beat.tuplet);
      if (open && open.group.tuplet === label && !beat.tuplet.starts) {
        open.group.beats.push(beat);
      } else {
        open = { group: { beats: [beat], tuplet: label }, span };
        groups.push(open.group);
      }
      continue;
    }
    const short = beat.duration >= 8;
    if (!beat.rest && short) {
      if (open && open.group.tuplet === null && open.span === span) open.group.beats.push(beat);
      else {
        open = { group: { beats: [beat], tuplet: null }, span };
        groups.push(open.group);
      }
      continue;
    }
    if (beat.rest && beamsOverRests && open && open.group.tuplet === null && open.span === span) {
      open.group.beats.push(beat);
      continue;
    }
    open = null;
    groups.push({ beats: [beat], tuplet: null });
  }
  return groups;
}

/** Beams of a note value: eighth 1, sixteenth 2 ... 128th 5; none above an eighth. */
export function beamCount(value: number): number {
  return value >= 8 ? Math.min(5, Math.max(1, Math.round(Math.log2(value)) - 2)) : 0;
}
