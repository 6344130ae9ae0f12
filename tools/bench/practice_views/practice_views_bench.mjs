// Practice views benchmark in Debian's Chromium: My Progress recomputed from
// 50,000 practice logs and 10,000 progress entries, per period. A whole
// recompute (a fetched history) has the goal median ≤ 40 ms; a period change
// only recomputes the view and is shown beside it.
//   node practice_views_bench.mjs [runs]   (from ui/)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "../../../ui/e2e/program.mjs";
import { median } from "../common/figures.mjs";

const runs = Number(process.argv[2] ?? "30");
const ui = join(import.meta.dirname, "../../../ui");
const out = mkdtempSync(join(tmpdir(), "practice-views-bench-"));
execFileSync("npm", ["exec", "--no-install", "--", "vite", "build", "--config", join(import.meta.dirname, "vite.config.mjs")], {
  cwd: ui,
  env: { ...process.env, CHORDOVA_BENCH_OUT: out },
  stdio: ["ignore", "inherit", "inherit"],
});
const script = readFileSync(join(out, "practice_views_page.js"), "utf8");
rmSync(out, { recursive: true, force: true });

let ok = true;
function row(name, value, limit) {
  const within = limit === undefined || value <= limit;
  ok &&= within;
  const goal = limit === undefined ? "" : ` (goal ≤ ${limit} ms) ${within ? "ok" : "OVER"}`;
  console.log(`${name.padEnd(52)} ${value.toFixed(2).padStart(9)} ms${goal}`);
}

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><title>practice views</title>");
  await page.addScriptTag({ content: script });
  const { days } = await page.evaluate(() => window.practiceViewsBench.setup(50_000, 10_000));
  console.log(`My Progress from 50,000 logs on ${days} days and 10,000 entries; ${runs} runs, medians`);
  for (const period of ["week", "month", "year"]) {
    await page.evaluate(([p]) => window.practiceViewsBench.time(p, 5, true), [period]);
    const whole = await page.evaluate(([p, n]) => window.practiceViewsBench.time(p, n, true), [period, runs]);
    row(`recompute from the history, ${period}`, median(whole), 40);
    const view = await page.evaluate(([p, n]) => window.practiceViewsBench.time(p, n, false), [period, runs]);
    row(`  the view only (a period or pick change), ${period}`, median(view));
  }
} finally {
  await browser.close();
}
process.exitCode = ok ? 0 : 1;
