// Following what is heard: the core's clock brought onto the page's, the
// heard positions held until their time, extrapolated between them and
// smoothed where two of them disagree a little, and the gate that tells when
// a start is really heard.

/** One heard position as the core sends it in "engine-anchor". */
export interface Anchor {
  source: "piece" | "metronome";
  heardAtMs: number;
  scoreMs: number;
  scale: number;
  playing: boolean;
  jump: boolean;
  bpm: number;
  beat: number;
  onset: boolean;
  ended: boolean;
  countInBeat: number;
  bar: number;
}

const CLOCK_SAMPLES = 7;
const SMOOTHED_LIMIT_MS = 50;
const FADE_MS = 150;
const STALE_MS = 1000;
/** A batch heard further than this from now means the clocks moved apart. */
const REMEASURE_MS = 2000;

/** The page's wall clock in ms, with sub-millisecond resolution. */
export const pageClock = (): number => performance.timeOrigin + performance.now();

export type Invoke = <T = unknown>(command: string, args?: unknown) => Promise<T>;

/**
 * The offset between the core's clock and the page's (core minus page),
 * measured once and shared; a failed or senseless measurement is forgotten,
 * so the next user measures again, and 0 is used meanwhile.
 */
export function createClockOffset(invoke: Invoke, now: () => number = pageClock) {
  let shared: Promise<number> | null = null;
  let known = 0;

  async function measure(): Promise<number> {
    const samples: number[] = [];
    for (let i = 0; i < CLOCK_SAMPLES; i++) {
      const t0 = now();
      const answer = await invoke<number>("engine_now_ms");
      const t1 = now();
      samples.push(Number(answer) - (t0 + t1) / 2);
    }
    samples.sort((a, b) => a - b);
    const middle = samples[CLOCK_SAMPLES >> 1];
    if (!Number.isFinite(middle)) throw new Error("the core's clock answered no number");
    return middle;
  }

  return {
    /** The shared measurement; resolves with 0 when it fails. */
    offset(): Promise<number> {
      if (!shared) {
        const attempt = measure();
        shared = attempt;
        attempt.then(
          (value) => {
            if (shared === attempt) known = value;
          },
          () => {
            if (shared === attempt) shared = null;
          },
        );
      }
      return shared.catch(() => 0);
    },
    /** The last offset measured, 0 before any. */
    known: () => known,
    /** Drops the shared measurement so that the next user measures again. */
    forget(): void {
      shared = null;
    },
  };
}

export type ClockOffset = ReturnType<typeof createClockOffset>;
export type Listen = (event: string, handler: (payload: unknown) => void) => Promise<() => void>;

/**
 * Follows the anchors of one source on the page's clock. The answer stops
 * listening, also when the listening is still being set up.
 */
export function followAnchors(
  source: Anchor["source"],
  deps: { listen: Listen; clock: ClockOffset; now?: () => number },
  handler: (batch: Anchor[]) => void,
  failed: (error: unknown) => void,
): () => void {
  const now = deps.now ?? pageClock;
  let stopped = false;
  let unlisten: (() => void) | null = null;
  let offset = deps.clock.known();
  let measuring = false;

  const measure = () => {
    measuring = true;
    void deps.clock.offset().then((value) => {
      offset = value;
      measuring = false;
    });
  };
  measure();

  const onEvent = (payload: unknown) => {
    if (stopped || !Array.isArray(payload)) return;
    const batch: Anchor[] = [];
    for (const raw of payload as Anchor[]) {
      if (raw?.source !== source) continue;
      batch.push({ ...raw, heardAtMs: raw.heardAtMs - offset });
    }
    if (batch.length === 0) return;
    // A clock stepped since the measurement shifts every heard time.
    const t = now();
    if (!measuring && batch.some((a) => Math.abs(a.heardAtMs - t) > REMEASURE_MS)) {
      deps.clock.forget();
      measure();
    }
    handler(batch);
  };

  deps.listen("engine-anchor", onEvent).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error) => {
      if (!stopped) failed(error);
    },
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

/**
 * The position heard at any time from the anchors taken so far. Reads cost
 * only the anchors that became due since the last one and allocate nothing.
 */
export class AnchorFollower {
  current: Anchor | null = null;
  private pending: Anchor[] = [];
  private head = 0;
  private correction = 0;
  private correctionAt = 0;
  private stoppedAt: number | null = null;

  push(anchors: readonly Anchor[]): void {
    if (this.head > 0) {
      this.pending.splice(0, this.head);
      this.head = 0;
    }
    for (const anchor of anchors) {
      // Anchors come in the order they were made: a newer one heard earlier
      // than waiting ones (the heard origin moved back, as on a new output
      // stream) says what is heard from then on, so those are dropped.
      let at = this.pending.length;
      while (at > 0 && this.pending[at - 1].heardAtMs > anchor.heardAtMs) at--;
      this.pending.length = at;
      this.pending.push(anchor);
    }
  }

  reset(): void {
    this.current = null;
    this.pending.length = 0;
    this.head = 0;
    this.correction = 0;
    this.correctionAt = 0;
    this.stoppedAt = null;
  }

  private advance(t: number): void {
    while (this.head < this.pending.length && this.pending[this.head].heardAtMs <= t) {
      const a = this.pending[this.head++];
      const h = a.heardAtMs;
      const previous = this.current;
      if (a.jump || !previous) this.correction = 0;
      else {
        const d = exactOf(previous, h) + this.correctionLeft(h) - exactOf(a, h);
        this.correction = Math.abs(d) > SMOOTHED_LIMIT_MS ? 0 : d;
      }
      this.correctionAt = h;
      if (a.playing) this.stoppedAt = null;
      else if (previous?.playing) this.stoppedAt = h;
      this.current = a;
    }
    if (this.head === this.pending.length && this.head > 0) {
      this.pending.length = 0;
      this.head = 0;
    }
  }

  private correctionLeft(t: number): number {
    if (this.correction === 0) return 0;
    const k = Math.max(0, (t - this.correctionAt) / FADE_MS);
    return k >= 1 ? 0 : this.correction * (1 - k);
  }

  anchorAt(t: number): Anchor | null {
    this.advance(t);
    return this.current;
  }

  /** Score ms heard at t, smoothed. */
  positionAt(t: number): number {
    this.advance(t);
    return Math.max(0, exactOf(this.current, t) + this.correctionLeft(t));
  }

  exactAt(t: number): number {
    this.advance(t);
    return exactOf(this.current, t);
  }

  /** When a score time will be heard, seen from t; null while not playing. */
  heardTimeOf(scoreMs: number, t: number): number | null {
    this.advance(t);
    const a = this.current;
    if (!a || !a.playing) return null;
    return a.heardAtMs + (scoreMs - a.scoreMs) / a.scale;
  }

  soundedUntil(t: number): number {
    this.advance(t);
    return this.stoppedAt !== null && this.stoppedAt < t ? this.stoppedAt : t;
  }

  stale(t: number): boolean {
    this.advance(t);
    return this.current !== null && this.current.playing && t - this.current.heardAtMs > STALE_MS;
  }

  playingAt(t: number): boolean {
    this.advance(t);
    return this.current?.playing ?? false;
  }
}

function exactOf(a: Anchor | null, t: number): number {
  if (!a) return 0;
  return a.playing ? a.scoreMs + (t - a.heardAtMs) * a.scale : a.scoreMs;
}

/** none, awaited after a start command, or the heard time of that start. */
export type Gate = null | "awaited" | number;

/** What of a batch a player takes, and its gate afterwards. */
export function passGate(gate: Gate, batch: Anchor[]): { gate: Gate; taken: Anchor[] } {
  if (gate !== "awaited") return { gate, taken: batch };
  const at = batch.findIndex((a) => a.countInBeat > 0 || (a.jump && a.playing));
  if (at < 0) return { gate, taken: [] };
  return { gate: batch[at].heardAtMs, taken: batch.slice(at) };
}

export function gateOpen(gate: Gate, t: number): boolean {
  return gate === null || (typeof gate === "number" && gate <= t);
}

/** Score ms to ticks along a tempo map [[tick, bpm]] whose first point is at 0. */
export function scoreMsToTicks(ms: number, tempos: readonly (readonly [number, number])[], ppq: number): number {
  if (tempos.length === 0) return (ms * 120 * ppq) / 60000;
  let elapsed = 0;
  for (let i = 0; i < tempos.length; i++) {
    const [tick, bpm] = tempos[i];
    const next = tempos[i + 1];
    if (next) {
      const duration = ((next[0] - tick) * 60000) / (bpm * ppq);
      if (ms < elapsed + duration) return tick + ((ms - elapsed) * bpm * ppq) / 60000;
      elapsed += duration;
    } else {
      return tick + ((ms - elapsed) * bpm * ppq) / 60000;
    }
  }
  return 0;
}

/** Ticks (960 a beat) of a time at a fixed tempo. */
export function ticksOfMs(ms: number, bpm: number): number {
  return Math.round((Math.max(0, ms) * bpm * 960) / 60000);
}

/**
 * The time a frame being drawn will be seen: 1.5 frame intervals after its
 * timestamp, the interval a running average of the frame-to-frame times.
 */
export function createFrameClock(origin: number = performance.timeOrigin) {
  let interval = 1000 / 60;
  let last: number | null = null;
  return {
    displayTime(timestamp: number): number {
      if (last !== null) {
        const delta = timestamp - last;
        if (delta > 0 && delta < 100) interval += (delta - interval) * 0.05;
      }
      last = timestamp;
      return origin + timestamp + 1.5 * interval;
    },
    interval: () => interval,
  };
}
