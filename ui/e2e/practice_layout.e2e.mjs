// The practice screens laid out in Debian's Chromium at 1024, 1280 and 1600 px
// against `chordova --headless` on a real library: nothing overlaps, nothing is
// cut off by its container or the window, the scale's neck stays legible, and
// every practice screen and dialog is photographed at each width.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/practice_layout.e2e.mjs
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, PRACTICE } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const WIDTHS = [1024, 1280, 1600];
const HEIGHT = 800;

let rig, page, problems;
const ids = {};

const invoke = (command, args = {}) => answerOf(page, command, args);
const create = (name, content, folderId = null) =>
  invoke("library_create_exercise", { fields: { name, content, instructions: "Slow first.", targetBpm: 100, folderId, practice: PRACTICE }, source: null });

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startRig(executable, { context: { viewport: { width: 1280, height: HEIGHT } } });
  ({ page, problems } = rig);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);

  const folder = await invoke("library_create_folder", { collection: "exercises", name: "Warm-ups" });
  ids.chords = (await create("Three Chords", { type: "chordChange", chords: ["C:M", "G:M", "D:M"] }, folder.id)).id;
  ids.scale = (await create("A Aeolian", { type: "scale", tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], root: 9, pattern: "aeolian" })).id;
  ids.free = (await create("Free Timing", { type: "custom" })).id;
  ids.tab = (await invoke("library_import_tab", { path: join(testdata, "guitarpro/guitarpro5/canon.gp5"), title: "Canon", artist: "Pachelbel", folderId: null })).id;
  await invoke("library_set_exercise_favorite", { id: ids.free, favorite: true });
  ids.tabExercise = (await invoke("library_create_exercise", {
    fields: { name: "Canon Opening", content: { type: "tab", track: 0, bars: { first: 3, last: 6 } }, instructions: "", targetBpm: 100, folderId: null, practice: PRACTICE },
    source: { path: join(testdata, "guitarpro/guitarpro5/canon.gp5") },
  })).id;
  ids.routine = (await invoke("library_create_routine", { name: "Daily", steps: [{ exerciseId: ids.chords, minutes: 5 }] })).id;
  // Played things, so Today shows its hero, its routine and recent tiles.
  for (const id of [ids.chords, ids.scale, ids.free]) await invoke("library_mark_exercise_played", { id });
  await invoke("library_mark_tab_played", { id: ids.tab });
  await invoke("library_mark_routine_run", { id: ids.routine });
  await invoke("library_add_progress_entry", { id: ids.scale, bpm: 85, rating: "good", seconds: 120 });
  // Practice on many days of the year, so the calendar has cells in every week.
  const now = await page.evaluate(() => Date.now());
  for (let day = 1; day < 360; day += 9)
    await invoke("library_log_practice", { played: { kind: "exercise", id: ids.scale }, startedAt: now - day * 86_400_000, seconds: 600 + day * 10 });
});

after(async () => {
  await rig?.stop();
});

/** Photographs the page once its motion has settled: the CSS animations, and the practice time counting up. */
async function shot(name, width) {
  if (!shots) return;
  await page.waitForFunction(() => {
    const text = (s) => (s > 0 && s < 60 ? "<1min" : s < 3600 ? `${Math.floor(s / 60)}min` : `${Math.floor(s / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}h`);
    return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity) &&
      [...document.querySelectorAll(".practice-time-value")].every((e) => e.textContent === text(Number(e.dataset.seconds)));
  }, null, WAIT);
  await page.screenshot({ path: join(shots, `practice-layout-${name}-${width}.png`), animations: "disabled" });
}

async function go(hash, ready) {
  await page.evaluate((h) => (location.hash = h), hash);
  await ready.waitFor(WAIT);
}

const boxes = (locator) => locator.evaluateAll((els) => els.map((e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, text: e.getAttribute("aria-label") ?? e.textContent };
}));
const boxOf = async (locator) => (await boxes(locator))[0];
const EPS = 0.5;
const overlaps = (a, b) => a.left < b.right - EPS && b.left < a.right - EPS && a.top < b.bottom - EPS && b.top < a.bottom - EPS;
const inside = (inner, outer) =>
  inner.left >= outer.left - EPS && inner.right <= outer.right + EPS && inner.top >= outer.top - EPS && inner.bottom <= outer.bottom + EPS;
const viewport = (width) => ({ left: 0, top: 0, right: width, bottom: HEIGHT });

function assertInside(inner, outer, what) {
  const out = inner.filter((b) => !inside(b, outer));
  assert.deepEqual(out, [], `${what} outside ${JSON.stringify(outer)}`);
}
/** Nothing in `element` is cut off by its own scrolling: it needs no more room than it has. */
const assertNoScroll = async (locator, what) => {
  const [sw, cw] = await locator.evaluate((e) => [e.scrollWidth, e.clientWidth]);
  assert.ok(sw <= cw + 1, `${what} is ${sw} px wide in ${cw} px`);
};

for (const width of WIDTHS) {
  test(`at ${width} px the practice screens fit their window and nothing overlaps`, async () => {
    await page.setViewportSize({ width, height: HEIGHT });
    const window = viewport(width);

    // The chord grid: three tiles, side by side or wrapped, clear of each other and of the Details column.
    await go(`#/exercises/${ids.chords}`, page.locator(".exercise-chord").nth(2));
    await shot("chord-change", width);
    const tiles = await boxes(page.locator(".exercise-chord"));
    const details = await boxOf(page.locator(".exercise-details"));
    const centre = await boxOf(page.locator(".exercise-centre"));
    for (const [i, a] of tiles.entries()) {
      assert.ok(!overlaps(a, details), `tile ${a.text} runs under the Details column`);
      for (const b of tiles.slice(i + 1)) assert.ok(!overlaps(a, b), `tiles ${a.text} and ${b.text} overlap`);
    }
    assertInside(tiles, { ...centre, bottom: Infinity }, "chord tiles");
    assertInside(await boxes(page.locator(".exercise-details").locator("button, input")), { ...details, bottom: Infinity }, "Details controls");
    const column = page.locator(".library-column");
    assertInside(await boxes(column.locator("button, input")), { ...(await boxOf(column)), bottom: Infinity }, "the exercises column's controls");

    await go(`#/exercises/${ids.scale}`, page.locator(".exercise-scale .scales-neck svg"));
    await shot("scale", width);

    await go(`#/exercises/${ids.free}`, page.getByRole("slider", { name: "Tempo dial" }));
    await shot("free", width);

    // The Metronome: its settings column in the window, the key hints along its bottom edge.
    // The screen's module may still be coming: its settings, not its title, say it is drawn.
    const settings = page.getByRole("complementary", { name: "Metronome settings" });
    await go("#/metronome", settings);
    await shot("metronome", width);
    // A narrow window puts the settings under the dial: in the window's width, reached by scrolling down.
    assertInside([await boxOf(settings)], { ...window, bottom: Infinity }, "the Metronome settings");
    await assertNoScroll(page.locator(".metronome-main"), "the Metronome page");
    assertInside(await boxes(settings.locator("input, button, label")), await boxOf(settings), "Metronome settings controls");
    assertInside(await boxes(page.locator(".metronome-centre button")), { ...window, bottom: Infinity }, "Metronome centre buttons");
    const hints = await boxOf(page.locator(".metronome-screen .key-hints"));
    const room = await page.locator(".metronome-screen").evaluate((e) => e.parentElement.getBoundingClientRect().bottom);
    assert.ok(Math.abs(hints.bottom - room) <= 1, `the key hints end at ${hints.bottom}, not at the screen's bottom ${room}`);

    // The Scales screen: all twelve roots in sight.
    await go("#/scales", page.getByRole("radiogroup", { name: "Root" }));
    const main = await boxOf(page.locator(".scales-main"));
    const roots = await boxes(page.getByRole("radiogroup", { name: "Root" }).getByRole("radio"));
    assert.equal(roots.length, 12);
    assertInside(roots, { ...main, bottom: Infinity }, "root buttons");
    assertInside(roots, { ...window, bottom: Infinity }, "root buttons");
    await shot("scales", width);

    // My Progress over the year: the calendar inside its card.
    await go("#/progress", page.getByRole("radio", { name: "Year" }));
    await page.getByRole("radio", { name: "Year" }).click();
    const card = page.getByRole("region", { name: "The last 12 months" });
    await card.locator(".calendar-cell.level-1, .calendar-cell.level-2").first().waitFor(WAIT);
    await shot("progress-year", width);
    const cardBox = await boxOf(card);
    assertInside(await boxes(card.locator(".calendar-grid .calendar-cell, .calendar-grid span")), cardBox, "calendar cells");
    await assertNoScroll(page.locator(".screen").filter({ has: card }), "My Progress");
    assert.deepEqual(problems, []);
  });
}

test("a preset opened in a narrow window brings its sound into sight", async () => {
  await page.setViewportSize({ width: 1024, height: HEIGHT });
  await invoke("library_save_preset", {
    name: "Dembow 90",
    settings: {
      bpm: 90, beats: 4, accents: [true, false, false, false], subdivision: "none", sound: "reggaeton-dembow",
      skipPercent: 0, rampOn: false, ramp: { start: 80, target: 120, increase: 4, every: 4 }, countIn: false,
    },
  });
  await go("#/metronome", page.locator(".item-row", { hasText: "Dembow 90" }));
  const main = page.locator(".metronome-main");
  // With the presets column open beside the dial, the settings still fit across.
  const settings = page.getByRole("complementary", { name: "Metronome settings" });
  assertInside([await boxOf(settings)], { ...viewport(1024), bottom: Infinity }, "the Metronome settings");
  await assertNoScroll(main, "the Metronome page");
  await main.evaluate((e) => e.scrollTo(0, 0));
  const sound = page.getByRole("radio", { name: "Reggaeton · Dembow" });
  const seen = async () => inside(await boxOf(sound), await boxOf(main));
  assert.equal(await seen(), false, "the last sound starts below the fold");
  await page.locator(".item-row", { hasText: "Dembow 90" }).click();
  await sound.and(page.locator(":checked")).waitFor(WAIT);
  await page.waitForFunction(() => {
    const radio = document.querySelector("input[value='reggaeton-dembow']").getBoundingClientRect();
    const room = document.querySelector(".metronome-main").getBoundingClientRect();
    return radio.top >= room.top && radio.bottom <= room.bottom;
  }, null, WAIT);
  await shot("metronome-preset", 1024);
});

/** A dialog in one frame: every piece of its content keeps clear of the frame's border. */
async function framed(dialog, name, width = 1024) {
  await dialog.waitFor(WAIT);
  const frame = await boxOf(dialog);
  const content = await boxes(dialog.locator("h2, p, label, input, button:not(.icon-button)"));
  // Content scrolled out of a tall dialog's body is below its frame, not cut off.
  const scrolls = await dialog.evaluate((d) =>
    [d, ...d.querySelectorAll("*")].some((e) => e.scrollHeight > e.clientHeight + 1 && ["auto", "scroll"].includes(getComputedStyle(e).overflowY)));
  const bottom = scrolls ? Infinity : frame.bottom - 12;
  assertInside(content, { left: frame.left + 12, right: frame.right - 12, top: frame.top + 12, bottom }, `the content of ${name}`);
  assertInside([frame], viewport(width), `the dialog ${name}`);
  await shot(`dialog-${name}`, width);
}

test("the practice dialogs at 1024 px: one frame, padded, with the program's buttons", async () => {
  await page.setViewportSize({ width: 1024, height: HEIGHT });

  await go("#/metronome", page.getByRole("heading", { level: 1, name: "Metronome", exact: true }));
  await page.locator(".save-preset-button").click();
  await framed(page.getByRole("dialog", { name: "Save preset" }), "save-preset");
  await page.keyboard.press("Escape");

  await go("#/tabs", page.locator(".item-row", { hasText: "Canon" }));
  await page.locator(".item-row", { hasText: "Canon" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Edit…" }).click();
  await framed(page.getByRole("dialog", { name: "Edit Tab" }), "edit-tab");
  await page.keyboard.press("Escape");

  await go("#/exercises", page.locator(".item-row", { hasText: "Free Timing" }));
  await page.locator(".item-row", { hasText: "Free Timing" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete…" }).click();
  await framed(page.getByRole("alertdialog", { name: "Delete Exercise?" }), "delete-exercise");
  await page.keyboard.press("Escape");

  await page.getByRole("button", { name: "New…" }).click();
  await framed(page.getByRole("dialog", { name: "New Exercise" }), "new-exercise");
  await page.keyboard.press("Escape");

  await go("#/routines", page.locator(".item-row", { hasText: "Daily" }));
  await page.locator(".item-row", { hasText: "Daily" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Edit…" }).click();
  const editor = page.getByRole("dialog", { name: "Edit Routine" });
  await framed(editor, "edit-routine");
  await editor.getByRole("button", { name: "Add Exercise" }).click();
  const picker = page.getByRole("dialog", { name: "Pick Exercises" });
  await framed(picker, "exercise-picker");
  // The picker shows the step just added, marks favourites and sorts.
  for (let i = 0; i < 14; i++) await picker.locator(".item-open", { hasText: "A Aeolian" }).click();
  const added = picker.locator("ol li").last();
  await picker.locator("ol li[data-fresh]").waitFor(WAIT);
  assert.equal(await picker.locator("ol li").count(), 15);
  assert.equal(await added.getAttribute("data-fresh"), "true");
  assertInside([await boxOf(added)], await boxOf(picker.locator("ol")), "the step just added");
  await picker.locator(".item-open", { hasText: "Free Timing" }).getByRole("img", { name: "Favorite" }).waitFor(WAIT);
  assert.equal(await picker.locator(".item-open", { hasText: "A Aeolian" }).getByRole("img", { name: "Favorite" }).count(), 0);
  await picker.getByRole("button", { name: "Sort: Newest first" }).click();
  await page.getByRole("menuitemradio", { name: "Name A–Z" }).click();
  await picker.getByRole("button", { name: "Sort: Name A–Z" }).waitFor(WAIT);
  assert.deepEqual(await picker.locator(".item-open .item-name").allTextContents(), ["A Aeolian", "Canon Opening", "Free Timing", "Three Chords"]);
  await shot("dialog-exercise-picker-added", 1024);
  await page.keyboard.press("Escape");
  await picker.waitFor({ state: "detached", ...WAIT });
  await editor.getByRole("button", { name: "Cancel" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });
  assert.deepEqual(problems, []);
});

/** The neck's drawing scale: its width on the page over the width it is drawn for. */
const neckScale = (locator) => locator.evaluate((svg) => svg.getBoundingClientRect().width / svg.viewBox.baseVal.width);
// Frets are drawn 46 units apart and strings 26: at 0.79 they are 36 and 20 px apart.
const LEGIBLE = 0.79;

async function contextMenu(row, item) {
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}

for (const width of WIDTHS) {
  test(`at ${width} px every practice screen and dialog is photographed, framed and legible`, { timeout: 120_000 }, async () => {
    await page.setViewportSize({ width, height: HEIGHT });
    const window = viewport(width);

    // Today: the hero, the routine card and the tiles, none over another.
    await go("#/today", page.locator(".today-hero"));
    await page.locator(".today-routine").waitFor(WAIT);
    await page.locator(".today-tile").first().waitFor(WAIT);
    await shot("today", width);
    const cards = await boxes(page.locator(".today-hero, .today-routine, .today-tile, .almost-row, .practice-time"));
    for (const [i, a] of cards.entries()) for (const b of cards.slice(i + 1)) assert.ok(!overlaps(a, b), `Today: ${a.text} and ${b.text} overlap`);
    assertInside(cards, { ...window, bottom: Infinity }, "Today's cards");

    await go("#/progress", page.getByRole("radio", { name: "Week" }));
    await page.getByRole("radio", { name: "Week" }).click();
    await page.getByRole("region", { name: "The day picked" }).waitFor(WAIT);
    await shot("progress-week", width);
    // The day labels are wider than their columns: none is clipped by the chart.
    assertInside(await boxes(page.locator(".chart-columns .column-label, .chart-columns .column-below")), await boxOf(page.locator(".chart-columns")), "the chart's labels");
    await assertNoScroll(page.locator(".screen").filter({ has: page.getByRole("radio", { name: "Week" }) }), "My Progress");

    await go("#/exercises", page.locator(".item-row", { hasText: "Free Timing" }));
    await shot("exercises", width);

    await go(`#/exercises/${ids.tabExercise}`, page.locator(".tab-exercise .line-view-block").first());
    await shot("tab", width);

    // The scale exercise's neck: frets 0 to 12, at a legible size, in its centre column.
    await go(`#/exercises/${ids.scale}`, page.locator(".exercise-scale .scales-neck svg"));
    const neck = page.locator(".exercise-scale .scales-neck svg");
    const pageScale = await neckScale(neck);
    assert.ok(pageScale >= LEGIBLE, `the exercise page's neck is drawn at ${pageScale.toFixed(2)}`);
    assert.equal(await neck.locator(".neck-fret, .neck-nut").count(), 13);
    assertInside([await boxOf(page.locator(".exercise-scale .scales-neck"))], await boxOf(page.locator(".exercise-centre")), "the neck");

    // The free exercise's dial and beat row stay in the centre, clear of the Details column.
    await go(`#/exercises/${ids.free}`, page.getByRole("slider", { name: "Tempo dial" }));
    assertInside(await boxes(page.locator(".exercise-tempo-panel").locator(".tempo-dial, button, input")), { ...(await boxOf(page.locator(".exercise-centre"))), bottom: Infinity }, "the tempo panel");
    await page.getByRole("button", { name: "Track Progress +" }).click();
    await framed(page.getByRole("dialog", { name: "How Did It Go?" }), "rating", width);
    await page.keyboard.press("Escape");

    // The editor of each kind, its neck legible too.
    for (const [name, kind] of [["Canon Opening", "tab"], ["Three Chords", "chord-change"], ["A Aeolian", "scale"], ["Free Timing", "free"]]) {
      await contextMenu(page.locator(".item-row", { hasText: name }), "Edit…");
      const editor = page.getByRole("dialog", { name: "Edit Exercise" });
      await framed(editor, `edit-exercise-${kind}`, width);
      if (kind === "scale") {
        const scale = await neckScale(editor.locator(".scales-neck svg"));
        assert.ok(scale >= LEGIBLE, `the editor's neck is drawn at ${scale.toFixed(2)}`);
        assertInside([await boxOf(editor.locator(".scales-neck"))], await boxOf(editor), "the editor's neck");
      }
      await page.keyboard.press("Escape");
      await editor.waitFor({ state: "detached", ...WAIT });
    }
    await page.getByRole("button", { name: "New…" }).click();
    const fresh = page.getByRole("dialog", { name: "New Exercise" });
    await fresh.waitFor(WAIT);
    await fresh.getByRole("radio", { name: /Scales \/ Modes/ }).click();
    await framed(fresh, "new-exercise-scale", width);
    const newScale = await neckScale(fresh.locator(".scales-neck svg"));
    assert.ok(newScale >= LEGIBLE, `the new exercise's neck is drawn at ${newScale.toFixed(2)}`);
    await page.keyboard.press("Escape");

    await contextMenu(page.locator(".item-row", { hasText: "Free Timing" }), "Delete…");
    await framed(page.getByRole("alertdialog", { name: "Delete Exercise?" }), "delete-exercise", width);
    await page.keyboard.press("Escape");

    // The routine: its editor, the picker, a step, the summary, the delete dialog.
    await go(`#/routines/${ids.routine}`, page.getByRole("group", { name: "Routine steps" }).getByText("Exercise 1/1"));
    await shot("routine-step", width);
    assertInside(await boxes(page.getByRole("group", { name: "Routine steps" }).locator("button, span")), { ...(await boxOf(page.locator(".exercise-centre"))), bottom: Infinity }, "the routine's step bar");
    await contextMenu(page.locator(".item-row", { hasText: "Daily" }), "Edit…");
    const routineEditor = page.getByRole("dialog", { name: "Edit Routine" });
    await framed(routineEditor, "edit-routine", width);
    await routineEditor.getByRole("button", { name: "Add Exercise" }).click();
    await framed(page.getByRole("dialog", { name: "Pick Exercises" }), "exercise-picker", width);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Pick Exercises" }).waitFor({ state: "detached", ...WAIT });
    await page.keyboard.press("Escape");
    await routineEditor.waitFor({ state: "detached", ...WAIT });
    await page.getByRole("group", { name: "Routine steps" }).getByRole("button", { name: "Finish ›" }).click();
    await page.getByRole("region", { name: "Summary" }).waitFor(WAIT);
    await shot("routine-summary", width);
    // Done starts the routine again, so the next width finds it at its first step.
    await page.getByRole("region", { name: "Summary" }).getByRole("button", { name: "Done" }).click();
    await page.getByRole("group", { name: "Routine steps" }).getByText("Exercise 1/1").waitFor(WAIT);
    await contextMenu(page.locator(".item-row", { hasText: "Daily" }), "Delete…");
    await framed(page.getByRole("alertdialog", { name: "Delete Routine?" }), "delete-routine", width);
    await page.keyboard.press("Escape");

    await go("#/metronome", page.getByRole("heading", { level: 1, name: "Metronome", exact: true }));
    await page.locator(".save-preset-button").click();
    await framed(page.getByRole("dialog", { name: "Save preset" }), "save-preset", width);
    await page.keyboard.press("Escape");
    assert.deepEqual(problems, []);
  });
}
