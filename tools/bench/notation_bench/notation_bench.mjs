// Notation benchmark in Debian's Chromium, on the Vite-built notation page:
//  - the notation model of canon.gp5 (goal ≤ 30 ms);
//  - warm layout of every track at 700, 1000 and 1600 units (goal ≤ 20 ms per track);
//  - alphaTab's own rendering of the first track as tablature, as an anchor.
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
  for (const width of [700, 1000, 1600]) {
    const perTrack = await page.evaluate(([w, n]) => window.notationPage.timeLayout(w, n), [width, runs]);
    const medians = perTrack.map(median);
    row(`layOutTrack warm at ${width}, slowest track`, Math.max(...medians), 20);
    console.log(`  per track: ${medians.map((m) => m.toFixed(2)).join(", ")}`);
  }
  const anchor = await page.evaluate(([path, n]) => window.notationPage.timeAlphaTab(path, 1000, n), [FILE, Math.max(3, Math.min(runs, 8))]);
  row("alphaTab render of track 1, tab only, first", anchor[0]);
  row("alphaTab render of track 1, tab only, warm", median(anchor.slice(1)));
} finally {
  await browser.close();
  await server.close();
  removePage(page0);
}
process.exitCode = ok ? 0 : 1;
