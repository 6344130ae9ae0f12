// A routine of a tab exercise, a chord change and a scale run in Debian's
// Chromium against the real program on a private sound server, the sound
// recorded from the sink's monitor: every way of leaving a step (N, Repeat
// Exercise, Go to, the end of its minute, Discard) stops what is heard, the
// ratings land in library.sqlite and the summary shows them. Then Today's
// preset tile opens the Metronome on that preset.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/routine_run.e2e.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startHeardProgram } from "./heard_program.mjs";
import { peak } from "./pulse.mjs";
import { answerOf, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const canon = join(testdata, "guitarpro/guitarpro5/canon.gp5");
const RATE = 48000;
/** Bytes of one second of the recording (mono 32-bit float). */
const SECOND = RATE * 4;
const WAIT = { timeout: 30000 };
const PRACTICE = {
  countIn: false, accents: [true, false, false, false], subdivision: "none",
  ramp: { on: false, start: 80, target: 120, increase: 4, every: 2 }, round: 60,
  metronome: { sound: "click", volume: 100 }, trackSounds: [], trackVolumes: [],
};

let rig, pulse, program, page, problems, recording;
const ids = {};

const shot = async (name) => shots && page.screenshot({ path: join(shots, `routine-run-${name}.png`) });
const sql = (query) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(program.dataFolder, "library.sqlite"), query], { encoding: "utf8" }).trim();
const create = async (name, content, targetBpm, source = null) =>
  (await answerOf(page, "library_create_exercise", { fields: { name, content, instructions: "", targetBpm, folderId: null, practice: PRACTICE }, source })).id;

const dialog = () => page.getByRole("dialog", { name: "How Did It Go?" });
const timeLeft = () => page.locator('[role=timer][aria-label="Time Left"]').innerText();
// A CSS locator: under a modal dialog the page is hidden from the accessibility tree.
const transport = () => page.locator(".exercise-transport");
const playButton = () => transport().locator(".transport-play");

/** Sound is heard: the last quarter second recorded is loud. */
async function heard(what) {
  await until(`${what} heard`, () => recording.bytes > SECOND / 4 && peak(recording.samples(recording.bytes - SECOND / 4)) > 0.05, 30000);
}

/** Nothing is heard: after a second for the notes to die away, the next half second recorded is quiet. */
async function silent(what) {
  const from = recording.bytes;
  await until(`1.5 s recorded after ${what}`, () => recording.bytes >= from + 1.5 * SECOND, 20000);
  const loudest = peak(recording.samples(from + SECOND).subarray(0, RATE / 2));
  if (loudest >= 0.01) await shot(`sounding-${what.replace(/\W+/g, "-")}`);
  assert.ok(loudest < 0.01, `still sounding after ${what} (peak ${loudest})`);
}

/** Two display frames: whatever the last change renders has rendered. */
const frames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startHeardProgram(executable, { rate: RATE, context: { viewport: { width: 1280, height: 900 } } });
  ({ pulse, program, page, problems } = rig);
  ids.tab = await create("Canon Bars 3–4", { type: "tab", track: 0, bars: { first: 3, last: 4 } }, 120, { path: canon });
  ids.chords = await create("Two Chords", { type: "chordChange", chords: ["C:M", "G:M"] }, 80);
  ids.scale = await create("A Aeolian", { type: "scale", tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], root: 9, pattern: "aeolian" }, 100);
  const routine = await answerOf(page, "library_create_routine", {
    name: "Daily Three",
    steps: [ids.tab, ids.chords, ids.scale].map((exerciseId) => ({ exerciseId, minutes: 1 })),
  });
  ids.routine = routine.id;
  recording = pulse.record("out", RATE);
  await until("the recording", () => recording.bytes > 0);
});

after(async () => {
  recording?.stop();
  await rig?.stop();
});

test("a routine of a tab, a chord change and a scale runs to its summary; every way out of a step stops the sound", { timeout: 300_000 }, async () => {
  await page.evaluate((id) => (location.hash = `#/routines/${id}`), ids.routine);
  await page.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  await page.getByText("Exercise 1/3", { exact: true }).waitFor(WAIT);
  await until("the tab ready", () => playButton().isEnabled());

  // N while the tab plays: the dialog opens over a paused tab.
  await playButton().click();
  await heard("the tab");
  await page.keyboard.press("n");
  await dialog().waitFor(WAIT);
  await silent("next on the tab");
  assert.equal(await playButton().innerText(), "Play");
  // The rating keys answer: the focus is on a rating, not in the tempo field.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Good1");

  // Repeat: the countdown starts again at full length, stopped and silent.
  await dialog().getByRole("button", { name: "Repeat Exercise" }).click();
  await dialog().waitFor({ state: "detached", ...WAIT });
  assert.equal(await timeLeft(), "1:00");
  assert.equal(await transport().locator(".transport-stop").isDisabled(), true);
  await silent("repeat on the tab");

  // The tab step runs to its end by itself: the dialog opens and the tab stops.
  await playButton().click();
  await heard("the tab again");
  await dialog().waitFor({ timeout: 90_000 });
  assert.equal(await timeLeft(), "0:00");
  await silent("the end of the tab step");
  await shot("tab-ended");
  const offered = await dialog().getByRole("spinbutton", { name: "Tempo" }).inputValue();
  await page.keyboard.press("1");

  // Step 2 opens without a dialog; Go to the scale asks first and stops the click.
  await page.getByText("Exercise 2/3", { exact: true }).waitFor(WAIT);
  await page.getByRole("heading", { name: "Two Chords" }).waitFor(WAIT);
  await frames();
  assert.equal(await dialog().count(), 0, "the rating dialog stays closed over a step not yet played");
  assert.equal(await timeLeft(), "1:00");
  await playButton().click();
  await heard("the chord change's click");
  await until("two seconds heard", async () => (await timeLeft()) === "0:58");
  await page.getByRole("button", { name: "Go to A Aeolian" }).click();
  await dialog().waitFor(WAIT);
  await silent("go to from the chord change");
  await page.keyboard.press("2");

  // Step 3, the last: Finish asks, and the summary follows the rating.
  await page.getByText("Exercise 3/3", { exact: true }).waitFor(WAIT);
  await page.getByRole("heading", { name: "A Aeolian" }).waitFor(WAIT);
  await frames();
  assert.equal(await dialog().count(), 0);
  await playButton().click();
  await heard("the scale's click");
  await until("two seconds heard", async () => (await timeLeft()) === "0:58");
  await page.keyboard.press("n");
  await dialog().waitFor(WAIT);
  await silent("finish on the scale");
  await page.keyboard.press("3");

  const summary = page.getByRole("region", { name: "Summary" });
  await summary.waitFor(WAIT);
  await shot("summary");
  const rows = await summary.locator(".summary-steps li").evaluateAll((items) =>
    items.map((li) => [li.querySelector(".step-name")?.textContent, li.querySelector(".rating-mark")?.getAttribute("aria-label") ?? null]),
  );
  assert.deepEqual(rows, [["Canon Bars 3–4", "Good"], ["Two Chords", "Medium"], ["A Aeolian", "Bad"]]);
  const tabLine = await summary.locator(".summary-steps li").first().locator(".quiet").innerText();
  assert.equal(tabLine, `${offered} BPM · ${Math.round((Number(offered) / 120) * 100)}% of target`);

  // The ratings are stored for each step's exercise, each with the time heard.
  await until("three ratings stored", () => sql("SELECT count(*) FROM progress_entries") === "3");
  const stored = sql("SELECT exercise_id, rating, bpm, seconds > 0 FROM progress_entries ORDER BY recorded_at, rowid").split("\n");
  assert.deepEqual(stored, [`${ids.tab}|good|${offered}|1`, `${ids.chords}|medium|80|1`, `${ids.scale}|bad|100|1`]);
  assert.ok(Number(sql(`SELECT sum(seconds) FROM practice_logs WHERE exercise_id = '${ids.tab}'`)) >= 60, "the tab's minute is logged");
  assert.ok(sql("SELECT last_run_at IS NOT NULL FROM routines") === "1", "the run is marked");
  assert.deepEqual(problems, []);
});

test("leaving a played run asks to discard it, with the tab already silent", { timeout: 120_000 }, async () => {
  await page.getByRole("region", { name: "Summary" }).getByRole("button", { name: "Done" }).click();
  await page.getByText("Exercise 1/3", { exact: true }).waitFor(WAIT);
  await until("the tab ready", () => playButton().isEnabled());
  await playButton().click();
  await heard("the tab in a new run");
  await page.getByRole("link", { name: "Today" }).click();
  const ask = page.getByRole("alertdialog", { name: "Discard Routine Run?" });
  await ask.waitFor(WAIT);
  await silent("asking to discard");
  await ask.getByRole("button", { name: "Discard" }).click();
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await silent("discarding");

  // Today and My Progress tell the same practice time for today, every stretch logged.
  const logged = Number(sql("SELECT sum(seconds) FROM practice_logs"));
  const todayValue = page.locator(".practice-time-value").first();
  await until("Today's time of every log", async () => (await todayValue.getAttribute("data-seconds")) === String(logged));
  const expected = `${Math.floor(logged / 60)}min`;
  await until("Today's count-up", async () => (await todayValue.innerText()) === expected);
  await page.getByRole("link", { name: "My Progress" }).click();
  await until("My Progress's time of today", async () => (await page.getByRole("region", { name: "The day picked" }).locator("strong").first().innerText()) === expected);
  assert.deepEqual(problems, []);
});

test("Today's preset tile opens the Metronome on its preset; ↑ on a chosen groove steps the tempo", { timeout: 60_000 }, async () => {
  const preset = await answerOf(page, "library_save_preset", {
    name: "Slow Groove",
    settings: { bpm: 147, beats: 4, accents: [true, false, false, false], subdivision: "none", sound: "click", rampOn: false, ramp: { start: 80, target: 120, increase: 4, every: 4 }, countIn: false },
  });
  await answerOf(page, "library_mark_preset_played", { id: preset.id });
  // Enough played for Today to show its tiles rather than its Discover page, also when run alone.
  for (const id of [ids.tab, ids.chords, ids.scale]) await answerOf(page, "library_mark_exercise_played", { id });
  await answerOf(page, "library_mark_routine_run", { id: ids.routine });
  await page.getByRole("link", { name: "Metronome" }).click();
  await page.getByRole("slider", { name: "Tempo dial" }).waitFor(WAIT);
  await page.getByRole("link", { name: "Today" }).click();
  const tile = page.getByRole("region", { name: "Recent" }).getByRole("button").filter({ hasText: "Slow Groove" });
  await tile.waitFor(WAIT);
  await tile.click();
  const dial = page.getByRole("slider", { name: "Tempo dial" });
  await dial.waitFor(WAIT);
  await until("the preset's tempo", async () => (await dial.getAttribute("aria-valuenow")) === "147");

  const groove = page.getByRole("radio", { name: "Rock · Straight Eighths" });
  await groove.click();
  await page.keyboard.press("ArrowUp");
  await until("the tempo stepped", async () => (await dial.getAttribute("aria-valuenow")) === "148");
  assert.equal(await groove.isChecked(), true, "the groove stays chosen");
  assert.deepEqual(problems, []);
});
