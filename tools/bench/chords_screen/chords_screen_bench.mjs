// Measures, in Debian's Chromium against `chordova --headless`, the Chords
// screen switching from Easy to Pro until all 720 chord diagrams are painted
// (the frame after they are in the page): cold, in a fresh page whose voicing
// cache is empty (median of N loads, goal ≤ 400 ms), and warm, switching back
// to Pro in the same page (median of N switches, goal ≤ 120 ms). Charts of other
// levels stay in the page, hidden; only the shown chart's diagrams count.
//   node chords_screen_bench.mjs <chordova> [runs]
import { rmSync } from "node:fs";
import { Program, launchChromium } from "../../../ui/e2e/program.mjs";
import { PulseServer } from "../../../ui/e2e/pulse.mjs";
import { median } from "../common/figures.mjs";

const [executable, runsText = "10"] = process.argv.slice(2);
if (!executable) throw new Error("name the chordova executable");
const runs = Number(runsText);

// In the page: click a level, then wait for `count` tiles and the frame that paints them.
function switchTo([level, count]) {
  return new Promise((resolve) => {
    const radio = [...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent === level);
    const start = performance.now();
    radio.click();
    const check = () => {
      const shown = ".chords-chart:not([data-hidden]) .chord-tile";
      if (document.querySelectorAll(`${shown} svg, ${shown} .diagram-none`).length === count) {
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      } else requestAnimationFrame(check);
    };
    check();
  });
}

const pulse = await PulseServer.start();
pulse.addSink("bench", "Bench", 48000);
const program = new Program(executable, { PULSE_SERVER: pulse.address });
const browser = await launchChromium();
try {
  await program.start();
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 950 });
  const cold = [];
  const warm = [];
  for (let i = 0; i < runs; i++) {
    // A fragment-only change would keep the page: load it anew from a blank one.
    await page.goto("about:blank");
    await page.goto(program.address);
    await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor();
    await page.getByRole("link", { name: "Chords" }).click();
    await page.getByRole("radio", { name: "Easy", exact: true }).waitFor();
    await page.evaluate(switchTo, ["Easy", 60]);
    cold.push(await page.evaluate(switchTo, ["Pro", 720]));
    await page.evaluate(switchTo, ["Easy", 60]);
    warm.push(await page.evaluate(switchTo, ["Pro", 720]));
    await page.evaluate(switchTo, ["Easy", 60]);
  }
  console.log(`Pro level, 720 diagrams painted, cold: median ${median(cold).toFixed(1)} ms of ${runs} (min ${Math.min(...cold).toFixed(1)}, max ${Math.max(...cold).toFixed(1)}); goal ≤ 400 ms`);
  console.log(`Pro level, 720 diagrams painted, warm: median ${median(warm).toFixed(1)} ms of ${runs} (min ${Math.min(...warm).toFixed(1)}, max ${Math.max(...warm).toFixed(1)}); goal ≤ 120 ms`);
} finally {
  await browser.close();
  await program.stop();
  await pulse.stop();
  rmSync(program.home, { recursive: true, force: true });
}
