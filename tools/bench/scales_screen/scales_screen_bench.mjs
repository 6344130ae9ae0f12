// Measures, in Debian's Chromium against `chordova --headless`, each step of
// the Scales screen through all 334 scales: from the click on a scale in the
// column until its neck is rendered and laid out (goal ≤ 16 ms a step, one
// frame). The scales are reached through the note-count categories, which
// hold them all.
//   node scales_screen_bench.mjs <chordova>
import { Program, launchChromium } from "../../../ui/e2e/program.mjs";
import { PulseServer } from "../../../ui/e2e/pulse.mjs";
import { median } from "../common/figures.mjs";

const [executable] = process.argv.slice(2);
if (!executable) throw new Error("name the chordova executable");
const QUERIES = ["2 to 4 Notes", "5 Notes", "6 Notes", "7 Notes", "8 Notes", "9 to 12 Notes"];

const pulse = await PulseServer.start();
pulse.addSink("bench", "Bench", 48000);
const program = new Program(executable, { PULSE_SERVER: pulse.address });
const browser = await launchChromium();
let failed = false;
try {
  await program.start();
  const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor();
  await page.getByRole("link", { name: "Scales" }).click();
  await page.getByRole("img", { name: /on the fretboard$/ }).waitFor();
  const steps = [];
  const seen = new Set();
  for (const query of QUERIES) {
    await page.getByRole("searchbox", { name: "Search scales" }).fill(query);
    await page.getByRole("region", { name: "Scales found" }).waitFor();
    const times = await page.evaluate(async (already) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const out = [];
      const buttons = [...document.querySelectorAll('[aria-label="Scales found"] button')];
      for (const b of buttons) {
        const name = b.querySelector("span")?.textContent ?? "";
        if (already.includes(name)) continue;
        already.push(name);
        await frame();
        const t = performance.now();
        b.click();
        // React renders a click's update before the next task; layout is forced, so both count.
        await new Promise((resolve) => setTimeout(resolve, 0));
        document.querySelector(".scales-neck")?.getBoundingClientRect();
        out.push({ name, ms: performance.now() - t });
      }
      return out;
    }, [...seen]);
    for (const { name, ms } of times) {
      if (seen.has(name)) continue;
      seen.add(name);
      steps.push(ms);
    }
  }
  const work = steps;
  const worst = Math.max(...work);
  console.log(`scales stepped through: ${seen.size} (of 334)`);
  console.log(`one step, click to the neck rendered and laid out: median ${median(work).toFixed(1)} ms, worst ${worst.toFixed(1)} ms; goal ≤ 16 ms`);
  failed = seen.size !== 334 || median(work) > 16;
} finally {
  await browser.close();
  await program.remove();
  await pulse.stop();
}
process.exitCode = failed ? 1 : 0;
