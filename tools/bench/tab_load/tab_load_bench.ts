// Tab load benchmark: the bytes of three test files to the engine's load
// request (guarded read, encoding pass, tempo tidy, one generator run, the
// request) against alphaTab's own loader and MIDI generation into its
// MidiFile, in the same run; and the follower's correction per anchor.
// Build with `make bench`, run with
// `node build/release/tools/bench/tab_load/tab_load_bench.mjs ../shared/testdata`.
/// <reference types="node" />
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { importer, LogLevel, Logger, midi, Settings } from "@coderline/alphatab";
import { type Anchor, AnchorFollower } from "../../../ui/src/player/follow";
import { readTab } from "../../../ui/src/player/gp_reader";
import { generate, makePiece, playableTracks } from "../../../ui/src/player/load_request";
import { toNotationModel } from "../../../ui/src/notation/notation_model";
import { readStylesheet } from "../../../ui/src/notation/stylesheet_reader";
import { prepareTab } from "../../../ui/src/player/retuning";
import { openTab, readWithLabel } from "../../../ui/src/player/tab_opening";

const testdata = process.argv[2] ?? "../shared/testdata";
const FILES = ["guitarpro5/canon.gp5", "guitarpro4/fade-to-black.gp4", "guitarpro7/serenade.gp"];
const RUNS = 15;

Logger.logLevel = LogLevel.None;

async function ours(bytes: Uint8Array): Promise<number> {
  // The core's detector is a round trip away; here it answers at once.
  const score = await readTab(bytes, { detector: async () => "windows-1252", warn: () => {} });
  const piece = makePiece(generate(score, new Set(playableTracks(score)))).piece;
  return piece.events.length;
}

function theirs(bytes: Uint8Array): number {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const score = importer.ScoreLoader.loadScoreFromBytes(bytes, settings);
  const file = new midi.MidiFile();
  new midi.MidiFileGenerator(score, settings, new midi.AlphaSynthMidiFileHandler(file)).generate();
  return file.tracks.length;
}

const told = async () => "windows-1252";
const quiet = () => {};

/** The tab screen's steps on the page thread, as it opened a tab without a worker. */
async function onPage(bytes: Uint8Array): Promise<void> {
  const prepared = await prepareTab(bytes, null, (b) => readTab(b, { detector: told, warn: quiet }), quiet);
  toNotationModel(prepared.score, prepared.moved, await readStylesheet(bytes));
  generate(prepared.score, new Set(playableTracks(prepared.score)));
}

/** The worker's steps, then the page's own read of the score (in the program the page reads while the worker goes on); answers the page's share. */
async function inWorker(bytes: Uint8Array): Promise<number> {
  await openTab(bytes, null, { detector: told, warn: quiet });
  const t = performance.now();
  await readWithLabel(bytes, null, null);
  return performance.now() - t;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let ok = true;
function row(name: string, value: number, unit: string, limit: number | null, extra = ""): void {
  const within = limit === null || value <= limit;
  ok &&= within;
  const goal = limit === null ? "" : `(goal ≤ ${limit}) ${within ? "ok" : "OVER"}`;
  console.log(`${name.padEnd(42)} ${value.toFixed(3).padStart(10)} ${unit.padEnd(3)} ${goal} ${extra}`);
}

for (const file of FILES) {
  const bytes = new Uint8Array(readFileSync(join(testdata, "guitarpro", file)));
  // Warm both paths once, then alternate so that both see the same machine.
  await ours(bytes);
  theirs(bytes);
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    await ours(bytes);
    a.push(performance.now() - t);
    t = performance.now();
    theirs(bytes);
    b.push(performance.now() - t);
  }
  const mine = median(a);
  const reference = median(b);
  console.log(`${file}: ours ${mine.toFixed(2)} ms, alphaTab's loader and MIDI file ${reference.toFixed(2)} ms (medians of ${RUNS})`);
  row(`  ${file} ours / alphaTab`, mine / reference, "×", 1.2);
  const before: number[] = [];
  const now: number[] = [];
  const page: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    await onPage(bytes);
    before.push(performance.now() - t);
    t = performance.now();
    page.push(await inWorker(bytes));
    now.push(performance.now() - t);
  }
  console.log(
    `${file}: opened in a worker ${median(now).toFixed(2)} ms, of it on the page ${median(page).toFixed(2)} ms; ` +
      `wholly on the page ${median(before).toFixed(2)} ms (medians of ${RUNS})`,
  );
  row(`  ${file} worker and page / page alone`, median(now) / median(before), "×", null);
  row(`  ${file} page's share / page alone`, median(page) / median(before), "×", null);
}

// The follower: each anchor pushed and read at its heard time, the way a
// frame after its arrival reads it; successive anchors disagree a little.
const follower = new AnchorFollower();
const anchor = (i: number): Anchor => ({
  source: "piece", heardAtMs: 1000 + i * 5, scoreMs: i * 5 + ((i * 7919) % 13) - 6, scale: 1, playing: true,
  jump: i % 500 === 0, bpm: 120, beat: 0, onset: false, ended: false, countInBeat: 0, bar: 0,
});
const anchors = Array.from({ length: 20000 }, (_, i) => anchor(i));
const times: number[] = [];
for (let i = 0; i < anchors.length; i++) {
  const t0 = performance.now();
  follower.push([anchors[i]]);
  follower.positionAt(anchors[i].heardAtMs + 2);
  times.push(performance.now() - t0);
}
times.sort((x, y) => x - y);
const p99 = times[Math.floor(times.length * 0.99)];
row("follower: correction per anchor, p99", p99, "ms", 2, `(median ${times[times.length >> 1].toFixed(4)} ms)`);

process.exitCode = ok ? 0 : 1;
