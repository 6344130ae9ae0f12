// Library column benchmark: ranking 5,000 exercise names on every keystroke
// of a few typed searches, timed against match-sorter on the same names and
// the same keystrokes in the same run. Goal: at most 1.5 times its time.
// Build with `make bench`, run with `node build/release/tools/bench/library_column/library_column_bench.mjs`.
import { matchSorter } from "match-sorter";
import { rankItems } from "../../../ui/src/practice/name_rank";

const WORDS = [
  "Alternate", "Picking", "Spider", "Walk", "Chord", "Changes", "Minor", "Pentatonic", "Major", "Scale",
  "Legato", "Sweep", "Arpeggio", "Blues", "Shuffle", "Riff", "Étude", "Hammer", "Pull", "Slide",
  "Bends", "Vibrato", "Tremolo", "Strumming", "Fingerstyle", "Travis", "Power", "Chords", "Dorian", "Lydian",
];

// Deterministic names: two to four words and a number.
let seed = 7;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const names = Array.from({ length: 5000 }, (_, i) => {
  const count = 2 + Math.floor(next() * 3);
  const words = Array.from({ length: count }, () => WORDS[Math.floor(next() * WORDS.length)]);
  return `${words.join(" ")} ${i % 97}`;
});
const items = names.map((name, i) => ({ id: String(i), name }));

const SEARCHES = ["pentatonic", "spider walk", "cc", "ét", "alt pick", "blues 4", "zzz"];
const keystrokes = SEARCHES.flatMap((text) => Array.from({ length: text.length }, (_, i) => text.slice(0, i + 1)));

function time(run: (query: string) => unknown): number {
  const started = performance.now();
  for (const query of keystrokes) run(query);
  return (performance.now() - started) / keystrokes.length;
}

const ours = (query: string) => rankItems(query, items, (item) => [item.name]);
const theirs = (query: string) => matchSorter(items, query, { keys: ["name"] });

// Warm both, then take the best of five passes each, interleaved.
time(ours);
time(theirs);
let best = { ours: Infinity, theirs: Infinity };
for (let pass = 0; pass < 5; pass += 1) {
  best = { ours: Math.min(best.ours, time(ours)), theirs: Math.min(best.theirs, time(theirs)) };
}
const ratio = best.ours / best.theirs;
console.log(`name rank per keystroke (5,000 names)          ${best.ours.toFixed(3).padStart(8)} ms`);
console.log(`match-sorter per keystroke (same names)        ${best.theirs.toFixed(3).padStart(8)} ms`);
console.log(`ratio                                          ${ratio.toFixed(2).padStart(8)}   (limit 1.5) ${ratio <= 1.5 ? "ok" : "OVER"}`);
process.exitCode = ratio <= 1.5 ? 0 : 1;
