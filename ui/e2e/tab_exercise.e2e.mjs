// A tab exercise on bars 3–4 played by the real program on a private sound
// server, in a page whose zone is Europe/Berlin: parec hears it, the lit bar
// stays within the exercise's two written bars pass after pass, and then
// Today shows it as the hero and My Progress shows its block and time.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/tab_exercise.e2e.mjs
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { PulseServer } from "./pulse.mjs";
import { Program, answerOf, launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const canon = join(testdata, "guitarpro/guitarpro5/canon.gp5");
const RATE = 48000;
const WAIT = { timeout: 30000 };

let pulse, keepAwake, program, browser, page, problems, exerciseId;

const shot = async (name) => shots && page.screenshot({ path: join(shots, `tab-exercise-${name}.png`) });
const peak = (samples) => samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  if (shots) mkdirSync(shots, { recursive: true });
  pulse = await PulseServer.start();
  pulse.addSink("out", "Out", RATE);
  pulse.pactl("set-default-sink", "out");
  // An idle null sink runs in long blocks; a silent stream keeps it in step.
  keepAwake = spawn("pacat", ["--playback", "--raw", "--device=out", "--format=s16le", `--rate=${RATE}`, "--channels=2",
    "--latency-msec=10", "/dev/zero"], { env: pulse.env(), stdio: "ignore" });
  program = new Program(executable, { PULSE_SERVER: pulse.address });
  await program.start();
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 }, timezoneId: "Europe/Berlin" });
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  const practice = {
    countIn: false, accents: [true, false, false, false], subdivision: "none",
    ramp: { on: false, start: 80, target: 120, increase: 4, every: 2 }, round: 60,
    metronome: { sound: "click", volume: 100 }, trackSounds: [], trackVolumes: [],
  };
  const created = await answerOf(page, "library_create_exercise", {
    fields: { name: "Canon Bars 3–4", content: { type: "tab", track: 0, bars: { first: 3, last: 4 } }, instructions: "", targetBpm: 120, folderId: null, practice },
    source: { path: canon },
  });
  exerciseId = created.id;
  // Played before the exercise, so that Today has more to show than its Discover page: a tab and a routine.
  const tab = await answerOf(page, "library_import_tab", { path: canon, title: "Canon", artist: "Pachelbel", folderId: null });
  await answerOf(page, "library_mark_tab_played", { id: tab.id });
  const warmUp = await answerOf(page, "library_create_exercise", {
    fields: { name: "Warm-up Run", content: { type: "custom" }, instructions: "", targetBpm: 80, folderId: null, practice }, source: null,
  });
  const routine = await answerOf(page, "library_create_routine", { name: "Daily", steps: [{ exerciseId: warmUp.id, minutes: 5 }] });
  await answerOf(page, "library_mark_routine_run", { id: routine.id });
});

after(async () => {
  await browser?.close();
  await program?.remove();
  keepAwake?.kill("SIGKILL");
  await pulse?.stop();
});

test("bars 3–4 of a tab practised in Berlin: heard, lit in its two bars, then Today's hero and My Progress's block", { timeout: 280_000 }, async () => {
  await page.evaluate((id) => (location.hash = `#/exercises/${id}`), exerciseId);
  await page.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  // The notation holds the two written bars and nothing else.
  await page.locator(".tab-exercise .line-view-block").first().waitFor(WAIT);
  const labels = await page.locator(".tab-exercise .line-view-block").evaluateAll((blocks) => blocks.map((b) => b.dataset.label));
  assert.deepEqual(labels, ["Bars 1–2"]);
  await shot("open");
  await page.evaluate(() => {
    const box = document.querySelector(".tab-exercise .line-view-lines");
    window.__lit = [];
    new MutationObserver(() => window.__lit.push(box.dataset.heardBar)).observe(box, { attributeFilter: ["data-heard-bar"] });
  });
  const recording = pulse.record("out", RATE);
  await until("the recording", () => recording.bytes > 0);
  try {
    await page.keyboard.press("Space");
    // Played through both bars and round again: the loop holds the range.
    await page.waitForFunction(() => window.__lit.join(",").includes("1,2,1"), null, { timeout: 40000 });
    await shot("playing");
    // Over a minute heard, so that My Progress keeps its block.
    await page.waitForFunction(() => {
      const [m, s] = (document.querySelector("[role=timer][aria-label=Timer]")?.textContent ?? "").split(":").map(Number);
      return m * 60 + s >= 65;
    }, null, { timeout: 120000 });
  } finally {
    recording.stop();
  }
  const samples = recording.samples();
  assert.ok(peak(samples) > 0.05, `the recording is silent (peak ${peak(samples)})`);
  const lit = await page.evaluate(() => window.__lit);
  assert.ok(lit.includes("2") && lit.every((bar) => bar === "1" || bar === "2"), `lit outside the exercise's bars: ${lit}`);
  await page.keyboard.press("Enter");
  // The practice was heard: its stretch is logged once stopped.
  const log = await until("the practice log", async () => {
    const logs = await answerOf(page, "library_practice_logs", { from: 0 });
    return logs.find((each) => each.exerciseId === exerciseId && each.seconds >= 65);
  });
  const minutes = `${Math.floor(log.seconds / 60)}min`;
  const clock = new Intl.DateTimeFormat("en-GB", { timeZone: "Europe/Berlin", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(log.startedAt);

  // Today: the exercise is the hero, with its bars, and today's time counts it.
  await page.evaluate(() => (location.hash = "#/today"));
  const hero = page.getByRole("region", { name: "Pick up where you left off" });
  await hero.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  await hero.getByText("Bars 3–4", { exact: true }).waitFor(WAIT);
  await hero.getByRole("button", { name: "Practice at 120 BPM" }).waitFor(WAIT);
  await page.waitForFunction((text) => document.querySelector(".practice-time .practice-time-value")?.textContent === text, minutes, WAIT);
  await shot("today");

  // My Progress opens on today: one block at its Berlin start, with its time.
  await page.locator(".practice-time").click();
  await page.getByRole("heading", { level: 1, name: "Progress" }).waitFor(WAIT);
  const picked = page.getByRole("region", { name: "The day picked" });
  await picked.getByText("TODAY", { exact: true }).waitFor(WAIT);
  await picked.locator(".block-row").first().waitFor(WAIT);
  assert.deepEqual(await picked.locator(".block-row").allTextContents(), [`${clock}Canon Bars 3–4${minutes}`]);
  assert.equal((await page.locator(".progress-card .card-value").first().textContent()).replace(/[↑↓].*/, ""), minutes);
  assert.ok((await page.getByRole("region", { name: "Most practised" }).textContent()).includes(`Canon Bars 3–4EXERCISE${minutes}`));
  await shot("progress");
  assert.deepEqual(problems, []);
});
