// Track sounds benchmark: the plucks of every stringed track of a score (from
// its notation model) against alphaTab's MIDI generation of the same score, in
// the same run; and the ways of putting canon.gp5's first guitar on Drop D.
// Build with `make bench`, run with
// `node build/release/tools/bench/track_sounds/track_sounds_bench.mjs ../shared/testdata`.
/// <reference types="node" />
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { importer, LogLevel, Logger, midi, Settings } from "@coderline/alphatab";
import { toNotationModel } from "../../../ui/src/notation/notation_model";
import { generate } from "../../../ui/src/player/load_request";
import { plucksOfTrack } from "../../../ui/src/player/plucks";
import { trackInfos, waysOf } from "../../../ui/src/player/retuning";

const testdata = process.argv[2] ?? "../shared/testdata";
const FILES = ["guitarpro5/canon.gp5", "guitarpro4/fade-to-black.gp4"];
const RUNS = 15;
const DROP_D = [38, 45, 50, 55, 59, 64];

Logger.logLevel = LogLevel.None;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let ok = true;
function row(name: string, value: number, unit: string, limit: number | null, extra = ""): void {
  const within = limit === null || value <= limit;
  ok &&= within;
  const goal = limit === null ? "" : `(goal ≤ ${limit}) ${within ? "ok" : "OVER"}`;
  console.log(`${name.padEnd(42)} ${value.toFixed(3).padStart(10)} ${unit.padEnd(3)} ${goal} ${extra}`);
}

function load(file: string) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  return { score: importer.ScoreLoader.loadScoreFromBytes(new Uint8Array(readFileSync(join(testdata, "guitarpro", file))), settings), settings };
}

for (const file of FILES) {
  const { score, settings } = load(file);
  const stringed = score.tracks.filter((t) => !t.isPercussion && t.staves.some((s) => s.tuning.length > 0)).map((t) => t.index);
  const piece = generate(score, new Set(stringed));
  const plucks = () => {
    const notation = toNotationModel(score);
    let n = 0;
    for (const t of stringed) n += plucksOfTrack(notation.tracks[t], notation.masterBars, piece.passes, piece.channels.get(t)?.[0] ?? 0).length;
    return n;
  };
  const midiOf = () => {
    const out = new midi.MidiFile();
    new midi.MidiFileGenerator(score, settings, new midi.AlphaSynthMidiFileHandler(out)).generate();
    return out.tracks.length;
  };
  const count = plucks();
  midiOf();
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    plucks();
    a.push(performance.now() - t);
    t = performance.now();
    midiOf();
    b.push(performance.now() - t);
  }
  const mine = median(a);
  const theirs = median(b);
  row(`${file} plucks (ms)`, mine, "ms", null, `${count} plucks, ${stringed.length} tracks`);
  row(`${file} alphaTab MIDI (ms)`, theirs, "ms", null);
  row(`${file} plucks / MIDI`, mine / theirs, "×", 1);
}

{
  const { score } = load("guitarpro5/canon.gp5");
  const infos = trackInfos(score);
  waysOf(infos, 0, { strings: DROP_D, capo: 0 });
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    waysOf(infos, 0, { strings: DROP_D, capo: 0 });
    times.push(performance.now() - t);
  }
  row("canon.gp5 first guitar ways, Drop D (ms)", median(times), "ms", 50);
}

if (!ok) process.exitCode = 1;
