// The library columns in Debian's Chromium against `chordova --headless` on a
// real library.sqlite in a temporary home: search, sort, favourites, folders,
// moving and deleting, the first-run editor and the views over a restart.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/library_screens.e2e.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, openWatchedPage, until as waitUntil } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const gp5 = (name) => join(testdata, "guitarpro/guitarpro5", name);
const endings = gp5("repeat-close-alternate-endings.gp5");

let rig, pulse, program, context, page, problems;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startRig(executable, {
    prepare(program) {
      const chooser = join(program.home, "chooser.json");
      writeFileSync(chooser, JSON.stringify([[endings]]));
      program.extraEnv.CHORDOVA_CHOOSER_SCRIPT = chooser;
    },
    // One context throughout, so local storage lives on across the restart.
    context: { viewport: { width: 1280, height: 800 } },
  });
  ({ pulse, program, context, page, problems } = rig);
  await heading("Today");
});

after(async () => {
  await rig?.stop();
});

const heading = (name) => page.getByRole("heading", { level: 1, name, exact: true }).waitFor(WAIT);
const shot = async (name) => shots && page.screenshot({ path: join(shots, `library-${name}.png`) });
const column = (name) => page.getByRole("complementary", { name });
const rowNames = (name) => column(name).locator(".item-row .item-name").allTextContents();

const invoke = (command, args = {}) => answerOf(page, command, args);

// As program.mjs's, with a picture of the page when it fails.
async function until(what, check) {
  try {
    return await waitUntil(what, check);
  } catch {}
  await shot("failure");
  problems.push(`body pointer-events: ${await page.evaluate(() => document.body.style.pointerEvents)}`);
  assert.fail(`never ${what}; page problems: ${JSON.stringify(problems)}`);
}

async function listIs(name, expected) {
  await until(`listed ${JSON.stringify(expected)}`, async () => JSON.stringify(await rowNames(name)) === JSON.stringify(expected));
}

const sql = (query) =>
  execFileSync("sqlite3", [join(program.dataFolder, "library.sqlite"), query], { encoding: "utf8" }).trim();

async function menuOn(locator, ...entries) {
  await locator.click({ button: "right" });
  for (const [i, entry] of entries.entries()) {
    const item = page.getByRole("menuitem", { name: entry, exact: true }).or(page.getByRole("menuitemcheckbox", { name: entry }));
    if (i < entries.length - 1) await item.first().hover();
    else await item.first().click();
  }
}

/** A press on `from` dragged vertically to `y`, in small steps as a hand would. */
async function dragTo(from, y) {
  const box = await from.boundingBox();
  const x = box.x + box.width / 2;
  await page.mouse.move(x, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, y, { steps: 10 });
  await page.mouse.up();
}

/** Every file below a folder named `name`. */
function filesNamed(folder, name) {
  return readdirSync(folder, { recursive: true }).filter((path) => path.endsWith(name)).map((path) => join(folder, path));
}

test("tabs: search ranks, sorts, favours, files into a folder, moves and deletes", async () => {
  // With no tabs the first-run panel shows over its tab picture.
  await page.evaluate(() => (location.hash = "#/tabs"));
  await page.getByRole("heading", { name: "Your first tab" }).waitFor(WAIT);
  assert.equal(await page.locator(".first-run-picture svg text").count() > 0, true);
  await shot("first-tab");
  for (const [file, title] of [["canon.gp5", "GP Basics"], ["bends.gp5", "Guitar Practice"], ["chords.gp5", "Big Loop"], ["dead.gp5", "Guitar"]])
    await invoke("library_import_tab", { path: gp5(file), title, artist: "", folderId: null });
  await page.evaluate(() => (location.hash = "#/tabs"));
  const tabs = column("Tabs");
  await listIs("Tabs", ["Guitar", "Big Loop", "Guitar Practice", "GP Basics"]);

  const search = tabs.getByRole("searchbox", { name: "Search tabs" });
  await search.fill("gp");
  await listIs("Tabs", ["GP Basics", "Guitar Practice", "Big Loop"]);
  assert.equal(await tabs.getByRole("button", { name: /^Sort:/ }).count(), 0);
  await shot("search");
  await search.fill("zzz");
  await tabs.getByText("No tabs match “zzz”.").waitFor(WAIT);
  await search.press("Escape");
  await listIs("Tabs", ["Guitar", "Big Loop", "Guitar Practice", "GP Basics"]);

  await tabs.getByRole("button", { name: "Sort: Newest first" }).click();
  await page.getByRole("menuitemradio", { name: "Name A–Z" }).click();
  await listIs("Tabs", ["Big Loop", "GP Basics", "Guitar", "Guitar Practice"]);

  await tabs.getByRole("button", { name: "Favorite Big Loop" }).click();
  await until("Big Loop a favourite", async () => (await invoke("library_tabs")).tabs.find((t) => t.title === "Big Loop").favorite);
  await tabs.getByRole("radio", { name: "Favorites" }).click();
  await listIs("Tabs", ["Big Loop"]);

  await tabs.getByRole("radio", { name: "Folders" }).click();
  await tabs.getByText("No folders yet.").waitFor(WAIT);
  await tabs.getByRole("button", { name: "New folder" }).click();
  const field = tabs.getByRole("textbox", { name: "Folder name" });
  await field.fill("Warm-ups <b>1</b>");
  await field.press("Enter");
  await tabs.locator(".folder-name", { hasText: "Warm-ups <b>1</b>" }).waitFor(WAIT);
  // A blank rename keeps the name.
  await menuOn(tabs.locator(".folder-row"), "Rename");
  await field.fill("   ");
  await field.press("Enter");
  await until("the rename settled", async () => (await invoke("library_tabs")).folders[0]?.name === "Warm-ups <b>1</b>");
  await tabs.locator(".folder-name", { hasText: "Warm-ups <b>1</b>" }).waitFor(WAIT);

  await tabs.getByRole("radio", { name: "All" }).click();
  await menuOn(tabs.locator(".item-row", { hasText: "Guitar Practice" }), "Move to Folder", "Warm-ups <b>1</b>");
  // Revealing a moved tab keeps the tab that shows it.
  await until("moved", async () => (await invoke("library_tabs")).tabs.find((t) => t.title === "Guitar Practice").folderId !== null);
  await tabs.getByRole("radio", { name: "Folders" }).click();
  await listIs("Tabs", ["Guitar Practice"]);
  await shot("folders");

  await menuOn(tabs.locator(".item-row", { hasText: "Guitar Practice" }), "Move to Folder", "No Folder");
  // Out of its folder: the view shows All.
  await until("All shown", async () => (await tabs.getByRole("radio", { name: "All" }).getAttribute("aria-checked")) === "true");

  await menuOn(tabs.locator(".item-row", { hasText: "GP Basics" }), "Delete…");
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Permanently deletes “GP Basics”. This can’t be undone.").waitFor(WAIT);
  await dialog.getByRole("button", { name: "Delete" }).click();
  await listIs("Tabs", ["Big Loop", "Guitar", "Guitar Practice"]);
  assert.equal((await invoke("library_tabs")).tabs.length, 3);
});

test("exercises: a first-run tile opens the editor on its kind; a folder of three deleted keeps them", async () => {
  await page.evaluate(() => (location.hash = "#/exercises"));
  await page.getByRole("heading", { name: "Your first exercise" }).waitFor(WAIT);
  await shot("first-exercise");
  await page.locator(".kind-tile", { hasText: "Chord Change" }).click();
  const editor = page.getByRole("dialog", { name: "New Exercise" });
  await editor.waitFor(WAIT);
  assert.equal(await editor.getByRole("radio", { name: /Chord Change/ }).isChecked(), true);
  await editor.getByRole("button", { name: "Cancel" }).click();

  // A tab exercise from a file: the first bar's tempo and the bars with repeats followed.
  await page.getByRole("button", { name: "Create exercise" }).last().click();
  await editor.getByRole("button", { name: "Choose File…" }).click();
  await editor.getByText("repeat-close-alternate-endings.gp5").waitFor(WAIT);
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });
  const made = (await invoke("library_exercises")).exercises[0];
  assert.equal(made.content.type, "tab");
  assert.equal(made.targetBpm, 120);
  assert.ok(made.practice.ramp.every > 4, `ramp.every ${made.practice.ramp.every} counts repeated bars`);
  await shot("tab-exercise");

  // Editing it names the tab by its title, never by the file the library keeps.
  const exercisesColumn = column("Exercises");
  await menuOn(exercisesColumn.locator(".item-row", { hasText: made.name }), "Edit…");
  const edit = page.getByRole("dialog", { name: "Edit Exercise" });
  await until("the tab's title shown", async () => (await edit.locator(".file-line").textContent()) === made.name);
  assert.ok(!made.name.includes(".gp5") && made.fileName.endsWith(".gp5"), `${made.name} / ${made.fileName}`);
  await shot("edit-tab-exercise");
  await edit.getByRole("button", { name: "Cancel" }).click();

  // A copy refused for a missing tab file is told in the report dialog, not above the list.
  for (const path of filesNamed(program.dataFolder, made.fileName)) rmSync(path);
  await menuOn(exercisesColumn.locator(".item-row", { hasText: made.name }), "Duplicate");
  const report = page.getByRole("dialog", { name: `“${made.name}” could not be duplicated: its tab file was moved or deleted.` });
  await report.waitFor(WAIT);
  assert.equal(await exercisesColumn.getByText("could not be duplicated", { exact: false }).count(), 0);
  await report.getByRole("button", { name: "OK" }).click();
  await report.waitFor({ state: "detached", ...WAIT });
  assert.equal((await invoke("library_exercises")).exercises.length, 1);

  const folder = await invoke("library_create_folder", { collection: "exercises", name: "Trio" });
  for (const name of ["One", "Two", "Three"])
    await invoke("library_create_exercise", {
      fields: { name, content: { type: "custom" }, instructions: "", targetBpm: 100, folderId: folder.id, practice: made.practice },
      source: null,
    });
  const exercises = column("Exercises");
  await exercises.getByRole("radio", { name: "Folders" }).click();
  await listIs("Exercises", ["Three", "Two", "One"]);
  await menuOn(exercises.locator(".folder-row"), "Delete Folder…");
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Deletes the folder “Trio”. The 3 exercises in it are not deleted; they stay in All.").waitFor(WAIT);
  await dialog.getByRole("button", { name: "Delete" }).click();
  await exercises.getByText("No folders yet.").waitFor(WAIT);
  assert.equal(sql("select count(*) from exercises where folder_id is null"), "4");
});

test("a scale exercise made in an own tuning through All Tunings… plays in it", async () => {
  await page.evaluate(() => (location.hash = "#/exercises"));
  await column("Exercises").getByRole("button", { name: "New…" }).click();
  const editor = page.getByRole("dialog", { name: "New Exercise" });
  await editor.getByRole("radio", { name: /Scales \/ Modes/ }).check();
  const tuning = editor.getByRole("button", { name: "Tuning", exact: true });
  assert.equal(await tuning.innerText(), "Standard");
  await tuning.click();
  const all = page.getByRole("menuitem", { name: "All Tunings…" });
  assert.equal(await all.getAttribute("data-usage"), "exercise-form.all-tunings");
  await all.click();
  const picker = page.getByRole("dialog", { name: "Pick a Tuning" });
  // An own tuning made from Drop D in the picker, inside the editor.
  await picker.getByRole("searchbox", { name: "Search tunings" }).fill("drop d");
  await picker.getByRole("button", { name: "More for Drop D", exact: true }).click();
  await page.getByRole("menuitem", { name: "Duplicate…" }).click();
  const own = page.getByRole("dialog", { name: "New Tuning" });
  await own.getByRole("textbox", { name: "Name" }).fill("My Drop D");
  await own.getByRole("button", { name: "Create" }).click();
  await picker.waitFor({ state: "detached", ...WAIT });
  // The root on the old lowest string follows it down; the neck shows the new strings.
  await until("the own tuning chosen", async () => (await tuning.innerText()) === "My Drop D");
  assert.equal(await editor.getByRole("combobox", { name: "Root Note" }).inputValue(), "2");
  assert.deepEqual(await editor.locator(".neck-string-name").allTextContents(), ["D", "A", "D", "G", "B", "E"]);
  // Roots are named as the scale spells them.
  const roots = await editor.getByRole("combobox", { name: "Root Note" }).locator("option").allTextContents();
  assert.deepEqual(roots.slice(0, 4), ["C", "Db", "D", "Eb"]);
  await shot("scale-editor");
  assert.equal(await editor.getByRole("textbox", { name: "Name" }).inputValue(), "D Ionian (Major)");
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });
  const made = (await invoke("library_exercises")).exercises.find((e) => e.content.type === "scale");
  const [mine] = await invoke("library_tunings");
  assert.equal(mine.name, "My Drop D");
  assert.deepEqual(made.content, { type: "scale", tuning: mine.id, strings: [38, 45, 50, 55, 59, 64], root: 2, pattern: "ionian" });

  // The exercise page: the root on the open low string, and the preview starts on D3.
  await page.locator(".exercise-scale .neck-dot[data-string='0'][data-fret='0'][data-root]").waitFor(WAIT);
  assert.deepEqual(await page.locator(".exercise-scale .neck-string-name").allTextContents(), ["D", "A", "D", "G", "B", "E"]);
  const recording = pulse.record("desk", 48000);
  await until("recording", () => recording.bytes > 0);
  const from = recording.bytes;
  await page.getByRole("button", { name: "Preview", exact: true }).click();
  await page.getByRole("button", { name: "Stop Preview" }).waitFor(WAIT);
  await page.getByRole("button", { name: "Preview", exact: true }).waitFor({ timeout: 30000 });
  await until("the preview recorded", () => recording.bytes - from >= 7.5 * 48000 * 4);
  recording.stop();
  const heard = recording.notes(pulse.folder, from);
  // D major from D3 up and back; the detector may miss or mishear a note, so most must be heard in order.
  const wanted = [50, 52, 54, 55, 57, 59, 61, 62, 62, 61, 59, 57, 55, 54, 52, 50];
  // The longest run of wanted notes heard in order.
  const lengths = wanted.map(() => heard.map(() => 0));
  const at = (i, j) => (i < 0 || j < 0 ? 0 : lengths[i][j]);
  wanted.forEach((key, i) => heard.forEach((m, j) => (lengths[i][j] = key === m ? at(i - 1, j - 1) + 1 : Math.max(at(i - 1, j), at(i, j - 1)))));
  assert.equal(heard[0], 50, `heard ${heard}`);
  assert.ok(at(wanted.length - 1, heard.length - 1) >= 12, `heard ${heard}`);
});

test("a chord change made with the chord picker, reordered by drag, is read back in that order", async () => {
  await page.evaluate(() => (location.hash = "#/exercises"));
  await column("Exercises").getByRole("button", { name: "New…" }).click();
  const editor = page.getByRole("dialog", { name: "New Exercise" });
  await editor.getByRole("radio", { name: /Chord Change/ }).check();
  for (const [i, name] of ["C", "Am", "G"].entries()) {
    await editor.getByRole("button", { name: i === 0 ? "Add Chord" : "Add Another Chord" }).click();
    const picker = page.getByRole("dialog", { name: "Pick a Chord" });
    await picker.getByRole("searchbox", { name: "Search chords" }).fill(name);
    await picker.getByRole("button", { name, exact: true }).first().click();
    await picker.waitFor({ state: "detached", ...WAIT });
  }
  const rows = editor.locator(".chord-row .chord-name");
  await until("three rows", async () => (await rows.count()) === 3);
  assert.equal(await editor.locator(".chord-row figure.chord-diagram svg").count(), 3);
  await shot("chord-editor");
  // G dragged above C.
  const first = await editor.locator(".chord-row").first().boundingBox();
  await dragTo(editor.locator(".chord-row").last().locator(".drag-handle"), first.y + 4);
  await until("G first", async () => JSON.stringify(await rows.allTextContents()) === JSON.stringify(["G", "C", "Am"]));
  assert.equal(await page.getByRole("dialog", { name: "Pick a Chord" }).count(), 0);
  assert.equal(await editor.getByRole("textbox", { name: "Name" }).inputValue(), "Chords G C Am");
  // Option+↓ moves a row by keys and keeps the focus on it.
  await editor.getByRole("button", { name: "C", exact: true }).focus();
  await page.keyboard.press("Alt+ArrowDown");
  await until("C last", async () => JSON.stringify(await rows.allTextContents()) === JSON.stringify(["G", "Am", "C"]));
  assert.equal(await editor.getByRole("button", { name: "C", exact: true }).evaluate((b) => b === document.activeElement), true);
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });

  const made = (await invoke("library_exercises")).exercises.find((e) => e.content.type === "chordChange");
  assert.equal(made.name, "Chords G Am C");
  assert.equal(made.content.chords.length, 3);
  await menuOn(column("Exercises").locator(".item-row", { hasText: "Chords G Am C" }), "Edit…");
  const edit = page.getByRole("dialog", { name: "Edit Exercise" });
  assert.deepEqual(await edit.locator(".chord-row .chord-name").allTextContents(), ["G", "Am", "C"]);
  await edit.getByRole("button", { name: "Cancel" }).click();
});

test("a free metronome exercise: the count-in is not timed, a pause logs the heard stretch", async () => {
  const made = await invoke("library_create_exercise", {
    fields: {
      name: "Timing 60",
      content: { type: "custom" },
      instructions: "",
      targetBpm: 60,
      folderId: null,
      practice: { countIn: true, accents: [true, false, false, false], subdivision: "none", ramp: { on: false, start: 60, target: 60, increase: 4, every: 4 }, round: 60, metronome: { sound: "click", volume: 100 }, trackSounds: [], trackVolumes: [] },
    },
    source: null,
  });
  await page.evaluate((id) => (location.hash = `#/exercises/${id}`), made.id);
  const timer = page.getByRole("timer", { name: "Timer" });
  await timer.waitFor(WAIT);
  await page.getByRole("button", { name: "Play", exact: true }).click();
  // The count-in shows its beats while the timer holds.
  await page.locator(".count-in-beat").waitFor(WAIT);
  assert.equal(await timer.textContent(), "00:00");
  const timerSeconds = async () => {
    const [m, s] = (await timer.textContent()).split(":").map(Number);
    return m * 60 + s;
  };
  await until("five seconds heard", async () => (await timerSeconds()) >= 5);
  await page.getByRole("button", { name: "Pause", exact: true }).click();
  await page.getByRole("button", { name: "Play", exact: true }).waitFor(WAIT);
  const timed = await timerSeconds();
  assert.ok(timed >= 5, `timed ${timed} s`);
  await until("the stretch logged", async () => (await invoke("library_practice_logs", { from: 0 })).length === 1);
  const [logged] = await invoke("library_practice_logs", { from: 0 });
  assert.equal(logged.exerciseId, made.id);
  // The log rounds the heard time the timer shows in whole seconds.
  assert.ok(logged.seconds - timed >= 0 && logged.seconds - timed <= 1, `logged ${logged.seconds} s, timed ${timed} s`);
  await shot("exercise-paused");

  // Ratings: Good above the target fills the ring; Medium higher leaves the best Good; the tempo stays.
  await invoke("library_set_exercise_target", { id: made.id, targetBpm: 140 });
  for (const [bpm, rating] of [["150", "Good"], ["160", "Medium"]]) {
    await page.getByRole("button", { name: "Track Progress +" }).click();
    const dialog = page.getByRole("dialog", { name: "How Did It Go?" });
    await dialog.getByRole("spinbutton", { name: "Tempo" }).fill(bpm);
    await dialog.getByRole("button", { name: new RegExp(`^${rating}`) }).click();
    await dialog.waitFor({ state: "detached", ...WAIT });
  }
  await until("both rated", async () => (await invoke("library_exercise_progress", { id: made.id })).length === 2);
  const rated = (await invoke("library_exercises")).exercises.find((e) => e.id === made.id);
  assert.deepEqual([rated.bestGoodBpm, rated.currentBpm], [150, 60]);
  await page.locator(".exercise-progress .progress", { hasText: "100%" }).waitFor(WAIT);
});

test("a routine of two steps is made in its editor with the picker", async () => {
  await page.evaluate(() => (location.hash = "#/routines"));
  await page.getByRole("heading", { name: "Your first routine" }).waitFor(WAIT);
  const example = page.getByRole("figure", { name: "Example routine, 20 minutes" });
  assert.equal(await example.locator("figcaption").textContent(), "EXAMPLE · 20 MIN");
  assert.deepEqual(await example.locator("li").allInnerTexts(), ["Spider walk\n5 min", "G - C - D changes\n10 min", "A minor pentatonic\n5 min"]);
  await shot("first-routine");
  await page.getByRole("button", { name: "Create routine" }).click();
  const editor = page.getByRole("dialog", { name: "New Routine" });
  await editor.getByRole("textbox", { name: "Name" }).fill("Daily");
  await editor.getByRole("button", { name: "Add Exercise" }).click();
  const picker = page.getByRole("dialog", { name: "Pick Exercises" });
  await picker.getByRole("searchbox", { name: "Search exercises" }).fill("timing");
  const timing = picker.locator(".item-open", { hasText: "Timing 60" });
  await timing.click();
  await timing.click();
  await picker.getByLabel("In the routine 2 times").waitFor(WAIT);
  await picker.getByRole("button", { name: "Done" }).click();
  await editor.getByRole("spinbutton", { name: "Minutes of Timing 60" }).first().fill("1");
  await editor.getByText("2 exercises · 6 min").waitFor(WAIT);
  // The first step dragged below the second by its handle.
  const second = await editor.locator(".step-rows li").last().boundingBox();
  await dragTo(editor.getByRole("button", { name: "Timing 60, exercise 1 of 2" }), second.y + second.height - 4);
  const minutes = editor.getByRole("spinbutton", { name: "Minutes of Timing 60" });
  await until("the steps swapped", async () => (await minutes.first().inputValue()) === "5");
  assert.equal(await minutes.last().inputValue(), "1");
  await editor.getByRole("button", { name: "Create" }).click();
  await column("Routines").locator(".item-row", { hasText: "2 exercises · 6 min" }).waitFor(WAIT);
  const [routine] = await invoke("library_routines");
  assert.deepEqual(routine.steps.map((s) => s.minutes), [5, 1]);
  await shot("routine");
});

test("views are kept over a restart", async () => {
  await page.evaluate(() => (location.hash = "#/tabs"));
  await column("Tabs").getByRole("radio", { name: "Favorites" }).click();
  assert.deepEqual(problems, []);
  await page.close();
  const port = program.port;
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await heading("Today");
  await page.evaluate(() => (location.hash = "#/tabs"));
  const tabs = column("Tabs");
  await listIs("Tabs", ["Big Loop"]);
  await tabs.getByRole("radio", { name: "All" }).click();
  await tabs.getByRole("button", { name: "Sort: Name A–Z" }).waitFor(WAIT);
  await listIs("Tabs", ["Big Loop", "Guitar", "Guitar Practice"]);
  await shot("after-restart");
  assert.deepEqual(problems, []);
});
