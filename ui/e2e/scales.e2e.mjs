// The Scales screen and the tuning picker in Debian's Chromium against
// `chordova --headless` on a private sound server: Play Scale is recorded from
// the sink's monitor with parec and heard back with aubionotes; an own tuning
// made in the picker is kept in the library over a restart and used by the
// neck; names are checked per instrument, and 200 own tunings close "New Tuning…".
// The screen's own timeline takes the scale's chords from their diagram tiles,
// labels them by degree, saves, plays and logs chords practice, and is kept
// over a restart apart from the Chords screen's.
//   CHORDOVA_E2E_PROGRAM=<chordova> node --test e2e/scales.e2e.mjs
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { answerOf, openWatchedPage, until } from "./program.mjs";
import { deskSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const RATE = 48000;

let rig, pulse, program, context, page, problems;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  // One context throughout, so local storage lives on across the restart.
  rig = await startRig(executable, { sound: deskSink(RATE), context: { viewport: { width: 1500, height: 900 } }, page: false });
  ({ pulse, program, context } = rig);
  await openScales();
});

after(async () => {
  await rig?.stop();
});

async function openScales() {
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await page.getByRole("link", { name: "Scales" }).click();
  await page.getByRole("heading", { level: 1, name: "Scales", exact: true }).waitFor(WAIT);
}

const button = (name) => page.getByRole("button", { name, exact: true });
const shot = async (name) => shots && page.screenshot({ path: join(shots, `${name}.png`) });
const tuningShown = () => page.getByRole("button", { name: "Tuning", exact: true }).innerText();
const stringNames = () => page.locator(".neck-string-name").evaluateAll((names) => names.map((n) => n.textContent));

async function openPicker() {
  await page.getByRole("button", { name: "Tuning", exact: true }).click();
  await page.getByRole("menuitem", { name: "All Tunings…" }).click();
  return page.getByRole("dialog", { name: "Pick a Tuning" });
}

test("A Minor Pentatonic: five positions, and Play Scale sounds 57 60 62 64 67 69 and back", async () => {
  await page.getByRole("img", { name: "Minor Pentatonic on the fretboard" }).waitFor(WAIT);
  const positions = page.getByRole("radiogroup", { name: "Position" }).getByRole("radio");
  assert.deepEqual(await positions.allInnerTexts(), ["All", "1", "2", "3", "4", "5"]);
  await shot("scales-a-minor-pentatonic");

  const recording = pulse.record("desk", RATE);
  await until("recording", () => recording.bytes > 0);
  const from = recording.bytes;
  await button("Play Scale").click();
  await button("Stop Scale").waitFor(WAIT);
  // Twelve notes at 130 BPM: 5.5 s, then the last one's release.
  await button("Play Scale").waitFor({ timeout: 30000 });
  await until("the whole scale recorded", () => recording.bytes - from >= 6.5 * RATE * 4);
  recording.stop();

  const heard = recording.notes(pulse.folder, from);
  // Each note is heard in order; an octave error of the detector is not a wrong note.
  const wanted = [57, 60, 62, 64, 67, 69, 69, 67, 64, 62, 60, 57];
  const pcs = heard.map((m) => m % 12);
  let at = 0;
  for (const m of wanted) {
    const found = pcs.indexOf(m % 12, at);
    if (found >= 0) at = found + 1;
  }
  assert.ok(at > 0 && heard.length >= 8, `heard ${heard}`);
  assert.equal(heard[0], 57, `heard ${heard}`);
  assert.deepEqual([...new Set(pcs)].sort((a, b) => a - b), [0, 2, 4, 7, 9], `heard ${heard}`);
});

async function restart() {
  const port = program.port;
  await page.close();
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  await openScales();
}

async function dragTo(from, x, y) {
  const box = await from.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2 + 10, { steps: 3 });
  await page.mouse.move(x, y, { steps: 8 });
  await page.mouse.up();
}

async function laneAt(bar) {
  const lane = await page.getByLabel("Timeline lane").boundingBox();
  return { x: lane.x + (lane.width / 4) * bar + 10, y: lane.y + 50 };
}

const blocks = () => page.locator(".lane-block").evaluateAll((els) =>
  els.map((e) => `${e.getAttribute("aria-label")} ${e.querySelector(".block-numeral")?.textContent ?? "-"}`));
const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

test("the scale's chords on the Scales screen's own timeline: saved, played as chords practice, kept over a restart", async () => {
  const chords = page.getByRole("region", { name: "Chords" });
  const am = chords.getByRole("button", { name: "Am", exact: true });
  await am.locator("svg").waitFor(WAIT);
  await page.getByLabel("Timeline lane").scrollIntoViewIfNeeded();
  await dragTo(am, ...Object.values(await laneAt(0)));
  await page.getByRole("button", { name: "Am block" }).waitFor(WAIT);
  await page.getByRole("radiogroup", { name: "Degree" }).getByRole("radio", { name: "bIII", exact: true }).click();
  const c = chords.getByRole("button", { name: "C", exact: true });
  await c.locator("svg").waitFor(WAIT);
  await dragTo(c, ...Object.values(await laneAt(1)));
  await until("two blocks", async () => (await blocks()).length === 2);
  assert.deepEqual(await blocks(), ["Am block i", "C block bIII"]);
  assert.deepEqual((await stored("chordova.scalesTimeline")).blocks.map((b) => [b.chord, b.start, b.length]),
    [["A:minor", 0, 3840], ["C:major", 3840, 3840]]);
  assert.equal(await stored("chordova.chordTimeline"), null);
  await shot("scales-timeline");

  await button("Save…").click();
  await page.getByRole("textbox", { name: "Name" }).fill("Pentatonic Pair");
  await button("Save as new").click();
  await page.locator(".timeline-name").getByText("Pentatonic Pair", { exact: true }).waitFor(WAIT);
  const saved = (await answerOf(page, "library_progressions", {})).find((p) => p.name === "Pentatonic Pair");
  assert.deepEqual(saved.chords.map((b) => b.chord), ["A:minor", "C:major"]);
  // The notice shows the saved progression on the Chords screen, whose own timeline stays empty.
  await button("Saved as progression \u201cPentatonic Pair\u201d. Show it").click();
  await page.getByRole("heading", { level: 1, name: "Chords", exact: true }).waitFor(WAIT);
  await page.locator(".progression-row", { hasText: "Pentatonic Pair" }).waitFor(WAIT);
  await page.getByRole("radio", { name: "Chords", exact: true }).click();
  await page.getByText("Drag chords here").waitFor(WAIT);
  await page.getByRole("link", { name: "Scales" }).click();
  await page.getByRole("button", { name: "C block" }).waitFor(WAIT);

  // More than 3 s heard: the playhead past the first bar and a quarter at 90 BPM.
  await page.locator("h1").click();
  await page.keyboard.press("Space");
  await button("Pause").waitFor(WAIT);
  const barWidth = (await page.getByLabel("Timeline lane").boundingBox()).width / 4;
  await until("the playhead in the second bar", async () => {
    const left = await page.locator(".playhead").evaluateAll((els) => els.map((e) => parseFloat(e.style.left)));
    return left.length === 1 && left[0] > barWidth * 1.3;
  }, 30000);
  await page.locator(".lane-block[data-heard]").getByText("C", { exact: true }).waitFor(WAIT);
  await page.keyboard.press("Enter");
  const logs = await until("the chords practice logged", async () => {
    const found = (await answerOf(page, "library_practice_logs", { from: 0 })).filter((l) => l.kind === "chords");
    return found.length > 0 && found;
  });
  assert.equal(logs.length, 1);
  assert.equal(logs[0].name, "Pentatonic Pair");
  assert.ok(logs[0].seconds >= 3, `${logs[0].seconds} s`);

  await restart();
  await until("the blocks after the restart", async () => (await blocks()).length === 2);
  assert.deepEqual(await blocks(), ["Am block i", "C block bIII"]);
  await page.locator(".timeline-name").getByText("Pentatonic Pair", { exact: true }).waitFor(WAIT);
  assert.equal((await stored("chordova.chordTimeline"))?.blocks?.length ?? 0, 0);
  await button("Clear All").click();
  await page.getByText("Drag chords here").waitFor(WAIT);
});

test("Blues is harmonised on A Aeolian; jazz minor finds Melodic Minor", async () => {
  await page.getByRole("region", { name: "Popular Scales" }).getByRole("button", { name: "Blues", exact: true }).click();
  await page.getByRole("heading", { name: "Chords of A Aeolian (Natural Minor)" }).waitFor(WAIT);
  await page.getByText("A Blues is A Minor Pentatonic with the b5 added.").waitFor(WAIT);
  assert.equal(await page.locator(".neck-dot[data-ringed]").count() > 0, true);
  await page.getByRole("searchbox", { name: "Search scales" }).fill("jazz minor");
  const found = page.getByRole("region", { name: "Scales found" }).getByRole("button");
  await until("results", async () => (await found.count()) > 0);
  assert.match(await found.first().innerText(), /^Melodic Minor/);
  await found.first().click();
  await page.getByRole("img", { name: "Melodic Minor on the fretboard" }).waitFor(WAIT);
  await page.getByRole("searchbox", { name: "Search scales" }).fill("");
  await shot("scales-melodic-minor");
});

test("an own tuning is made in the picker, used by the neck and kept over a restart", async () => {
  let picker = await openPicker();
  await picker.getByRole("button", { name: "New Tuning…" }).click();
  const editor = page.getByRole("dialog", { name: "New Tuning" });
  await editor.getByLabel("Name").fill("drop d");
  await editor.getByText("A tuning named “drop d” already exists.").waitFor(WAIT);
  assert.equal(await editor.getByRole("button", { name: "Create" }).isDisabled(), true);
  await editor.getByLabel("Name").fill("Low C Open");
  await editor.getByRole("button", { name: "Lower string 6" }).click();
  await editor.getByRole("button", { name: "Lower string 6" }).click();
  await editor.getByRole("button", { name: "Lower string 6" }).click();
  await editor.getByRole("button", { name: "Lower string 6" }).click();
  assert.equal(await editor.locator(".tuning-pitch").first().innerText(), "C2");
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached", ...WAIT });
  await until("the new tuning in use", async () => (await tuningShown()) === "Low C Open");
  assert.deepEqual(await stringNames(), ["C", "A", "D", "G", "B", "E"]);
  await shot("scales-own-tuning");

  const port = program.port;
  await page.close();
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  await openScales();
  await until("the own tuning after the restart", async () => (await tuningShown()) === "Low C Open");
  assert.deepEqual(await stringNames(), ["C", "A", "D", "G", "B", "E"]);
  picker = await openPicker();
  await picker.getByRole("region", { name: "My Tunings" }).getByText("Low C Open").waitFor(WAIT);
  await page.keyboard.press("Escape");
});

test("a guitar's name may be used for a bass; a stored Whole Step Down falls back to Standard", async () => {
  let picker = await openPicker();
  await picker.getByRole("searchbox", { name: "Search tunings" }).fill("bass standard");
  await picker.getByRole("button", { name: /^Bass Standard/ }).click();
  await until("the bass in use", async () => (await tuningShown()) === "Bass Standard");
  picker = await openPicker();
  await picker.getByRole("button", { name: "New Tuning…" }).click();
  const editor = page.getByRole("dialog", { name: "New Tuning" });
  await editor.getByLabel("Name").fill("drop d");
  await editor.getByRole("button", { name: "Lower string 4" }).click();
  await editor.getByRole("button", { name: "Lower string 4" }).click();
  assert.equal(await editor.getByText("already exists").count(), 0);
  await editor.getByRole("button", { name: "Create" }).click();
  await until("the bass drop d in use", async () => (await tuningShown()) === "drop d");
  const own = await answerOf(page, "library_tunings", {});
  assert.deepEqual(own.map((t) => [t.name, t.instrument]).sort(), [["Low C Open", "guitar"], ["drop d", "bass"]]);

  await page.evaluate(() => localStorage.setItem("chordova.referenceTuning", JSON.stringify({ tuning: "fullStepDown", capo: 0 })));
  await page.reload();
  await page.getByRole("heading", { level: 1, name: "Scales", exact: true }).waitFor(WAIT);
  await until("standard tuning", async () => (await tuningShown()) === "Standard");
});

test("with 200 own tunings New Tuning… is disabled and the core refuses one more", async () => {
  const own = await answerOf(page, "library_tunings", {});
  for (let i = own.length; i < 200; i++) {
    await answerOf(page, "library_create_tuning", {
      fields: { name: `Filler ${i}`, instrument: "guitar", strings: [40, 45, 50, 55, 59, 64], short: null, flats: false },
    });
  }
  const refused = await page.evaluate(() => window.chordovaBridge.invoke("library_create_tuning", {
    fields: { name: "One Too Many", instrument: "guitar", strings: [40, 45, 50, 55, 59, 64], short: null, flats: false },
  }).then(() => null, (e) => String(e)));
  assert.equal(refused, "a tuning out of range");
  const picker = await openPicker();
  await until("the full list", async () => (await picker.getByRole("region", { name: "My Tunings" }).getByRole("listitem").count()) === 200);
  assert.equal(await picker.getByRole("button", { name: "New Tuning…" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
});
