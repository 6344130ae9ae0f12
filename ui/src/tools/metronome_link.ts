// The metronome's way to the engine until the players' shared command object
// and anchor follower take its place: the four metronome commands, the core's
// clock brought onto the page's, and a follower of the metronome's anchors
// (the current anchor and its exact position; the metronome needs no more).
import { invoke, listen, type Unlisten } from "../bridge";

export interface MetronomeAnchor {
  source: string;
  heardAtMs: number;
  scoreMs: number;
  scale: number;
  playing: boolean;
  jump: boolean;
  bpm: number;
  beat: number;
  countInBeat: number;
}

export const metronomeEngine = {
  start: (settings: unknown) => invoke("metronome_start", { settings }),
  update: (settings: unknown) => invoke("metronome_update", { settings }),
  stop: () => invoke("metronome_stop"),
  setClickGain: (gain: number) => invoke("engine_set_click_gain", { gain }),
};

/** The page's wall clock in ms. */
export const pageNow = () => performance.timeOrigin + performance.now();

let offset: Promise<number> | null = null;

/** Core clock minus page clock: the middle of seven samples, measured once. */
export function clockOffset(): Promise<number> {
  offset ??= (async () => {
    const samples: number[] = [];
    for (let i = 0; i < 7; i++) {
      const t0 = pageNow();
      const core = await invoke<number>("engine_now_ms");
      const t1 = pageNow();
      samples.push(core - (t0 + t1) / 2);
    }
    samples.sort((a, b) => a - b);
    if (!Number.isFinite(samples[3])) throw new Error("no clock offset");
    return samples[3];
  })().catch(() => {
    offset = null;
    return 0;
  });
  return offset;
}

/** Listens to the metronome's anchors, brought onto the page's clock. */
export async function listenMetronomeAnchors(handler: (anchors: MetronomeAnchor[]) => void): Promise<Unlisten> {
  let known = 0;
  void clockOffset().then((o) => {
    known = o;
  });
  return listen("engine-anchor", (payload) => {
    if (!Array.isArray(payload)) return;
    const anchors = (payload as MetronomeAnchor[])
      .filter((a) => a && a.source === "metronome")
      .map((a) => ({ ...a, heardAtMs: a.heardAtMs - known }));
    if (anchors.length > 0) handler(anchors);
  });
}

export class AnchorFollower {
  private current: MetronomeAnchor | null = null;
  private pending: MetronomeAnchor[] = [];

  push(anchors: readonly MetronomeAnchor[]): void {
    for (const a of anchors) {
      let i = this.pending.length;
      while (i > 0 && this.pending[i - 1].heardAtMs > a.heardAtMs) i--;
      this.pending.splice(i, 0, a);
    }
  }

  reset(): void {
    this.current = null;
    this.pending = [];
  }

  anchorAt(t: number): MetronomeAnchor | null {
    while (this.pending.length > 0 && this.pending[0].heardAtMs <= t) this.current = this.pending.shift()!;
    return this.current;
  }

  exactAt(t: number): number {
    const a = this.anchorAt(t);
    if (!a) return 0;
    return a.playing ? a.scoreMs + (t - a.heardAtMs) * a.scale : a.scoreMs;
  }
}
