// Theory benchmark: cold chord voicings over the whole chart in three tunings,
// building the identification map, and naming the 504 shipped shapes, timed
// against tonal's chord detection on the same notes in the same run.
// Build with `make bench`, run with `node build/release/tools/bench/theory/theory_bench.mjs`.

import { Chord } from "tonal";
import { chordList, chartKindIds } from "../../../ui/src/theory/chord_kinds";
import { identify, identifyMap, type Mark } from "../../../ui/src/theory/chord_identify";
import { SHARP_NAMES, pitchClass } from "../../../ui/src/theory/pitch";
import type { Tuning } from "../../../ui/src/theory/tuning";
import { SHIPPED_FRETS } from "../../../ui/src/theory/voicing_table";
import { clearVoicingCache, parseFrets, voicingsOf } from "../../../ui/src/theory/voicings";

const TUNINGS: Tuning[] = [
  { id: "standardE", instrument: "guitar", name: "Standard", strings: [40, 45, 50, 55, 59, 64] },
  { id: "guitar-7-standard", instrument: "guitar", name: "7-String Standard", strings: [35, 40, 45, 50, 55, 59, 64] },
  { id: "ukulele", instrument: "ukulele", name: "Ukulele", strings: [67, 60, 64, 69] },
];

function row(name: string, value: number, unit: string, limit: number): boolean {
  const ok = value <= limit;
  console.log(`${name.padEnd(44)} ${value.toFixed(3).padStart(10)} ${unit.padEnd(3)} (limit ${limit}) ${ok ? "ok" : "OVER"}`);
  return ok;
}

let ok = true;

// Each pass starts from empty caches. The first pass of the process also pays
// for compiling the code: it is the cold figure the limits hold for; the best
// of four more passes shows the steady cost.
function voicingPass(tuning: Tuning): { total: number; slowest: number } {
  clearVoicingCache();
  let slowest = 0;
  const start = performance.now();
  for (const chord of chordList()) {
    const t0 = performance.now();
    voicingsOf(chord, tuning);
    slowest = Math.max(slowest, performance.now() - t0);
  }
  return { total: performance.now() - start, slowest };
}

const passes = TUNINGS.map((tuning) => voicingPass(tuning));
TUNINGS.forEach((tuning, i) => {
  ok = row(`voicings, 720 chords cold, ${tuning.name}`, passes[i].total, "ms", 250) && ok;
  ok = row(`  slowest chord, ${tuning.name}`, passes[i].slowest, "ms", 16) && ok;
});
for (const tuning of TUNINGS) {
  const again = [1, 2, 3, 4].map(() => voicingPass(tuning));
  const best = Math.min(...again.map((p) => p.total));
  console.log(`${`  later passes, best of four, ${tuning.name}`.padEnd(44)} ${best.toFixed(3).padStart(10)} ms`);
}

// The map is built once per process, on first use: this is its only build.
const mapStart = performance.now();
identifyMap();
ok = row("identification map build", performance.now() - mapStart, "ms", 150) && ok;

const standard = TUNINGS[0];
const shapes: { marks: Mark[]; names: string[] }[] = [];
for (const kind of chartKindIds()) {
  for (const text of SHIPPED_FRETS[kind].split(" ")) {
    const frets = parseFrets(text);
    shapes.push({
      marks: frets.map((f) => (f === null ? "x" : f)),
      names: frets.flatMap((f, s) => (f === null ? [] : [SHARP_NAMES[pitchClass(standard.strings[s] + f)]])),
    });
  }
}

function perCall(run: (i: number) => void, rounds: number): number {
  const t0 = performance.now();
  for (let r = 0; r < rounds; r++) for (let i = 0; i < shapes.length; i++) run(i);
  return ((performance.now() - t0) * 1000) / (rounds * shapes.length);
}

// One warm-up round each, then the timed rounds.
perCall((i) => identify(shapes[i].marks, standard), 1);
perCall((i) => Chord.detect(shapes[i].names), 1);
const ours = perCall((i) => identify(shapes[i].marks, standard), 5);
const theirs = perCall((i) => Chord.detect(shapes[i].names), 5);
console.log(`${"identify, per shipped shape".padEnd(44)} ${ours.toFixed(3).padStart(10)} µs`);
console.log(`${"tonal Chord.detect, per shipped shape".padEnd(44)} ${theirs.toFixed(3).padStart(10)} µs`);
ok = row("identify / Chord.detect", ours / theirs, "x", 3) && ok;

if (!ok) process.exitCode = 1;
