// The practice-time tracker of the players: what is heard is timed on the
// player's own clock, and every stretch of 3 s or more becomes a practice log.

export type Played =
  | { kind: "exercise" | "tab"; id: string }
  | { kind: "metronome" | "chords" | "scale"; name: string };

export const MIN_LOGGED_MS = 3000;

export const samePlayed = (a: Played | null, b: Played | null) =>
  a !== null &&
  b !== null &&
  a.kind === b.kind &&
  ("id" in a ? a.id : a.name) === ("id" in b ? b.id : (b as { name: string }).name);

export interface TrackerDeps {
  logPractice(played: Played, startedAt: number, seconds: number): Promise<unknown>;
  /** The usage report of a logged stretch. */
  played?(description: Record<string, unknown>, seconds: number): void;
  wallNow(): number;
  log: { error(source: string, value: unknown): void };
}

interface Stretch {
  played: Played;
  from: number;
  startedAt: number;
  description: Record<string, unknown>;
}

export function createPracticeTracker(deps: TrackerDeps) {
  let stretch: Stretch | null = null;
  let last: Promise<void> = Promise.resolve();

  function end(at: number): void {
    const ended = stretch;
    stretch = null;
    if (!ended) return;
    const ms = at - ended.from;
    if (ms < MIN_LOGGED_MS) return;
    const seconds = Math.floor(ms / 1000);
    deps.played?.(ended.description, seconds);
    last = deps.logPractice(ended.played, ended.startedAt, seconds).then(
      () => {},
      (error) => deps.log.error("practice time", error),
    );
  }

  return {
    /**
     * What is heard now (null: nothing) and the time on the player's clock up
     * to which sound was heard.
     */
    report(played: Played | null, at: number, describe: () => Record<string, unknown> = () => ({})): void {
      if (stretch && !samePlayed(stretch.played, played)) end(at);
      if (played && !stretch) stretch = { played, from: at, startedAt: deps.wallNow(), description: describe() };
    },
    /** The promise of the last practice-log write. */
    lastWrite: () => last,
    tracking: () => stretch?.played ?? null,
  };
}

export type PracticeTracker = ReturnType<typeof createPracticeTracker>;
