// A tab's stored practice settings: read back within range, written one at a
// time, and the differences a reset would undo.
export interface TabPractice {
  speedPercent: number;
  countIn: boolean;
  click: boolean;
  loopOn: boolean;
  loopBars: [number, number] | null;
  trackVolumes: [number, number][];
  clickVolume: number;
}

export const DEFAULT_PRACTICE: TabPractice = {
  speedPercent: 100,
  countIn: false,
  click: false,
  loopOn: false,
  loopBars: null,
  trackVolumes: [],
  clickVolume: 100,
};

const clamp = (value: unknown, low: number, high: number, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, Math.round(value))) : fallback;
const isIndex = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

/** Stored settings brought within range; what cannot be read takes its default. */
export function clampPractice(stored: Partial<Record<keyof TabPractice, unknown>> | null | undefined): TabPractice {
  const s = stored ?? {};
  let loopBars: [number, number] | null = null;
  if (Array.isArray(s.loopBars) && s.loopBars.length === 2 && isIndex(s.loopBars[0]) && isIndex(s.loopBars[1])) {
    const [a, b] = s.loopBars as [number, number];
    loopBars = [Math.min(a, b), Math.max(a, b)];
  }
  const volumes = new Map<number, number>();
  if (Array.isArray(s.trackVolumes)) {
    for (const pair of s.trackVolumes) {
      if (!Array.isArray(pair) || !isIndex(pair[0])) continue;
      const percent = clamp(pair[1], 0, 110, 100);
      if (percent !== 100) volumes.set(pair[0], percent);
    }
  }
  return {
    speedPercent: clamp(s.speedPercent, 5, 100, 100),
    countIn: s.countIn === true,
    click: s.click === true,
    loopOn: s.loopOn === true && loopBars !== null,
    loopBars,
    trackVolumes: [...volumes].sort((x, y) => x[0] - y[0]),
    clickVolume: clamp(s.clickVolume, 0, 110, 100),
  };
}

export function samePractice(a: TabPractice, b: TabPractice): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * Writes one at a time; while a write is under way only the newest value
 * waits. `write` failures are handed to `failed` and the next value goes on.
 */
export function practiceWriter(
  write: (practice: TabPractice) => Promise<void>,
  failed: (error: unknown) => void = () => {},
) {
  let busy = false;
  let waiting: TabPractice | null = null;
  let idle: Promise<void> = Promise.resolve();

  async function drain(): Promise<void> {
    while (waiting) {
      const next = waiting;
      waiting = null;
      try {
        await write(next);
      } catch (error) {
        failed(error);
      }
    }
    busy = false;
  }

  return {
    /** Queues a value; answers once nothing is waiting any more. */
    put(practice: TabPractice): Promise<void> {
      waiting = practice;
      if (!busy) {
        busy = true;
        idle = drain();
      }
      return idle;
    },
  };
}

export interface ResetFacts {
  practice: TabPractice;
  /** A track is muted or soloed, or plays a sound chosen for it. */
  mixChanged: boolean;
  retuning: { tuning: string; capo: number } | null;
}

/** The lines a reset's confirmation lists, in order; empty when nothing differs. */
export function resetDifferences({ practice, mixChanged, retuning }: ResetFacts): string[] {
  const lines: string[] = [];
  if (practice.speedPercent !== 100) lines.push(`Speed ${practice.speedPercent} %`);
  if (practice.loopOn && practice.loopBars) {
    const [first, last] = practice.loopBars;
    lines.push(first === last ? `Loop bar ${first + 1}` : `Loop bars ${first + 1}–${last + 1}`);
  }
  if (practice.countIn) lines.push("Count-in on");
  if (practice.click) lines.push("Click on");
  if (practice.trackVolumes.length > 0 || mixChanged) lines.push("Instrument Tracks");
  if (practice.clickVolume !== 100) lines.push(`Metronome ${practice.clickVolume} %`);
  if (retuning) lines.push(`Tuning ${retuning.tuning}${retuning.capo > 0 ? ` · Capo ${retuning.capo}` : ""}`);
  return lines;
}
