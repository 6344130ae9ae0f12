// Notation benchmark in Debian's Chromium, on the Vite-built notation page:
//  - the notation model of canon.gp5 (goal ≤ 30 ms);
//  - warm layout of every track at 700, 1000 and 1600 units (goal ≤ 20 ms per track),
//    bar plans kept from the previous layout as the score view keeps them, and a first
//    layout of a fresh model for comparison;
//  - per track and view at 1000 units: layOutTrack alone (goal ≤ 50 ms), and layout
//    with drawing against alphaTab's render of the same track and view (goal ≤ half).
//   node notation_bench.mjs [runs]
import { join } from "node:path";
import { launchChromium } from "../../../ui/e2e/program.mjs";
import { buildPage, removePage, servePage } from "../../../ui/e2e/notation_page/serve.mjs";
import { median } from "../common/figures.mjs";

const testdata = join(import.meta.dirname, "../../../../shared/testdata/guitarpro");
const runs = Number(process.argv[2] ?? "20");
const FILE = "guitarpro5/canon.gp5";

let ok = true;
function row(name, value, limit) {
  const within = limit === undefined || value <= limit;
  ok &&= within;
  const goal = limit === undefined ? "" : ` (goal ≤ ${limit} ms) ${within ? "ok" : "OVER"}`;
  console.log(`${name.padEnd(52)} ${value.toFixed(2).padStart(9)} ms${goal}`);
}

const page0 = buildPage();
const server = await servePage(page0, testdata);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  const { tracks, bars } = await page.evaluate((path) => window.notationPage.load(path), FILE);
  console.log(`${FILE}: ${bars} bars, ${tracks} tracks; ${runs} runs, medians`);
  const model = await page.evaluate(([path, n]) => window.notationPage.timeModel(path, n), [FILE, runs]);
  row("toNotationModel, first run", model[0], 30);
  row("toNotationModel, warm", median(model.slice(1)), 30);
  // Warm the engine's compiled code on every track and width before timing.
  for (const width of [700, 1000, 1600]) await page.evaluate(([w]) => window.notationPage.timeLayout(w, 3), [width]);
  for (const width of [700, 1000, 1600]) {
    const first = (await page.evaluate(([w, n]) => window.notationPage.timeFirstLayout(w, n), [width, Math.min(runs, 8)])).map(median);
    console.log(`  first layout of a fresh model at ${width} (bar plans built), slowest track ${Math.max(...first).toFixed(2)} ms`);
    const perTrack = await page.evaluate(([w, n]) => window.notationPage.timeLayout(w, n), [width, runs]);
    const medians = perTrack.map(median);
    row(`layOutTrack warm at ${width}, slowest track`, Math.max(...medians), 20);
    console.log(`  per track: ${medians.map((m) => m.toFixed(2)).join(", ")}`);
  }
  // Layout and drawing of every track at 1000 units in both views, against alphaTab's render of the same track and view.
  const alphaRuns = Math.max(3, Math.min(runs, 6));
  for (const notation of ["tab", "notes"]) {
    const layout = (await page.evaluate(([w, n, v]) => window.notationPage.timeLayout(w, n, v, false), [1000, runs, notation])).map(median);
    const drawn = (await page.evaluate(([w, n, v]) => window.notationPage.timeLayout(w, n, v, true), [1000, runs, notation])).map(median);
    console.log(`${notation} view at 1000, per track (warm medians): layOutTrack with its drawing commands, then painted to elements`);
    for (let t = 0; t < tracks; t++) {
      const alpha = await page.evaluate(([path, n, track, v]) => window.notationPage.timeAlphaTab(path, 1000, n, track, v), [FILE, alphaRuns, t, notation]);
      const theirs = median(alpha.slice(1));
      // Under 1 ms alphaTab drew no staff (a track without strings as tablature): no comparison.
      const half = theirs >= 1 ? Number((theirs / 2).toFixed(2)) : undefined;
      row(`  track ${t + 1} layOutTrack`, layout[t], 50);
      row(`  track ${t + 1} layout and drawing, alphaTab ${theirs.toFixed(1)} ms`, layout[t], half);
      row(`  track ${t + 1} painted to elements`, drawn[t]);
    }
  }
} finally {
  await browser.close();
  await server.close();
  removePage(page0);
}
process.exitCode = ok ? 0 : 1;
