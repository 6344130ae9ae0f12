// Bars in the order they are played: repeats followed, alternative endings
// taken on their passes, and the played bars of a bar range.

export interface BarRepeat {
  repeatStart: boolean;
  /** 0, or the number of times the section is played in all. */
  repeatCount: number;
  /** The passes on which this alternative-ending bar is played; empty for an ordinary bar. */
  endings: readonly number[];
}

export const EXPANSION_CAP = 100_000;

/** The bar indexes in play order. */
export function expandRepeats(bars: readonly BarRepeat[], cap = EXPANSION_CAP): number[] {
  const played: number[] = [];
  let start = 0;
  let pass = 1;
  let jumped = false;
  let finished = false;
  let i = 0;
  while (i < bars.length && played.length < cap) {
    const bar = bars[i];
    if ((!jumped && bar.repeatStart) || (finished && bar.endings.length === 0)) {
      start = i;
      pass = 1;
      finished = false;
    }
    jumped = false;
    if (bar.endings.length > 0 && !bar.endings.includes(pass)) {
      if (bar.repeatCount > 0) finished = true;
      i += 1;
      continue;
    }
    played.push(i);
    if (bar.repeatCount > 0) {
      if (pass < bar.repeatCount) {
        pass += 1;
        i = start;
        jumped = true;
        continue;
      }
      finished = true;
    }
    i += 1;
  }
  return played;
}

/** The repeat sections as [first, last] bar indexes; a closing bar takes the endings after it. */
export function repeatSections(bars: readonly BarRepeat[]): [number, number][] {
  const sections: [number, number][] = [];
  let start = 0;
  for (let i = 0; i < bars.length; i += 1) {
    if (bars[i].repeatStart) start = i;
    if (bars[i].repeatCount > 0) {
      let last = i;
      while (last + 1 < bars.length && bars[last + 1].endings.length > 0 && !bars[last + 1].repeatStart) last += 1;
      sections.push([start, last]);
      i = last;
      start = last + 1;
    }
  }
  return sections;
}

const PLAIN: BarRepeat = { repeatStart: false, repeatCount: 0, endings: [] };

/** The bars a range (1-based, inclusive; null for the whole tab) plays, in order. */
export function playedBars(bars: readonly BarRepeat[], range: { first: number; last: number } | null): number[] {
  if (bars.length === 0) return [];
  let first = range ? range.first - 1 : 0;
  let last = range ? range.last - 1 : bars.length - 1;
  if (first >= bars.length || first < 0) {
    first = 0;
    last = bars.length - 1;
  }
  last = Math.max(first, Math.min(last, bars.length - 1));
  // A section that reaches outside the range plays once.
  const changed = [...bars];
  for (const [a, b] of repeatSections(bars)) if (a < first || b > last) for (let i = a; i <= b; i += 1) changed[i] = PLAIN;
  const order = expandRepeats(changed);
  const from = order.indexOf(first);
  if (from < 0) return Array.from({ length: last - first + 1 }, (_, k) => first + k);
  const out: number[] = [];
  for (let k = from; k < order.length && order[k] >= first && order[k] <= last; k += 1) out.push(order[k]);
  return out;
}
