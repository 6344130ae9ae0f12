// Measures, in Debian's Chromium against `chordova --headless`:
//  - document start to Today drawn with every start step done (median of N fresh loads, goal ≤ 150 ms);
//  - one `invoke` round trip against a bare `fetch` of the same command (median ratio, goal ≤ 1.1).
//   node frame_bench.mjs <chordova> [runs]
import { rmSync } from "node:fs";
import { Program, launchChromium } from "../../../ui/e2e/program.mjs";
import { PulseServer } from "../../../ui/e2e/pulse.mjs";
import { median } from "../common/figures.mjs";

const [executable, runsText = "20"] = process.argv.slice(2);
if (!executable) throw new Error("name the chordova executable");
const runs = Number(runsText);

const pulse = await PulseServer.start();
pulse.addSink("bench", "Bench", 48000);
const program = new Program(executable, { PULSE_SERVER: pulse.address });
const browser = await launchChromium();
try {
  await program.start();
  const page = await browser.newPage();
  await page.goto(program.address);
  await page.waitForFunction(() => performance.getEntriesByName("chordova-started").length > 0);

  const starts = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(`${program.origin}/`);
    const at = await page.waitForFunction(() => {
      const mark = performance.getEntriesByName("chordova-started")[0];
      const today = [...document.querySelectorAll("h1")].some((h) => h.textContent === "Today");
      return mark && today ? mark.startTime : 0;
    });
    starts.push(await at.jsonValue());
  }

  const rounds = await page.evaluate(async (count) => {
    const { invoke } = window.chordovaBridge;
    const bare = () =>
      fetch("/ipc/platform", { method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" }, body: "{}" }).then((r) => r.json());
    for (let i = 0; i < 20; i++) await Promise.all([invoke("platform"), bare()]);
    const viaInvoke = [];
    const viaFetch = [];
    for (let i = 0; i < count; i++) {
      // Alternate so that both see the same conditions.
      let t = performance.now();
      await invoke("platform");
      viaInvoke.push(performance.now() - t);
      t = performance.now();
      await bare();
      viaFetch.push(performance.now() - t);
    }
    return { viaInvoke, viaFetch };
  }, 400);

  const startMs = median(starts);
  const invokeMs = median(rounds.viaInvoke);
  const fetchMs = median(rounds.viaFetch);
  console.log(`start to Today with steps 1-12 done: median ${startMs.toFixed(1)} ms of ${runs} (min ${Math.min(...starts).toFixed(1)}, max ${Math.max(...starts).toFixed(1)}); goal ≤ 150 ms`);
  console.log(`invoke("platform"): median ${invokeMs.toFixed(3)} ms; bare fetch: ${fetchMs.toFixed(3)} ms; ratio ${(invokeMs / fetchMs).toFixed(3)}; goal ≤ 1.1`);
} finally {
  await browser.close();
  await program.stop();
  await pulse.stop();
  rmSync(program.home, { recursive: true, force: true });
}
