// The Metronome screen in Debian's Chromium against `chordova --headless` on
// a private sound server: Space plays 120 BPM, which parec records from the
// sink's monitor and aubioonset hears 500 ms apart; the count-in overlay
// cancels; a ramp climbs by itself; a preset is saved, updated, kept over a
// restart and opened.
//   CHORDOVA_E2E_PROGRAM=<chordova> node --test e2e/metronome.e2e.mjs
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { until } from "./program.mjs";
import { deskSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const WAIT = { timeout: 20000 };
const RATE = 48000;

let rig, pulse, program, page, problems;

before(async () => {
  rig = await startRig(executable, { sound: deskSink(RATE) });
  ({ pulse, program, page, problems } = rig);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await page.getByRole("link", { name: "Metronome" }).click();
  await page.getByRole("heading", { level: 1, name: "Metronome", exact: true }).waitFor(WAIT);
});

after(async () => {
  await rig?.stop();
});

const button = (name) => page.getByRole("button", { name, exact: true });
async function countIn(on) {
  if ((await button("Count-in").getAttribute("aria-pressed")) !== String(on)) await button("Count-in").click();
}
// Keys go to the page, not to a field or button that holds the focus.
async function press(key) {
  await page.getByRole("heading", { level: 1, name: "Metronome", exact: true }).click();
  await page.keyboard.press(key);
}

test("Space plays 120 BPM, heard 500 ms apart, and stops", async () => {
  await page.getByRole("textbox", { name: "Tempo" }).or(page.getByLabel("Tempo", { exact: true })).fill("120");
  await page.keyboard.press("Enter");
  assert.equal(await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow"), "120");
  await countIn(false);

  const recording = pulse.record("desk", RATE);
  await until("recording", () => recording.bytes > 0);
  const from = recording.bytes;
  await press("Space");
  await button("Stop").waitFor(WAIT);
  // 3.5 s counted from the first click heard, however late the sound starts.
  const { first } = await until("the first click", () => {
    const index = recording.samples(from).findIndex((x) => Math.abs(x) > 0.01);
    return index >= 0 && { first: from + index * 4 };
  }, 30000);
  await until("3.5 s of clicks", () => recording.bytes - first >= 3.5 * RATE * 4, 30000);
  recording.stop();

  // Reset while playing reads 00:00 and counts on from there.
  await button("Reset stopwatch").click();
  await page.getByLabel("Stopwatch").getByText("00:00", { exact: true }).waitFor(WAIT);
  await page.getByLabel("Stopwatch").getByText("00:01", { exact: true }).waitFor(WAIT);
  // A groove while playing: the beat controls give way to its dots.
  await page.getByRole("radio", { name: "Rock \u00b7 Straight Eighths" }).check();
  await page.getByRole("heading", { name: "Rock \u00b7 Straight Eighths" }).waitFor(WAIT);
  assert.equal(await button("Fewer beats").count(), 0);
  await button("Stop").waitFor(WAIT);
  await press("Space");
  await button("Play").waitFor(WAIT);
  await page.getByRole("radio", { name: "Click", exact: true }).check();

  const all = recording.raw(from);
  const raw = join(pulse.folder, "clicks.raw");
  const wav = join(pulse.folder, "clicks.wav");
  writeFileSync(raw, all);
  assert.equal(spawnSync("sox", ["-q", "-t", "raw", "-r", String(RATE), "-e", "floating-point", "-b", "32", "-c", "1", raw, wav]).status, 0);
  const run = spawnSync("aubioonset", ["-i", wav], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  const onsets = run.stdout.split("\n").map(Number).filter((t) => t > 0 && Number.isFinite(t));
  assert.ok(onsets.length >= 5, `onsets: ${onsets}`);
  const gaps = onsets.slice(1).map((t, i) => t - onsets[i]).sort((a, b) => a - b);
  const median = gaps[Math.floor(gaps.length / 2)];
  assert.ok(Math.abs(median - 0.5) < 0.01, `gaps ${gaps}`);
});

test("the count-in overlay shows its beat and Escape cancels it", async () => {
  await countIn(true);
  await page.getByRole("textbox", { name: "Tempo" }).or(page.getByLabel("Tempo", { exact: true })).fill("40");
  await page.keyboard.press("Enter");
  await press("Space");
  await page.locator(".metronome-count-in").waitFor(WAIT);
  await page.keyboard.press("Escape");
  await page.locator(".metronome-count-in").waitFor({ state: "detached", ...WAIT });
  await button("Play").waitFor(WAIT);
});

test("the dial follows a drag without jumping across its gap, and the wheel", async () => {
  const dial = page.getByRole("slider", { name: "Tempo dial" });
  const box = await dial.boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const r = (149 / 330) * box.width;
  const at = (deg) => [cx + r * Math.cos((deg * Math.PI) / 180), cy + r * Math.sin((deg * Math.PI) / 180)];
  const tempo = () => dial.getAttribute("aria-valuenow");
  await page.mouse.move(...at(270));
  await page.mouse.down();
  await until("165 at the top", async () => (await tempo()) === "165");
  await page.mouse.move(...at(0), { steps: 4 });
  await until("246 at the right", async () => (await tempo()) === "246");
  await page.mouse.move(...at(80), { steps: 4 });
  await until("300 in the gap's upper half", async () => (await tempo()) === "300");
  await page.mouse.move(...at(100), { steps: 2 });
  await page.mouse.up();
  assert.equal(await tempo(), "300");
  await page.mouse.move(cx, cy + r / 2);
  await page.mouse.wheel(0, 30);
  await until("two steps down", async () => (await tempo()) === "298");
});

test("a ramp climbs from its start to its target by itself", async () => {
  await countIn(false);
  await page.getByRole("switch", { name: "Tempo ramp" }).click();
  await page.getByRole("region", { name: "Tempo ramp settings" }).waitFor(WAIT);
  for (const [label, value] of [["Target", "240"], ["Start", "200"], ["Increase by", "40"], ["Every", "1"]])
    await page.getByLabel(label, { exact: true }).fill(value);
  assert.equal(await page.locator(".metronome-tap").evaluate((b) => getComputedStyle(b).visibility), "hidden");
  await press("Space");
  await page.locator(".dial-ramp").getByText("200 \u2192 240").waitFor(WAIT);
  await until("the target tempo heard", async () => (await page.locator(".tempo-dial .dial-number").innerText()) === "240");
  await press("Space");
  await button("Play").waitFor(WAIT);
  assert.deepEqual(problems, []);
});

test("a preset is saved, edited and updated, kept over a restart, and opened with the skip kept", async () => {
  await page.getByRole("switch", { name: "Tempo ramp" }).click();
  await page.getByRole("slider", { name: "Tempo dial" }).waitFor(WAIT);
  const tempoField = page.getByRole("spinbutton", { name: "Tempo", exact: true });
  const setTempo = async (bpm) => {
    await tempoField.fill(String(bpm));
    await page.keyboard.press("Enter");
  };
  const save = async (name, action) => {
    await button("Save preset").click();
    const dialog = page.getByRole("dialog", { name: "Save preset" });
    await dialog.waitFor(WAIT);
    const field = dialog.getByRole("textbox", { name: "Name" });
    if (name !== null) await field.fill(name);
    await dialog.getByRole("button", { name: action, exact: true }).click();
    await dialog.waitFor({ state: "detached", ...WAIT });
  };
  const column = page.getByRole("complementary", { name: "Presets" });
  const row = column.locator(".item-row").filter({ hasText: "Warm-up" });
  const star = () => button("Save preset").locator("svg").getAttribute("data-filled");

  await setTempo(90);
  await save("  Warm-up  ", "Save as new");
  await row.waitFor(WAIT);
  assert.equal(await row.locator(".item-name").innerText(), "Warm-up");
  assert.equal(await row.locator(".item-summary").innerText(), "90 BPM · 4 beats · Click");
  assert.equal(await row.locator(".item-open").getAttribute("aria-current"), "true");
  assert.equal(await star(), "true");

  await setTempo(95);
  await until("the edited mark", async () => (await row.locator(".item-name").innerText()) === "Warm-up *");
  assert.equal(await star(), "false");
  await save(null, "Update");
  await until("the update", async () => (await row.locator(".item-summary").innerText()) === "95 BPM · 4 beats · Click");
  assert.equal(await row.locator(".item-name").innerText(), "Warm-up");
  assert.equal(await column.locator(".item-row").count(), 1, "an update saves no second preset");

  // Over a restart (same port, so the page keeps its storage): the preset and the active mark stay.
  await program.stop();
  await program.start(`127.0.0.1:${program.port}`);
  // A new document: the new address differs from the page's only after its "#".
  await page.goto("about:blank");
  await page.goto(program.address);
  problems.length = 0; // the old run's page lost its connection
  await page.getByRole("link", { name: "Metronome" }).click();
  await row.waitFor(WAIT);
  assert.equal(await row.locator(".item-open").getAttribute("aria-current"), "true");
  await setTempo(60);
  await page.getByRole("spinbutton", { name: "Skip notes", exact: true }).fill("30");
  await until("the edited mark", async () => (await row.locator(".item-name").innerText()) === "Warm-up *");
  await row.locator(".item-open").click();
  await until("the preset's tempo", async () => (await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow")) === "95");
  assert.equal(await page.getByRole("spinbutton", { name: "Skip notes", exact: true }).inputValue(), "30");
  assert.equal(await row.locator(".item-name").innerText(), "Warm-up");
  assert.deepEqual(problems, []);
});
