// The practice screens laid out in Debian's Chromium at 1024, 1280 and 1600 px
// against `chordova --headless` on a real library: nothing overlaps, nothing is
// cut off by its container or the window, and every practice screen and dialog
// is photographed at each width.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/practice_layout.e2e.mjs
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, launchChromium, openWatchedPage, PRACTICE, Program } from "./program.mjs";
import { PulseServer } from "./pulse.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const WIDTHS = [1024, 1280, 1600];
const HEIGHT = 800;

let pulse, program, browser, page, problems;
const ids = {};

const invoke = (command, args = {}) => answerOf(page, command, args);
const create = (name, content, folderId = null) =>
  invoke("library_create_exercise", { fields: { name, content, instructions: "Slow first.", targetBpm: 100, folderId, practice: PRACTICE }, source: null });

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  if (shots) mkdirSync(shots, { recursive: true });
  pulse = await PulseServer.start();
  pulse.addSink("desk", "Desk Speakers", 48000);
  pulse.pactl("set-default-sink", "desk");
  program = new Program(executable, { PULSE_SERVER: pulse.address });
  await program.start();
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: HEIGHT } });
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);

  const folder = await invoke("library_create_folder", { collection: "exercises", name: "Warm-ups" });
  ids.chords = (await create("Three Chords", { type: "chordChange", chords: ["C:M", "G:M", "D:M"] }, folder.id)).id;
  ids.scale = (await create("A Aeolian", { type: "scale", tuning: "standardE", strings: [40, 45, 50, 55, 59, 64], root: 9, pattern: "aeolian" })).id;
  ids.free = (await create("Free Timing", { type: "custom" })).id;
  ids.tab = (await invoke("library_import_tab", { path: join(testdata, "guitarpro/guitarpro5/canon.gp5"), title: "Canon", artist: "Pachelbel", folderId: null })).id;
  await invoke("library_set_exercise_favorite", { id: ids.free, favorite: true });
  await invoke("library_create_routine", { name: "Daily", steps: [{ exerciseId: ids.chords, minutes: 5 }] });
  // Practice on many days of the year, so the calendar has cells in every week.
  const now = await page.evaluate(() => Date.now());
  for (let day = 1; day < 360; day += 9)
    await invoke("library_log_practice", { played: { kind: "exercise", id: ids.scale }, startedAt: now - day * 86_400_000, seconds: 600 + day * 10 });
});

after(async () => {
  await browser?.close();
  await program?.remove();
  await pulse?.stop();
});

const shot = async (name, width) => shots && page.screenshot({ path: join(shots, `practice-layout-${name}-${width}.png`) });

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
    await go("#/metronome", page.getByRole("heading", { level: 1, name: "Metronome", exact: true }));
    await shot("metronome", width);
    const settings = page.getByRole("complementary", { name: "Metronome settings" });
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

test("the practice dialogs at 1024 px: one frame, padded, with the program's buttons", async () => {
  await page.setViewportSize({ width: 1024, height: HEIGHT });
  const framed = async (dialog, name) => {
    await dialog.waitFor(WAIT);
    const frame = await boxOf(dialog);
    // Every piece of content keeps clear of the frame's border.
    const content = await boxes(dialog.locator("h2, p, label, input, button:not(.icon-button)"));
    assertInside(content, { left: frame.left + 12, right: frame.right - 12, top: frame.top + 12, bottom: frame.bottom - 12 }, `the content of ${name}`);
    await shot(`dialog-${name}`, 1024);
  };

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
  assert.deepEqual(await picker.locator(".item-open .item-name").allTextContents(), ["A Aeolian", "Free Timing", "Three Chords"]);
  await shot("dialog-exercise-picker-added", 1024);
  assert.deepEqual(problems, []);
});
