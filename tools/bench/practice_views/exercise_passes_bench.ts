// Exercise piece benchmark: the piece of a tab exercise with a long ramp over
// the whole of the largest test file, against the tab player's piece builder
// on the whole tab, alternating in the same run. Goal: at most 1.5 times its
// time. Bundled for Chromium; run_exercise_passes.mjs runs it there.
import { LogLevel, Logger } from "@coderline/alphatab";
import { readTab } from "../../../ui/src/player/gp_reader";
import { generate, makePiece, playableTracks } from "../../../ui/src/player/load_request";
import { buildExercisePiece, playedTracks, type BarSignature } from "../../../ui/src/practice/exercise_passes";
import { playedBars } from "../../../ui/src/practice/repeats";
import { tabFileOf } from "../../../ui/src/practice/tab_file";

Logger.logLevel = LogLevel.None;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quiet = { warn: () => {} };

export async function run(bytes: Uint8Array, runs = 15) {
  const score = await readTab(bytes, { detector: async () => "windows-1252", warn: () => {} });
  const tracks = playableTracks(score);
  const ramp = { start: 40, target: 300, increase: 1, every: 32 };

  const tabPiece = () => makePiece(generate(score, new Set(tracks))).piece.events.length;
  const exercisePiece = () => {
    const played = playedBars(tabFileOf(score, null, "").repeats, null);
    const along = playedTracks(tracks, tracks[0], tracks.slice(1));
    const piece = buildExercisePiece(generate(score, new Set(along)), score.masterBars as BarSignature[], played, { bpm: 120, ramp, bars: null }, quiet);
    return { events: makePiece(piece).piece.events.length, passes: piece.passes.length / played.length, capped: piece.capped };
  };

  // Warm both, then alternate so that both see the same machine.
  tabPiece();
  const shape = exercisePiece();
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    let t = performance.now();
    exercisePiece();
    a.push(performance.now() - t);
    t = performance.now();
    tabPiece();
    b.push(performance.now() - t);
  }
  // Where the exercise's time goes.
  const parts = { generate: [] as number[], build: [] as number[], request: [] as number[] };
  for (let i = 0; i < runs; i += 1) {
    let t = performance.now();
    const source = generate(score, new Set(tracks));
    parts.generate.push(performance.now() - t);
    t = performance.now();
    const piece = buildExercisePiece(source, score.masterBars as BarSignature[], playedBars(tabFileOf(score, null, "").repeats, null), { bpm: 120, ramp, bars: null }, quiet);
    parts.build.push(performance.now() - t);
    t = performance.now();
    makePiece(piece);
    parts.request.push(performance.now() - t);
  }
  const split = Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, median(v)]));
  return { exerciseMs: median(a), tabMs: median(b), tabEvents: tabPiece(), ...shape, runs, split };
}
