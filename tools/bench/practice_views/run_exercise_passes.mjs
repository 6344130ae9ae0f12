// Runs the bundled exercise piece benchmark in Debian's Chromium on the
// largest test file (by size, bars and events) and prints its figures
// against the goal, with the machine's load around the run.
//   node run_exercise_passes.mjs <folder of exercise_passes_bench.js> <testdata> [runs]
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { launchChromium } from "../../../ui/e2e/program.mjs";

const [folder, testdata = "../shared/testdata", runs = "61"] = process.argv.slice(2);
const file = "guitarpro5/canon.gp5";
const bundle = readFileSync(join(folder, "exercise_passes_bench.js"), "utf8");
const bytes = [...readFileSync(join(testdata, "guitarpro", file))];
const GOAL = 1.5;
const load = () => loadavg()[0].toFixed(1);

const before = load();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(String(error)));
  await page.setContent("<!doctype html><title>bench</title>");
  const figures = await page.evaluate(async ([bundle, bytes, runs]) => {
    const url = URL.createObjectURL(new Blob([bundle], { type: "text/javascript" }));
    const bench = await import(url);
    return bench.run(new Uint8Array(bytes), runs);
  }, [bundle, bytes, Number(runs)]);
  const ratio = figures.exerciseMs / figures.tabMs;
  const split = Object.entries(figures.split).map(([part, ms]) => `${part} ${ms.toFixed(1)} ms`).join(", ");
  console.log(`${file}: the tab player's piece ${figures.tabMs.toFixed(1)} ms (${figures.tabEvents} events); ` +
    `the exercise piece of a long ramp ${figures.exerciseMs.toFixed(1)} ms (${figures.events} events, ${figures.passes} passes${figures.capped ? ", capped" : ""}); ` +
    `medians of ${figures.runs} interleaved rounds`);
  const spread = ([low, high]) => `${low.toFixed(1)}–${high.toFixed(1)} ms`;
  console.log(`  middle halves: the tab player's piece ${spread(figures.tabSpread)}, the exercise piece ${spread(figures.exerciseSpread)}`);
  console.log(`  the exercise piece's parts: ${split}`);
  console.log(`  machine: ${cpus().length} cores, load average ${before} before, ${load()} after`);
  console.log(`exercise piece / tab piece ${ratio.toFixed(3)} × (paired rounds' median ${figures.pairedRatio.toFixed(3)} ×; goal ≤ ${GOAL}) ${ratio <= GOAL ? "ok" : "OVER"}`);
  process.exitCode = ratio <= GOAL ? 0 : 1;
} finally {
  await browser.close();
}
