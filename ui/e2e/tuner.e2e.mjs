// The Tuner screen in Debian's Chromium against `chordova --headless` on a
// private sound server whose microphones are pipe sources fed by sox: notes,
// cents and tune on the dial, the hold after silence, the input picker across
// a restart and an unplugging, the default moving and a stalled source, and
// the column of tunings: its groups, an own tuning, the search and Ctrl+F.
//   CHORDOVA_E2E_PROGRAM=<chordova> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/tuner.e2e.mjs
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { PulseServer } from "./pulse.mjs";
import { answerOf, openWatchedPage, until } from "./program.mjs";
import { startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 20000 };
const TONE = "sine 440 vol 0.3";

let rig, pulse, program, context, mono, stereo, hires;

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startRig(executable, {
    sound: () => PulseServer.start((pulse) => {
      pulse.addSink("desk", "Desk Speakers", 48000);
      mono = pulse.addPipeSource("guitar", "Guitar Mono", 48000, 1);
      stereo = pulse.addPipeSource("stereo", "Stereo Right", 48000, 2);
      hires = pulse.addPipeSource("hires", "Hi-Res", 96000, 1);
      pulse.pactl("set-default-source", "guitar");
    }),
    context: { viewport: { width: 1280, height: 800 } },
    page: false,
  });
  ({ pulse, program, context } = rig);
});

after(async () => {
  for (const source of [mono, stereo, hires]) source?.stop();
  await rig?.stop();
});

async function openTuner() {
  const { page, problems } = await openWatchedPage(context);
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await page.getByRole("link", { name: "Tuner" }).click();
  await page.getByRole("heading", { level: 1, name: "Tuner", exact: true }).waitFor(WAIT);
  return { page, problems };
}

const dial = (page) => page.getByRole("group", { name: "Tuner" });
const part = (page, name) => dial(page).locator(`[data-part="${name}"]`);
const picker = (page) => page.getByRole("combobox", { name: "Input" });
const shot = async (page, name) => shots && page.screenshot({ path: join(shots, `${name}.png`) });

async function expectAttribute(page, name, value) {
  await page.waitForFunction(
    ([n, v]) => document.querySelector('[aria-label="Tuner"]')?.getAttribute(n) === v,
    [name, value],
    WAIT,
  );
}
async function expectText(page, partName, text) {
  await page.waitForFunction(
    ([p, t]) => document.querySelector(`[aria-label="Tuner"] [data-part="${p}"]`)?.textContent === t,
    [partName, text],
    WAIT,
  );
}
// The log is appended to over the tests: a line counts only past `from`, a length taken before the action.
const logLength = () => program.logText().length;
async function expectLog(line, from) {
  try {
    await until(`the log line "${line}"`, () => program.logText().indexOf(line, from) >= 0);
  } catch (error) {
    throw new Error(`the log has no line "${line}" past ${from}:\n${program.logText().slice(from)}`, { cause: error });
  }
}
async function choose(page, label) {
  await picker(page).click();
  await page.getByRole("option", { name: label, exact: true }).click();
  await page.getByRole("listbox").waitFor({ state: "detached", ...WAIT });
}
// The closed picker names the heard input.
async function expectPicker(page, text) {
  try {
    await page.waitForFunction((t) => document.querySelector('[aria-label="Input"]')?.textContent === t, text, WAIT);
  } catch (error) {
    const shown = await page.evaluate(() => document.querySelector('[aria-label="Input"]')?.textContent);
    throw new Error(`the input picker shows "${shown}", not "${text}"\n${program.logText().slice(-3000)}`, { cause: error });
  }
}

test("a played A shows in tune, a sharp one off, and silence holds then empties", async () => {
  const { page, problems } = await openTuner();
  await page.getByText("Play a string").waitFor(WAIT);
  mono.play(TONE);
  await expectAttribute(page, "data-shown", "live");
  await page.getByText("Play a string").waitFor({ state: "hidden", ...WAIT });
  await expectText(page, "letter", "A");
  await expectText(page, "hz", "Hz 440");
  await expectText(page, "cents", "0 Cents");
  await expectAttribute(page, "data-tune", "in");
  assert.equal(await part(page, "sharp").getAttribute("visibility"), "hidden");
  await shot(page, "tuner-a-in-tune");

  mono.play("sine 446.4 vol 0.3");
  await expectText(page, "cents", "+25 Cents");
  await expectAttribute(page, "data-tune", "off");

  mono.silence();
  await expectAttribute(page, "data-shown", "held");
  await expectText(page, "letter", "A");
  await expectAttribute(page, "data-shown", "empty");
  await expectText(page, "hz", "Hz \u2013");
  await expectLog("audio input: listening on Guitar Mono", 0);
  assert.deepEqual(problems, []);
  const closing = logLength();
  await page.close();
  await expectLog("audio input: listening ended on Guitar Mono", closing);
});

test("the right channel of a stereo input and a 96 kHz input read the same", async () => {
  const { page } = await openTuner();
  await choose(page, "Stereo Right");
  stereo.play(`${TONE} remix 0 1`);
  await expectText(page, "hz", "Hz 440");
  await expectText(page, "cents", "0 Cents");
  await expectPicker(page, "Stereo Right");
  stereo.silence();
  await expectAttribute(page, "data-shown", "empty");
  await choose(page, "Hi-Res");
  await expectPicker(page, "Hi-Res");
  hires.play(TONE);
  await expectAttribute(page, "data-shown", "live");
  await expectText(page, "hz", "Hz 440");
  await expectText(page, "cents", "0 Cents");
  await page.close();
});

test("the chosen input survives a restart and, unplugged, is listed as not connected", async () => {
  const port = program.port;
  await program.stop();
  const started = logLength();
  await program.start(`127.0.0.1:${port}`);
  const { page } = await openTuner();
  await expectPicker(page, "Hi-Res");

  hires.remove();
  await expectLog("audio input lost: Hi-Res", started);
  await expectLog("the chosen input Hi-Res is not connected", started);
  mono.play(TONE);
  await expectText(page, "hz", "Hz 440");
  await expectPicker(page, "Guitar Mono");
  await picker(page).click();
  await page.getByRole("option", { name: "Hi-Res (not connected)", exact: true }).waitFor(WAIT);
  assert.equal(await page.getByRole("option", { name: "Hi-Res (not connected)" }).getAttribute("aria-selected"), "true");
  await page.keyboard.press("Escape");
  await shot(page, "tuner-not-connected");

  let from = logLength();
  pulse.pactl("set-default-source", "stereo");
  await expectLog("audio input: listening ended on Guitar Mono", from);
  await expectLog("audio input: listening on Stereo Right", from);

  from = logLength();
  pulse.pactl("suspend-source", "stereo", "1");
  await expectLog("audio input: listening anew on Stereo Right", from);
  pulse.pactl("suspend-source", "stereo", "0");

  from = logLength();
  await page.evaluate(() => {
    location.hash = "#/today";
  });
  await expectLog("audio input: listening ended on Stereo Right", from);
  await page.close();
});

test("the tunings column lists every group with the own tunings, searches, and Ctrl+F finds its field", async () => {
  const { page, problems } = await openTuner();
  const column = page.getByRole("complementary", { name: "Tunings" });
  const captions = () => column.locator("h3").allTextContents();
  await column.getByRole("region", { name: "Guitar", exact: true }).waitFor(WAIT);
  assert.deepEqual((await captions()).slice(0, 3), ["Guitar", "7-String Guitar", "Bass"]);
  assert.equal((await captions()).includes("My Tunings"), false);
  const standard = column.getByRole("region", { name: "Guitar", exact: true }).getByRole("listitem").first();
  assert.equal(await standard.textContent(), "StandardE2 A2 D3 G3 B3 E4");

  // An own tuning arrives in "My Tunings", first, once the library changes.
  await answerOf(page, "library_create_tuning", { fields: { name: "Open Drone", instrument: "guitar", strings: [38, 45, 50, 57, 62, 64], short: null, flats: false } });
  await column.getByRole("region", { name: "My Tunings", exact: true }).getByText("Open Drone", { exact: true }).waitFor(WAIT);
  assert.equal((await captions())[0], "My Tunings");

  const search = column.getByRole("searchbox", { name: "Search tunings" });
  const found = column.getByRole("list", { name: "Tunings found" });
  const names = () => found.locator("li > span:first-child").allTextContents();
  await search.fill("hsd");
  await found.waitFor(WAIT);
  assert.equal((await names())[0], "Half Step Down");
  await search.fill("d a d g a");
  assert.deepEqual((await names()).slice(0, 2), ["DADGAD", "DADGAE"]);
  await search.fill("drone");
  assert.deepEqual(await names(), ["Open Drone"]);
  await search.fill("zither");
  await column.getByText("No tunings match \u201czither\u201d.", { exact: true }).waitFor(WAIT);
  await shot(page, "tuner-tunings-search");

  // Railed, Ctrl+F opens the column and selects what the field holds.
  await column.getByRole("button", { name: "Hide Tunings" }).click();
  await search.waitFor({ state: "detached", ...WAIT });
  await page.locator("h1").click();
  await page.keyboard.press("Control+f");
  await search.waitFor(WAIT);
  await page.waitForFunction(() => {
    const field = document.activeElement;
    return field instanceof HTMLInputElement && field.type === "search" && field.selectionStart === 0 && field.selectionEnd === field.value.length && field.value === "zither";
  }, null, WAIT);
  assert.equal(await page.evaluate(() => localStorage.getItem("chordova.tuningsColumn")), JSON.stringify({ railed: false }));
  await page.keyboard.press("Backspace");
  await column.getByRole("region", { name: "My Tunings", exact: true }).waitFor(WAIT);
  // Escape in the empty field leaves it; the key hints name the shortcut.
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !(document.activeElement instanceof HTMLInputElement), null, WAIT);
  await page.getByRole("region", { name: "Keyboard shortcuts" }).getByText("search", { exact: true }).waitFor(WAIT);
  await shot(page, "tuner-tunings");
  assert.deepEqual(problems, []);
  await page.close();
});
