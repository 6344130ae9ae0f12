// Exercise pages in the real program on a private sound server, in a page
// whose zone is Europe/Berlin: a tab exercise on bars 3–4 is heard with the
// lit bar in its two written bars, then Today shows it as the hero and My
// Progress its block and time; the Details column's controls of every kind
// save into library.sqlite; a scale's drone is heard with the click off.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/tab_exercise.e2e.mjs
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
const WAIT = { timeout: 30000 };

let rig, pulse, program, page, problems, exerciseId;

const shot = async (name) => shots && page.screenshot({ path: join(shots, `tab-exercise-${name}.png`) });
const sql = (query) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(program.dataFolder, "library.sqlite"), query], { encoding: "utf8" }).trim();
/** A stored field of an exercise, read from the library file itself. */
const stored = (id, expression) => sql(`SELECT ${expression} FROM exercises WHERE id = '${id}'`);
const storedIs = (id, expression, expected) =>
  until(`${expression} stored as ${expected}`, () => stored(id, expression) === expected).catch(async (error) => {
    await shot("failure");
    throw new Error(`${error.message}; stored ${stored(id, expression)}`);
  });
const PRACTICE = {
  countIn: false, accents: [true, false, false, false], subdivision: "none",
  ramp: { on: false, start: 80, target: 120, increase: 4, every: 2 }, round: 60,
  metronome: { sound: "click", volume: 100 }, trackSounds: [], trackVolumes: [],
};
const create = async (name, content, targetBpm = 100) =>
  (await answerOf(page, "library_create_exercise", {
    fields: { name, content, instructions: "Keep it relaxed.", targetBpm, folderId: null, practice: PRACTICE },
    source: null,
  })).id;
const openExercise = async (id, name) => {
  await page.evaluate((target) => (location.hash = `#/exercises/${target}`), id);
  await page.getByRole("heading", { name }).waitFor(WAIT);
};
const details = () => page.getByRole("complementary", { name: "Details" });

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startHeardProgram(executable, { rate: RATE, context: { viewport: { width: 1600, height: 900 }, timezoneId: "Europe/Berlin" } });
  ({ pulse, program, page, problems } = rig);
  const practice = PRACTICE;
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
  await rig?.stop();
});

test("bars 3–4 of a tab practised in Berlin: heard, lit in its two bars, then Today's hero and My Progress's block", { timeout: 280_000 }, async () => {
  await page.evaluate((id) => (location.hash = `#/exercises/${id}`), exerciseId);
  await page.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  // The notation holds the two written bars and nothing else.
  await page.locator(".tab-exercise .line-view-block").first().waitFor(WAIT);
  const labels = await page.locator(".tab-exercise .line-view-block").evaluateAll((blocks) => blocks.map((b) => b.dataset.label));
  assert.deepEqual(labels, ["Bars 1–2"]);
  await shot("open");
  const transportTop = () => page.getByRole("toolbar", { name: "Transport" }).evaluate((bar) => bar.getBoundingClientRect().top);
  const stoppedTop = await transportTop();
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
    // Fewer key hints while playing: the transport bar stays where it was.
    assert.equal(await transportTop(), stoppedTop);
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

test("the tab exercise's Details save its target, mixer, click volume, ramp and retuning", async () => {
  await page.evaluate((id) => (location.hash = `#/exercises/${id}`), exerciseId);
  await page.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  const column = details();
  await column.getByText("Standard · E A D G B E").waitFor(WAIT);
  // The target is kept when the field settles.
  const target = column.getByRole("spinbutton", { name: "Target" });
  await target.fill("96");
  await target.press("Tab");
  await storedIs(exerciseId, "target_bpm", "96");
  // The track's volume and the click's, by keyboard on their sliders.
  const sliders = column.getByRole("region", { name: "Tracks" }).getByRole("slider");
  await sliders.first().focus();
  await page.keyboard.press("Home");
  await storedIs(exerciseId, "json_extract(practice, '$.trackVolumes')", "[[0,0]]");
  await column.getByRole("slider", { name: "Metronome volume" }).focus();
  await page.keyboard.press("End");
  await storedIs(exerciseId, "json_extract(practice, '$.metronome.volume')", "110");
  // A ramp: lowering To below Start lowers Start with it.
  await column.getByRole("switch", { name: "Tempo ramp" }).click();
  await column.getByRole("spinbutton", { name: "To" }).fill("70");
  await column.getByRole("spinbutton", { name: "To" }).press("Enter");
  await storedIs(exerciseId, "json_extract(practice, '$.ramp')", '{"on":true,"start":70,"target":70,"increase":4,"every":2}');
  await column.getByRole("switch", { name: "Tempo ramp" }).click();
  await storedIs(exerciseId, "json_extract(practice, '$.ramp.on')", "0");
  // A retune to Drop D is saved into the exercise and shown once the tab is prepared again.
  await column.getByRole("button", { name: "Change Tuning…" }).click();
  const sheet = page.getByRole("dialog", { name: "Change Tuning" });
  await sheet.getByRole("button", { name: "Tuning", exact: true }).click();
  await page.locator(".tuning-menu").getByRole("menuitem", { name: /^Drop D/ }).click();
  await sheet.getByRole("button", { name: "Change Tuning", exact: true }).click();
  await storedIs(exerciseId, "json_extract(retuning, '$.strings')", "[38,45,50,55,59,64]");
  await column.getByText(/^Drop D/).waitFor(WAIT);
  await column.getByRole("button", { name: "Original Tuning" }).waitFor(WAIT);
  await page.getByRole("button", { name: "Play", exact: true }).and(page.locator(":enabled")).waitFor(WAIT);
  await shot("details");
  assert.deepEqual(problems, []);
});

test("a chord change shows five chords in three columns and saves its duration", async () => {
  const id = await create("Five Chords", { type: "chordChange", chords: ["C:M", "G:M", "A:m", "F:M", "D:m"] }, 80);
  await openExercise(id, "Five Chords");
  const chords = page.getByRole("region", { name: "Chords" }).getByRole("button");
  await chords.nth(4).waitFor(WAIT);
  const tops = await chords.evaluateAll((buttons) => buttons.map((b) => Math.round(b.getBoundingClientRect().top)));
  assert.deepEqual([tops[0] === tops[2], tops[3] > tops[2], tops[3] === tops[4]], [true, true, true], `rows at ${tops}`);
  await chords.first().click();
  const column = details();
  await column.getByRole("combobox", { name: "Duration" }).click();
  await page.getByRole("option", { name: "1:30" }).click();
  await storedIs(id, "json_extract(practice, '$.round')", "90");
  assert.equal(await page.getByRole("timer", { name: "Time Left" }).textContent(), "1:30");
  await column.getByText("Keep it relaxed.").waitFor(WAIT);
  await shot("chords");
  assert.deepEqual(problems, []);
});

test("a scale shows its tuning, previews itself, and its drone is heard with the click off", async () => {
  const id = await create("A Aeolian", { type: "scale", tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], root: 9, pattern: "aeolian" });
  await openExercise(id, "A Aeolian");
  const column = details();
  await column.getByText("Standard · E A D G B E").waitFor(WAIT);
  // The preview stops by itself after its sixteen notes.
  await page.getByRole("button", { name: "Preview", exact: true }).click();
  await page.getByRole("button", { name: "Stop Preview" }).waitFor(WAIT);
  await shot("scale");
  await page.getByRole("button", { name: "Preview", exact: true }).waitFor(WAIT);
  // The sound is saved into the exercise.
  await column.getByRole("combobox", { name: "Sound" }).click();
  await page.getByRole("option", { name: "Rock · Straight Eighths" }).click();
  await storedIs(id, "json_extract(practice, '$.metronome.sound')", "rock-straight-eighths");
  await column.getByRole("combobox", { name: "Sound" }).click();
  await page.getByRole("option", { name: "Click", exact: true }).click();
  await storedIs(id, "json_extract(practice, '$.metronome.sound')", "click");
  // Click off, drone on: what is heard while it plays is the drone.
  const transport = page.getByRole("toolbar", { name: "Transport" });
  await transport.getByRole("button", { name: "Click" }).click();
  await transport.getByRole("button", { name: "Drone" }).click();
  await page.keyboard.press("Space");
  // Playing: the timer has left 00:00 (a loaded machine may skip a second).
  await page.getByRole("timer", { name: "Timer" }).filter({ hasText: /^(?!00:00$)\d\d:\d\d$/ }).waitFor(WAIT);
  const recording = pulse.record("out", RATE);
  try {
    await until("a second recorded", () => recording.bytes >= RATE * 4);
  } finally {
    recording.stop();
  }
  await page.keyboard.press("Enter");
  const heard = peak(recording.samples());
  assert.ok(heard > 0.02, `the drone is not heard (peak ${heard})`);
  assert.deepEqual(problems, []);
});

test("a free exercise on a drum groove shows the groove's dots and no accents", async () => {
  const id = await create("Groove Time", { type: "custom" });
  await openExercise(id, "Groove Time");
  await page.getByRole("slider", { name: "Tempo dial" }).waitFor(WAIT);
  await details().getByRole("combobox", { name: "Sound" }).click();
  await page.getByRole("option", { name: "Reggae · One Drop Swing" }).click();
  await page.getByText("Beats, accents, subdivision and skip notes cannot be used with drum grooves.").waitFor(WAIT);
  assert.equal(await page.getByRole("button", { name: "Beat 1" }).count(), 0);
  assert.equal(await details().getByRole("radiogroup", { name: "Subdivision" }).count(), 0);
  await storedIs(id, "json_extract(practice, '$.metronome.sound')", "reggae-one-drop-swing");
  await shot("free");
  // With the ramp on, the centre holds its settings; a start above the target lifts the target.
  await details().getByRole("switch", { name: "Tempo ramp" }).click();
  const settings = page.getByRole("region", { name: "Tempo ramp settings" });
  await settings.getByRole("spinbutton", { name: "Start" }).fill("130");
  await settings.getByRole("spinbutton", { name: "Start" }).press("Enter");
  await storedIs(id, "json_extract(practice, '$.ramp')", '{"on":true,"start":130,"target":130,"increase":4,"every":2}');
  await shot("free-ramp");
  await details().getByRole("switch", { name: "Tempo ramp" }).click();
  await page.getByRole("slider", { name: "Tempo dial" }).waitFor(WAIT);
  // R rates while stopped, but not while the Sound box holds the focus (its letters choose); the go is
  // listed under its toggle, and Clear Progress… deletes it from the file.
  await details().getByRole("combobox", { name: "Sound" }).focus();
  await page.keyboard.press("r");
  assert.equal(await page.getByRole("dialog", { name: "How Did It Go?" }).count(), 0);
  await page.getByRole("heading", { name: "Groove Time" }).click();
  await page.keyboard.press("r");
  const rating = page.getByRole("dialog", { name: "How Did It Go?" });
  await rating.getByRole("spinbutton", { name: "Tempo" }).fill("104");
  await rating.getByRole("button", { name: /^Good/ }).click();
  const progress = details().getByRole("region", { name: "Progress" });
  await progress.getByRole("button", { name: "1 session" }).click();
  await progress.getByRole("listitem").filter({ hasText: "104 BPM" }).getByText("Good").waitFor(WAIT);
  await shot("free-rated");
  await progress.getByRole("button", { name: "Clear Progress…" }).click();
  const clear = page.getByRole("alertdialog", { name: "Clear Progress?" });
  await clear.getByText("Deletes all 1 session entry for “Groove Time”. This can't be undone.").waitFor(WAIT);
  await clear.getByRole("button", { name: "Clear" }).click();
  await until("the entry deleted", () => sql(`SELECT count(*) FROM progress_entries WHERE exercise_id = '${id}'`) === "0");
  await progress.getByText("No progress yet").waitFor(WAIT);
  assert.deepEqual(problems, []);
});
