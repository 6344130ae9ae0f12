// A routine run as a pure reducer over its events: the current step, each
// step's result, the rating gate and the end of the run.

export type Rating = "good" | "medium" | "bad";
export type Status = "stopped" | "paused" | "playing" | "countingIn";

export interface StepResult {
  rating: Rating | null;
  bpm: number;
  seconds: number;
}

export interface Gate {
  bpm: number;
  ended: boolean;
  then?: number;
}

export interface Run {
  steps: number;
  index: number;
  results: (StepResult | null)[];
  played: boolean;
  gate: Gate | null;
  finished: boolean;
}

export type RunEvent =
  | { type: "played" }
  | { type: "next"; bpm: number; status: Status; unratedMs: number }
  | { type: "ended"; bpm: number }
  | { type: "rate"; rating: Rating; bpm: number; seconds: number }
  | { type: "dontTrack"; bpm: number; seconds: number }
  | { type: "repeat" }
  | { type: "dismiss" }
  | { type: "previous"; status: Status }
  | { type: "goTo"; index: number; bpm: number; status: Status; unratedMs: number };

export type RunEffect =
  | { kind: "pause" }
  | { kind: "cancelCountIn" }
  | { kind: "stop" }
  | { kind: "record"; step: number; rating: Rating; bpm: number; seconds: number }
  | { kind: "finished" };

export const newRun = (steps: number): Run => ({ steps, index: 0, results: Array(steps).fill(null), played: false, gate: null, finished: false });

const holdPlay = (status: Status): RunEffect[] =>
  status === "playing" ? [{ kind: "pause" }] : status === "countingIn" ? [{ kind: "cancelCountIn" }] : [];

function advance(run: Run, to?: number): { run: Run; effects: RunEffect[] } {
  const target = to ?? run.index + 1;
  if (target >= run.steps) return { run: { ...run, gate: null, finished: true }, effects: [{ kind: "finished" }] };
  return { run: { ...run, gate: null, index: target }, effects: [] };
}

const busy = (status: Status) => status === "playing" || status === "countingIn";

export function runStep(run: Run, event: RunEvent): { run: Run; effects: RunEffect[] } {
  const same = { run, effects: [] as RunEffect[] };
  if (run.finished) return same;
  switch (event.type) {
    case "played":
      return run.played ? same : { run: { ...run, played: true }, effects: [] };
    case "next":
      if (run.gate) return same;
      // Nothing heard since the last rating: nothing to rate; an unplayed step stays without a result.
      if (event.unratedMs === 0) return advance(run);
      return { run: { ...run, gate: { bpm: event.bpm, ended: false } }, effects: holdPlay(event.status) };
    case "ended":
      return run.gate ? same : { run: { ...run, gate: { bpm: event.bpm, ended: true } }, effects: [] };
    case "rate":
    case "dontTrack": {
      if (!run.gate) return same;
      const rating = event.type === "rate" ? event.rating : null;
      const results = run.results.map((r, i) => (i === run.index ? { rating, bpm: event.bpm, seconds: event.seconds } : r));
      const moved = advance({ ...run, results }, run.gate.then);
      const record: RunEffect[] =
        event.type === "rate" ? [{ kind: "record", step: run.index, rating: event.rating, bpm: event.bpm, seconds: event.seconds }] : [];
      return { run: moved.run, effects: [...record, ...moved.effects] };
    }
    case "repeat":
      return run.gate ? { run: { ...run, gate: null }, effects: [{ kind: "stop" }] } : same;
    case "dismiss":
      return run.gate ? { run: { ...run, gate: null }, effects: run.gate.ended ? [{ kind: "stop" }] : [] } : same;
    case "previous":
      if (run.gate || run.index === 0 || busy(event.status)) return same;
      return { run: { ...run, index: run.index - 1 }, effects: [] };
    case "goTo":
      if (run.gate || event.index === run.index || event.index < 0 || event.index >= run.steps) return same;
      if (event.unratedMs === 0) return { run: { ...run, index: event.index }, effects: [] };
      return { run: { ...run, gate: { bpm: event.bpm, ended: false, then: event.index } }, effects: holdPlay(event.status) };
  }
}

/** The summary's totals: seconds of the results and the steps done. */
export function runTotals(run: Run): { seconds: number; done: number } {
  const done = run.results.filter((r) => r !== null) as StepResult[];
  return { seconds: done.reduce((sum, r) => sum + r.seconds, 0), done: done.length };
}

/** A run was played and not finished: leaving it abandons it. */
export const abandoned = (run: Run) => run.played && !run.finished;

/** A result's tempo as a whole percent of the exercise's target; 0 without a target. */
export const percentOfTarget = (bpm: number, targetBpm: number) => (targetBpm > 0 ? Math.round((bpm / targetBpm) * 100) : 0);
