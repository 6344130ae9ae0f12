// Notation benchmark in Debian's Chromium, on the Vite-built notation page:
//  - the notation model of canon.gp5 (goal ≤ 30 ms);
//  - warm layout of every track at 700, 1000 and 1600 units (goal ≤ 20 ms per track),
//    bar plans kept from the previous layout as the score view keeps them, and a first
//    layout of a fresh model for comparison;
//  - against alphaTab, both from the parsed score to pixels painted in the page, two
//    frames after the last element is in, nothing cached between runs: the first screen
//    (a 1000 by 800 box; alphaTab lazy, drawing its parts within the 2000 px the view
//    draws first) of generated tabs of 32, 256 and 1,024 bars and of canon.gp5 (goal
//    ≤ 0.7×; the 1,024-bar first screen against the 32-bar one is printed, the work in
//    each without the wait for its first frame, and the same two frames after nothing
//    is drawn, the least any first screen takes here), and the
//    whole first track of the 1,024-bar tab and of canon.gp5 drawn as tablature and
//    as notation (goal ≤ 0.5×).
//   node notation_bench.mjs [runs]
import { join } from "node:path";
import { launchChromium } from "../../../ui/e2e/program.mjs";
import { buildPage, removePage, servePage } from "../../../ui/e2e/notation_page/serve.mjs";
import { median } from "../common/figures.mjs";

const testdata = join(import.meta.dirname, "../../../../shared/testdata/guitarpro");
const runs = Number(process.argv[2] ?? "20");
const FILE = "guitarpro5/canon.gp5";
const GENERATED = [32, 256, 1024];
const [WIDTH, HEIGHT, REACH] = [1000, 800, 2000];
// alphaTab's pictures carry style attributes: the benchmark's page allows them.
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self'";

let ok = true;
function row(name, value, limit) {
  const within = limit === undefined || value <= limit;
  ok &&= within;
  const goal = limit === undefined ? "" : ` (goal ≤ ${limit} ms) ${within ? "ok" : "OVER"}`;
  console.log(`${name.padEnd(52)} ${value.toFixed(2).padStart(9)} ms${goal}`);
}

const page0 = buildPage();
const server = await servePage(page0, testdata, POLICY);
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
  // Against alphaTab, both sides from the parsed score to pixels in the page, nothing cached between runs.
  const paintRuns = Math.max(3, Math.min(runs, 7));
  const ratio = (name, ours, theirs, goal) => {
    const r = ours / theirs;
    ok &&= r <= goal;
    console.log(`${name.padEnd(44)} ${ours.toFixed(1).padStart(7)} ms, alphaTab ${theirs.toFixed(1).padStart(7)} ms: ${r.toFixed(2)}x (goal <= ${goal}x) ${r <= goal ? "ok" : "OVER"}`);
  };
  const tabs = [...GENERATED.map((n) => ({ name: `generated ${n} bars`, load: () => page.evaluate((b) => window.notationPage.generate(b), n) })),
    { name: FILE, load: () => page.evaluate((path) => window.notationPage.load(path), FILE) }];
  console.log(`first screen in a ${WIDTH} by ${HEIGHT} box: the first lines painted (alphaTab: lazy, its parts above ${REACH} px), medians of ${paintRuns}`);
  const firstScreens = [];
  const floor = [];
  for (const tab of tabs) {
    await tab.load();
    const path = await page.evaluate(() => window.notationPage.current());
    const ours = [];
    const theirs = [];
    for (let i = 0; i <= paintRuns; i++) {
      const a = await page.evaluate(([p, w, h]) => window.notationPage.ourFirstScreen(p, w, h, "tab"), [path, WIDTH, HEIGHT]);
      const b = await page.evaluate(([p, w, r, h]) => window.notationPage.alphaTabPainted(p, w, "tab", r, h), [path, WIDTH, REACH, HEIGHT]);
      const c = await page.evaluate(([w, h]) => window.notationPage.nothingPainted(w, h), [WIDTH, HEIGHT]);
      if (i > 0) ours.push(a), theirs.push(b), floor.push(c); // the first run warms the compiled code
    }
    const [ms, work] = [(runs) => median(runs.map((r) => r.ms)), (runs) => median(runs.map((r) => r.work))];
    ratio(`  ${tab.name}`, ms(ours), ms(theirs), 0.7);
    console.log(`    the work in it, without the wait for its first frame: ${work(ours).toFixed(1)} ms, alphaTab ${work(theirs).toFixed(1)} ms: ${(work(ours) / work(theirs)).toFixed(2)}x`);
    firstScreens.push(ms(ours));
  }
  const grown = firstScreens[GENERATED.length - 1] / firstScreens[0];
  console.log(`  our first screen at ${GENERATED.at(-1)} bars against ${GENERATED[0]} bars: ${grown.toFixed(2)}x`);
  console.log(`  the same box with nothing drawn, two frames: ${median(floor).toFixed(1)} ms (range ${Math.min(...floor).toFixed(1)} to ${Math.max(...floor).toFixed(1)})`);
  console.log(`the whole track painted into the page at ${WIDTH}, medians of ${paintRuns}`);
  for (const tab of tabs.slice(-2)) {
    await tab.load();
    const path = await page.evaluate(() => window.notationPage.current());
    for (const notation of ["tab", "notes"]) {
      const ours = [];
      const theirs = [];
      let elements = [0, 0];
      const layouts = [];
      const builds = [];
      for (let i = 0; i <= paintRuns; i++) {
        const a = await page.evaluate(([p, w, v]) => window.notationPage.ourWholeTrack(p, w, v), [path, WIDTH, notation]);
        const b = await page.evaluate(([p, w, v]) => window.notationPage.alphaTabPainted(p, w, v, null), [path, WIDTH, notation]);
        elements = [a.elements, b.elements];
        if (i > 0) ours.push(a.ms), theirs.push(b.ms), layouts.push(a.layout), builds.push(a.built);
      }
      ratio(`  ${tab.name}, ${notation}`, median(ours), median(theirs), 0.5);
      console.log(`    of which the model and layout ${median(layouts).toFixed(1)} ms, making the elements ${median(builds).toFixed(1)} ms; elements: ${elements[0]}, alphaTab ${elements[1]}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
  removePage(page0);
}
process.exitCode = ok ? 0 : 1;
