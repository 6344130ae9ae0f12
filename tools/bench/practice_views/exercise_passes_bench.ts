// Exercise piece benchmark: the piece of a tab exercise with a long ramp over
// the whole of the largest test file, against the tab player's piece builder
// on the whole tab, in the same run. Goal: at most 1.5 times its time.
// Each round times both, taking turns at going first, so that both see the
// same machine and each pays as often for the other's garbage. (A forced
// collection before each would make the tab reader's run much slower than in
// use.) Bundled for Chromium; run_exercise_passes.mjs runs it there.
import { LogLevel, Logger } from "@coderline/alphatab";
import { readTab } from "../../../ui/src/player/gp_reader";
import { generate, makePiece, playableTracks } from "../../../ui/src/player/load_request";
import { buildExercisePiece, playedTracks, type BarSignature } from "../../../ui/src/practice/exercise_passes";
import { playedBars } from "../../../ui/src/practice/repeats";
import { tabFileOf } from "../../../ui/src/practice/tab_file";

Logger.logLevel = LogLevel.None;
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
/** The first and third quartiles: how far the machine spreads the times. */
const quartiles = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return [sorted[Math.floor(sorted.length / 4)], sorted[Math.floor((3 * sorted.length) / 4)]];
};
const quiet = { warn: () => {} };
function timed(run: () => unknown): number {
  const t = performance.now();
  run();
  return performance.now() - t;
}

export async function run(bytes: Uint8Array, runs = 61) {
  const score = await readTab(bytes, { detector: async () => "windows-1252", warn: () => {} });
  const tracks = playableTracks(score);
  const ramp = { start: 40, target: 300, increase: 1, every: 32 };
  const bars = score.masterBars as BarSignature[];
  const settings = { bpm: 120, ramp, bars: null };

  const tabPiece = () => makePiece(generate(score, new Set(tracks))).piece.events.length;
  const exercisePiece = () => {
    const played = playedBars(tabFileOf(score, null, "").repeats, null);
    const along = playedTracks(tracks, tracks[0], tracks.slice(1));
    const piece = buildExercisePiece(generate(score, new Set(along)), bars, played, settings, quiet);
    return { events: makePiece(piece).piece.events.length, passes: piece.passes.length / played.length, capped: piece.capped };
  };

  for (let i = 0; i < 3; i += 1) {
    tabPiece();
    exercisePiece();
  }
  const shape = exercisePiece();
  const exercise: number[] = [];
  const tab: number[] = [];
  const ratios: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    let a: number;
    let b: number;
    if (i % 2 === 0) {
      a = timed(exercisePiece);
      b = timed(tabPiece);
    } else {
      b = timed(tabPiece);
      a = timed(exercisePiece);
    }
    exercise.push(a);
    tab.push(b);
    ratios.push(a / b);
  }

  // Where the exercise's time goes.
  const parts = { generate: [] as number[], build: [] as number[], request: [] as number[] };
  for (let i = 0; i < runs; i += 1) {
    let source = null as unknown as ReturnType<typeof generate>;
    let piece = null as unknown as ReturnType<typeof buildExercisePiece>;
    parts.generate.push(timed(() => (source = generate(score, new Set(tracks)))));
    parts.build.push(timed(() => (piece = buildExercisePiece(source, bars, playedBars(tabFileOf(score, null, "").repeats, null), settings, quiet))));
    parts.request.push(timed(() => makePiece(piece)));
  }
  const split = Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, median(v)]));
  return {
    exerciseMs: median(exercise), tabMs: median(tab), exerciseSpread: quartiles(exercise), tabSpread: quartiles(tab), pairedRatio: median(ratios), tabEvents: tabPiece(), ...shape, runs, split,
  };
}
