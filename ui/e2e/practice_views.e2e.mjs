// Today, My Progress and the routine runner in Debian's Chromium, in the zone
// Europe/Berlin, against `chordova --headless` on a real library.sqlite in a
// temporary home and a private sound server. Practice logs are written with
// the library's own commands.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/practice_views.e2e.mjs
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, PRACTICE, until } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const ZONE = "Europe/Berlin";

let rig, page, problems;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startRig(executable, { context: { viewport: { width: 1280, height: 900 }, timezoneId: ZONE } });
  ({ page, problems } = rig);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
});

after(async () => {
  await rig?.stop();
});

const shot = async (name) => shots && page.screenshot({ path: join(shots, `practice-${name}.png`), fullPage: true });

const invoke = (command, args = {}) => answerOf(page, command, args);

const exercise = (name, targetBpm) =>
  invoke("library_create_exercise", { fields: { name, content: { type: "custom" }, instructions: "", targetBpm, folderId: null, practice: PRACTICE }, source: null });

/** Local times of the page (Europe/Berlin): the first instant of the day `days` from today, plus minutes. */
const localTime = (days, minutes = 0) =>
  page.evaluate(([days, minutes]) => {
    const now = new Date();
    return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 0, minutes).getTime();
  }, [days, minutes]);

test("Today and My Progress in Berlin from practice logs written by the library", async () => {
  // An empty library is the Discover page.
  await page.getByRole("heading", { name: "Discover Chordova" }).waitFor(WAIT);
  assert.match(await page.locator(".discover p").first().textContent(), /^Good (morning|afternoon|evening)\. Everything you need to practise guitar is here\. Pick where to start\.$/);
  await shot("discover");

  const spider = await exercise("Spider walk", 100);
  const doomed = await exercise("Old lick", 90);
  const tab = await invoke("library_import_tab", { path: join(testdata, "guitarpro/guitarpro5/canon.gp5"), title: "Canon", artist: "Pachelbel", folderId: null });
  const routine = await invoke("library_create_routine", { name: "Warm-up", steps: [{ exerciseId: spider.id, minutes: 5 }, { exerciseId: doomed.id, minutes: 3 }] });

  // Two days ago at 00:30 Berlin time, still the evening before in UTC; two stretches 4 minutes apart.
  const early = await localTime(-2, 30);
  await invoke("library_log_practice", { played: { kind: "exercise", id: spider.id }, startedAt: early, seconds: 120 });
  await invoke("library_log_practice", { played: { kind: "exercise", id: spider.id }, startedAt: early + (120 + 240) * 1000, seconds: 180 });
  await invoke("library_log_practice", { played: { kind: "exercise", id: doomed.id }, startedAt: early + 3600_000, seconds: 600 });
  await invoke("library_log_practice", { played: { kind: "tab", id: tab.id }, startedAt: await localTime(-1, 600), seconds: 1200 });
  await invoke("library_log_practice", { played: { kind: "metronome", name: "Metronome" }, startedAt: await localTime(-30, 600), seconds: 900 });
  const now = await page.evaluate(() => Date.now());
  const todayStart = await localTime(0);
  await invoke("library_log_practice", { played: { kind: "exercise", id: spider.id }, startedAt: Math.max(todayStart, now - 120_000), seconds: 60 });
  await invoke("library_add_progress_entry", { id: spider.id, bpm: 85, rating: "good", seconds: 60 });
  await invoke("library_mark_tab_played", { id: tab.id });
  await invoke("library_mark_exercise_played", { id: spider.id });
  await invoke("library_mark_routine_run", { id: routine.id });
  await invoke("library_delete_exercise", { id: doomed.id });

  // Hero, routine, one recent item: no Discover page. The time counts in Berlin's day.
  const hero = page.getByRole("region", { name: "Pick up where you left off" });
  await hero.getByRole("heading", { name: "Spider walk" }).waitFor(WAIT);
  await hero.getByText("Last rated Good · now").waitFor(WAIT);
  await hero.getByText("85%").waitFor(WAIT);
  const card = page.getByRole("region", { name: "Routine" });
  // The deleted exercise's step went with it.
  await card.getByText("1 exercise · 5 min").waitFor(WAIT);
  const recent = page.getByRole("region", { name: "Recent" });
  await recent.getByText("Canon").waitFor(WAIT);
  assert.equal(await recent.locator(".today-tile").count(), 1);
  const times = page.locator(".practice-time .practice-time-value");
  await page.waitForFunction(() => [...document.querySelectorAll(".practice-time-value")].map((e) => e.textContent).join("|") === "1min|36min", null, WAIT);
  assert.deepEqual(await times.evaluateAll((els) => els.map((e) => e.dataset.seconds)), ["60", String(60 + 120 + 180 + 600 + 1200)]);
  await shot("today");

  // The practice-time button opens the week.
  await page.locator(".practice-time").click();
  await page.getByRole("heading", { level: 1, name: "Progress" }).waitFor(WAIT);
  const cards = page.locator(".progress-card");
  await cards.first().waitFor(WAIT);
  const values = async () => (await cards.locator(".card-value").allTextContents()).map((t) => t.replace(/[↑↓].*/, ""));
  assert.deepEqual(await values(), ["36min", "3", "12min", "3 days"]);
  assert.equal(await page.getByRole("radio", { name: "Week" }).getAttribute("aria-checked"), "true");
  const columns = page.getByRole("listbox", { name: "Practice time" }).getByRole("option");
  assert.equal(await columns.count(), 7);
  // Two days ago: one block from the two stretches 4 minutes apart, at 00:30 Berlin time; the deleted exercise keeps its time.
  await columns.nth(4).click();
  const picked = page.getByRole("region", { name: "The day picked" });
  await picked.getByText("2 sessions").waitFor(WAIT);
  const blocks = await picked.locator(".block-row").allTextContents();
  assert.deepEqual(blocks, ["00:30Spider walk5min", "01:30Old lickdeleted10min"]);
  assert.ok((await page.getByRole("region", { name: "Most practised" }).textContent()).includes("Old lickEXERCISEdeleted10min"));
  // → moves the pick to the next day.
  await page.getByRole("listbox", { name: "Practice time" }).press("ArrowRight");
  await picked.locator(".block-row", { hasText: "Canon" }).waitFor(WAIT);
  await shot("progress-week");

  // The year: 53 week columns of the calendar, and the month before with its metronome time.
  await page.getByRole("radio", { name: "Year" }).click();
  await page.getByRole("region", { name: "The last 12 months" }).waitFor(WAIT);
  assert.equal(await page.locator(".calendar-week").count(), 53);
  await page.getByRole("region", { name: "The month picked" }).waitFor(WAIT);
  await shot("progress-year");
  assert.deepEqual(problems, []);
});

test("a preset on Today opens the Metronome on its settings", async () => {
  const preset = await invoke("library_save_preset", {
    name: "Shuffle 77",
    settings: {
      bpm: 77, beats: 3, accents: [true, false, false], subdivision: "none", sound: "click",
      skipPercent: 0, rampOn: false, ramp: { start: 80, target: 120, increase: 4, every: 4 }, countIn: false,
    },
  });
  await invoke("library_mark_preset_played", { id: preset.id });
  await page.evaluate(() => (location.hash = "#/today"));
  const tile = page.getByRole("region", { name: "Recent" }).locator(".today-tile", { hasText: "Shuffle 77" });
  await tile.waitFor(WAIT);
  await tile.click();
  await page.getByRole("heading", { level: 1, name: "Metronome" }).waitFor(WAIT);
  const tempo = page.getByRole("spinbutton", { name: "Tempo", exact: true });
  await until("the preset's tempo", async () => (await tempo.inputValue()) === "77");
  const row = page.getByRole("complementary", { name: "Presets" }).locator(".item-row", { hasText: "Shuffle 77" });
  assert.equal(await row.locator(".item-open").getAttribute("aria-current"), "true");
  assert.deepEqual(problems, []);
});

test("a routine run step by step to its summary; a 1-minute step ends itself and repeats from 1:00", { timeout: 200_000 }, async () => {
  const [a, b, c] = [await exercise("Chromatic run", 60), await exercise("Finger roll", 60), await exercise("Octave jumps", 80)];
  const routine = await invoke("library_create_routine", { name: "Morning", steps: [{ exerciseId: a.id, minutes: 1 }, { exerciseId: b.id, minutes: 2 }, { exerciseId: c.id, minutes: 3 }] });
  await page.evaluate((id) => (location.hash = `#/routines/${id}`), routine.id);
  const strip = page.getByRole("group", { name: "Routine steps" });
  const timeLeft = page.getByRole("timer", { name: "Time Left" });
  await strip.getByText("Exercise 1/3").waitFor(WAIT);
  assert.equal(await timeLeft.textContent(), "1:00");
  assert.equal(await page.getByRole("button", { name: "Track Progress +" }).count(), 0);

  // Played, then N: the rating comes first; Good moves on.
  await page.getByRole("button", { name: "Play", exact: true }).click();
  await page.waitForFunction(() => /^0:5[0-8]$/.test(document.querySelector("[aria-label='Time Left']")?.textContent ?? ""), null, WAIT);
  await page.keyboard.press("n");
  const rating = page.getByRole("dialog", { name: "How Did It Go?" });
  await rating.waitFor(WAIT);
  // Paused under the dialog.
  await page.waitForFunction(() => document.querySelector(".exercise-transport .transport-play")?.textContent === "Play", null, WAIT);
  await rating.getByRole("button", { name: /^Good/ }).click();
  await strip.getByText("Exercise 2/3").waitFor(WAIT);
  const block = page.getByRole("region", { name: "Routine" });
  await block.getByLabel("Good").waitFor(WAIT);

  // Back to the rated step and on again without asking; then on to the third step, skipping the second.
  await block.getByRole("button", { name: "Go to Chromatic run" }).click();
  await strip.getByText("Exercise 1/3").waitFor(WAIT);
  await page.keyboard.press("n");
  await strip.getByText("Exercise 2/3").waitFor(WAIT);
  assert.equal(await rating.count(), 0);
  await block.getByRole("button", { name: "Go to Octave jumps" }).click();
  await strip.getByText("Exercise 3/3").waitFor(WAIT);
  // Played for two seconds, so there is something to rate.
  await page.getByRole("button", { name: "Play", exact: true }).click();
  await page.waitForFunction(() => document.querySelector("[aria-label='Time Left']")?.textContent === "2:58", null, WAIT);
  await strip.getByRole("button", { name: "Finish ›" }).click();
  await rating.waitFor(WAIT);
  await rating.getByRole("button", { name: /Medium/ }).click();
  const summary = page.getByRole("region", { name: "Summary" });
  await summary.waitFor(WAIT);
  const lines = await summary.locator(".summary-steps li").allTextContents();
  assert.equal(lines.length, 3);
  assert.match(lines[0], /^Chromatic run60 BPM · 100% of target●00:\d\d$/);
  assert.equal(lines[1], "Finger rollSkipped");
  assert.match(lines[2], /^Octave jumps80 BPM · 100% of target◐00:0[1-3]$/);
  await until("the run marked", async () => (await invoke("library_routines")).find((r) => r.id === routine.id)?.lastRunAt !== null);
  const entries = await invoke("library_exercise_progress", { id: a.id });
  assert.deepEqual(entries.map((e) => [e.rating, e.bpm]), [["good", 60]]);
  await shot("routine-summary");

  // Done: a new run from step 1, whose minute runs out by itself; Repeat Exercise starts it again at 1:00.
  await summary.getByRole("button", { name: "Done" }).click();
  await strip.getByText("Exercise 1/3").waitFor(WAIT);
  await page.getByRole("button", { name: "Play", exact: true }).click();
  await rating.waitFor({ timeout: 90_000 });
  // Under the dialog, the countdown stays at 0.
  assert.equal(await page.locator("[aria-label='Time Left']").textContent(), "0:00");
  await shot("routine-step-ended");
  await rating.getByRole("button", { name: "Repeat Exercise" }).click();
  await rating.waitFor({ state: "detached", ...WAIT });
  await page.waitForFunction(() => document.querySelector("[aria-label='Time Left']")?.textContent === "1:00", null, WAIT);
  await strip.getByText("Exercise 1/3").waitFor(WAIT);
  assert.deepEqual(problems, []);
});

