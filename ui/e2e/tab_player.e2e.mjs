// A library tab played through General MIDI by the real program on a private
// sound server, heard back from the sink's monitor with parec: the cursor
// follows and the view scrolls ahead, a dragged loop holds, the count-in
// follows the speed, tab and notes views and the zoom (kept over a restart),
// settings survive a restart, and a missing or damaged file shows its text.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/tab_player.e2e.mjs
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { peak } from "./pulse.mjs";
import { answerOf, openWatchedPage, until, watchCommands } from "./program.mjs";
import { awakeSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata";
const shots = process.env.CHORDOVA_E2E_SHOTS;
const serenade = join(testdata, "guitarpro/guitarpro5/serenade.gp5");
const RATE = 48000;
const WAIT = { timeout: 30000 };

let rig, pulse, program, context, page, problems, tabId, scratch;

const shot = async (name) => shots && page.screenshot({ path: join(shots, `tab-player-${name}.png`) });

const ok = (command, args) => answerOf(page, command, args);

async function openPage() {
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
  await page.getByRole("heading", { level: 1, name: "Today" }).waitFor(WAIT);
}

async function openTab(id) {
  await page.evaluate((id) => (location.hash = `#/tabs/${id}`), id);
}

const playButton = () => page.locator(".transport-play");
const zoomButton = (name) => page.getByRole("button", { name: `Zoom ${name}` });
const soundButtonOf = (name) => page.getByRole("button", { name: `Sound of ${name}` });
const showButton = (name) => page.getByRole("group", { name: "Show" }).getByRole("button", { name });

/** The drawn size of the first line against its layout size. */
const drawnScale = () =>
  page.evaluate(() => {
    const svg = document.querySelector("svg.line-view-line");
    return svg ? svg.getBoundingClientRect().width / svg.viewBox.baseVal.width : null;
  });
const scaleIs = (zoom) => until(`the lines drawn at ${zoom}`, async () => Math.abs((await drawnScale()) - zoom) < 1e-3, 20000);

/** Texts of the fret numbers and count of noteheads in the drawn lines. */
const drawnMarks = () =>
  page.evaluate(() => {
    const heads = new Set(["\uE0A2", "\uE0A3", "\uE0A4", "\uE0A9", "\uE0A8"]);
    // A music text placed by lists of x holds one glyph per character; a text holding several texts gives their lengths.
    const placed = (text) => text.getAttribute("x")?.includes(" ");
    const music = [...document.querySelectorAll("svg.line-view-line text[font-family=Bravura]")].flatMap((t) => (placed(t) ? [...t.textContent] : [t.textContent]));
    const texts = (t) => {
      let k = 0;
      return (t.dataset.lengths?.split(" ").map(Number) ?? [t.textContent.length]).map((n) => t.textContent.slice(k, (k += n)));
    };
    return {
      frets: [...document.querySelectorAll("svg.line-view-line [data-part=fret]")].flatMap(texts),
      heads: music.filter((t) => heads.has(t)).length,
    };
  });
const heardIs = (bar) =>
  page.waitForFunction((bar) => document.querySelector(".line-view-lines")?.dataset.heardBar === bar, bar, WAIT);

/** Waits until every bar has its line block: bars are broken into lines while the view idles. */
const allBlocks = () => page.waitForFunction(() => document.querySelector(".line-view-lines") && !document.querySelector(".line-view-rest"), null, WAIT);

/** The bars the laid-out lines cover, 1-based, from their labels ("Bar 5", "Bars 1–4"). */
const drawnBars = async () => {
  await allBlocks();
  return page.evaluate(() => [...document.querySelectorAll(".line-view-block")].flatMap((block) => {
    const [from, to = from] = block.dataset.label.replace(/^Bars? /, "").split("\u2013").map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  }));
};

/** Labels of the lines the loop highlight covers, and of those holding bars first to last (1-based). */
const shadedLines = () =>
  page.evaluate(() => [...document.querySelectorAll("[data-part=loop]")].map((rect) => rect.dataset.label));
const linesHolding = async (first, last) => {
  await allBlocks();
  return page.evaluate(([first, last]) => [...document.querySelectorAll(".line-view-block")].map((block) => block.dataset.label)
    .filter((label) => {
      const [from, to = from] = label.replace(/^Bars? /, "").split("\u2013").map(Number);
      return from <= last && to >= first;
    }), [first, last]);
};

/** The middle of a bar (1-based) on screen, between its number and the next one on its line. */
const barMiddle = (bar) =>
  page.evaluate((bar) => {
    for (const svg of document.querySelectorAll("svg.line-view-line")) {
      // Each number and where it starts: a text of its own, or one of the texts of the lengths in data-lengths.
      const numbers = [...svg.querySelectorAll("[data-part=barNumber]")].flatMap((t) => {
        const xs = t.getAttribute("x").split(" ").map(Number);
        let k = 0;
        return (t.dataset.lengths?.split(" ").map(Number) ?? [t.textContent.length]).map((n) => ({ text: t.textContent.slice(k, k + n), x: xs[(k += n) - n] }));
      });
      const k = numbers.findIndex((n) => n.text === String(bar));
      if (k < 0) continue;
      svg.scrollIntoView({ block: "nearest" });
      const box = svg.getBoundingClientRect();
      const scale = box.width / svg.viewBox.baseVal.width;
      const from = numbers[k].x;
      const to = k + 1 < numbers.length ? numbers[k + 1].x : svg.viewBox.baseVal.width;
      return { x: box.left + ((from + to) / 2) * scale, y: box.top + box.height / 2 };
    }
    return null;
  }, bar);

/** Records the sink's monitor while `act` runs; answers mono samples. */
async function record(act) {
  const recording = pulse.record("out", RATE);
  await until("the recording", () => recording.bytes > 0);
  try {
    await act();
  } finally {
    recording.stop();
  }
  return recording.samples();
}

/** Times (ms) where sound starts after at least 150 ms of quiet. */
function onsets(samples, threshold = 0.03) {
  const found = [];
  let quiet = 0;
  const quietNeeded = (150 * RATE) / 1000;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= threshold) {
      if (quiet >= quietNeeded) found.push((i * 1000) / RATE);
      quiet = 0;
    } else quiet += 1;
  }
  return found;
}


before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), "chordova-e2e-tabs-"));
  rig = await startRig(executable, {
    sound: awakeSink(RATE),
    context: { viewport: { width: 1600, height: 900 } },
    page: false,
  });
  ({ pulse, program, context } = rig);
  await openPage();
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  const tab = await ok("library_import_tab", { path: serenade, title: "Serenade to a Dream", artist: "", folderId: null });
  tabId = tab.id;
});

after(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("Space plays the tab: the sink hears it and the lit bar advances", async () => {
  await openTab(tabId);
  await page.getByRole("heading", { name: "Serenade to a Dream" }).waitFor(WAIT);
  await page.waitForFunction(() => !document.querySelector(".transport-play")?.disabled, null, WAIT);
  assert.deepEqual(await drawnBars(), Array.from({ length: 78 }, (_, i) => i + 1));
  await heardIs("1");
  await page.locator("[data-part=cursor]:not([hidden])[data-bar='1']").waitFor(WAIT);
  await shot("open");
  await until("the music font checked", () => program.logText().includes("music font"));
  assert.ok(program.logText().includes("music font in use"), "the page draws the music font");
  const samples = await record(async () => {
    await page.keyboard.press("Space");
    await page.waitForFunction(() => Number(document.querySelector(".line-view-lines")?.dataset.heardBar) >= 3, null, WAIT);
  });
  assert.ok(peak(samples) > 0.05, `the recording is silent (peak ${peak(samples)})`);
  assert.equal(await playButton().textContent(), "Pause");
  await shot("playing");
  await page.keyboard.press("Enter");
  await heardIs("1");
  assert.deepEqual(problems, []);
});

test("a drag over bars 3 and 4 loops them, and Stop returns to bar 3", async () => {
  const from = await barMiddle(3);
  const to = await barMiddle(4);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  await page.getByRole("button", { name: "Loop" }).and(page.locator("[aria-pressed=true]")).waitFor(WAIT);
  await heardIs("3");
  await shot("loop");
  // Every bar lit from here on, in order.
  await page.evaluate(() => {
    const box = document.querySelector(".line-view-lines");
    window.__lit = [box.dataset.heardBar];
    new MutationObserver(() => window.__lit.push(box.dataset.heardBar)).observe(box, { attributeFilter: ["data-heard-bar"] });
  });
  await page.keyboard.press("Space");
  // The loop is shaded on each line that holds one of its bars, and on no other.
  const shaded = await shadedLines();
  assert.ok(shaded.length > 0);
  assert.deepEqual(shaded, await linesHolding(3, 4));
  await page.waitForFunction(() => window.__lit.join(",").includes("3,4,3"), null, { timeout: 30000 });
  await page.keyboard.press("Enter");
  await heardIs("3");
  const lit = await page.evaluate(() => window.__lit);
  assert.ok(lit.every((bar) => bar === "3" || bar === "4"), `lit outside the loop: ${lit}`);
  assert.ok(await page.locator(".transport-stop").isDisabled());
});

/** Plays with the count-in and answers the spacing of its four clicks in ms. */
async function countInSpacing(name) {
  const samples = await record(async () => {
    await page.keyboard.press("Space");
    await page.locator(".count-in-overlay").waitFor(WAIT);
    await shot(name);
    await page.locator(".count-in-overlay").waitFor({ state: "detached", timeout: 30000 });
  });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".transport-stop")?.disabled, null, WAIT);
  const clicks = onsets(samples).slice(0, 4);
  assert.equal(clicks.length, 4, `four count-in clicks heard, got ${clicks.length}`);
  return (clicks[3] - clicks[0]) / 3;
}

test("at 50 % the four count-in clicks come at twice the spacing of 100 %", async (t) => {
  await page.keyboard.press("c");
  await page.getByRole("button", { name: "Count-in" }).and(page.locator("[aria-pressed=true]")).waitFor(WAIT);
  const full = await countInSpacing("count-in-100");
  // 6/8 at 94 bpm: a dotted quarter of 957 ms.
  assert.ok(Math.abs(full - 957.4) < 75, `spacing at 100 % ${full}`);
  for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowDown");
  await page.getByRole("button", { name: "Speed 50 %" }).waitFor(WAIT);
  await shot("speed-50");
  const half = await countInSpacing("count-in-50");
  t.diagnostic(`count-in click spacing: ${full.toFixed(1)} ms at 100 %, ${half.toFixed(1)} ms at 50 %`);
  assert.ok(Math.abs(half / full - 2) < 0.06, `spacing at 50 % ${half} against ${full}`);
});

test("a restart keeps the speed, count-in, loop and zoom", async () => {
  await scaleIs(1);
  for (let i = 0; i < 3; i++) {
    await zoomButton("In").click();
    await scaleIs(1 + (i + 1) / 10);
  }
  assert.ok(await zoomButton("In").isDisabled());
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("chordova.tabView")));
  assert.deepEqual(stored, { notation: "tab", zoom: 1.3 });
  await shot("zoom-130");
  await until("the practice written", async () => {
    const { tabs } = await ok("library_tabs");
    const p = tabs.find((t) => t.id === tabId)?.practice;
    return p && p.speedPercent === 50 && p.countIn && p.loopOn && p.loopBars?.join() === "2,3";
  }, 20000);
  await page.close();
  const port = program.port;
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  await openPage();
  await openTab(tabId);
  await page.getByRole("button", { name: "Speed 50 %" }).waitFor(WAIT);
  await page.getByRole("button", { name: "Count-in" }).and(page.locator("[aria-pressed=true]")).waitFor(WAIT);
  await page.getByRole("button", { name: "Loop" }).and(page.locator("[aria-pressed=true]")).waitFor(WAIT);
  await heardIs("3");
  await scaleIs(1.3);
  assert.ok(await zoomButton("In").isDisabled(), "at 130 % zoom in is off");
  await shot("after-restart");
  for (let i = 0; i < 3; i++) await zoomButton("Out").click();
  await scaleIs(1);
});

test("Ctrl with + zooms in, not with Alt, up to 130 %", async () => {
  await scaleIs(1);
  await page.keyboard.press("Control++");
  await scaleIs(1.1);
  // Keys are handled in order: had Ctrl+Alt+"+" zoomed, the next press would reach 130 %.
  await page.keyboard.press("Control+Alt++");
  await page.keyboard.press("Control++");
  await scaleIs(1.2);
  await page.keyboard.press("Control++");
  await page.keyboard.press("Control++");
  await scaleIs(1.3);
  assert.ok(await zoomButton("In").isDisabled());
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("chordova.tabView"))), { notation: "tab", zoom: 1.3 });
  for (let i = 0; i < 3; i++) await zoomButton("Out").click();
  await scaleIs(1);
});

test("a click on bar 6 seeks there and ends the loop; a shift-click on bar 8 loops bars 3 to 8", async () => {
  const loop = (pressed) => page.getByRole("button", { name: "Loop" }).and(page.locator(`[aria-pressed=${pressed}]`)).waitFor(WAIT);
  const six = await barMiddle(6);
  await page.mouse.click(six.x, six.y);
  await heardIs("6");
  await loop(false);
  assert.deepEqual(await shadedLines(), []);
  const eight = await barMiddle(8);
  await page.keyboard.down("Shift");
  await page.mouse.click(eight.x, eight.y);
  await page.keyboard.up("Shift");
  await loop(true);
  assert.deepEqual(await shadedLines(), await linesHolding(3, 8));
  await shot("shift-click");
});

test("the tab view draws fret numbers and Notes draws noteheads", async () => {
  const tab = await drawnMarks();
  assert.ok(tab.frets.length > 50, `fret numbers drawn: ${tab.frets.length}`);
  assert.ok(tab.frets.every((text) => /^[(<]?X?\d*[)>]?$/.test(text)), `fret texts: ${tab.frets.slice(0, 20)}`);
  await shot("tab-view");
  // The lines laid out for the other notation fade in over 300 ms.
  await page.evaluate(() => {
    const lines = document.querySelector(".line-view-lines");
    const animate = lines.animate.bind(lines);
    window.lineFades = [];
    lines.animate = (frames, options) => {
      window.lineFades.push({ from: frames[0].opacity, duration: options.duration });
      return animate(frames, options);
    };
  });
  await showButton("Notes").click();
  await until("noteheads drawn", async () => (await drawnMarks()).heads > 50, 20000);
  assert.deepEqual(await page.evaluate(() => window.lineFades), [{ from: 0, duration: 300 }]);
  assert.equal((await drawnMarks()).frets.length, 0, "no tablature in the notes view");
  await shot("notes-view");
  await showButton("Tab").click();
  await until("fret numbers back", async () => (await drawnMarks()).frets.length > 50, 20000);
});

test("while playing the cursor moves forward and the view scrolls ahead of it", async () => {
  const scroller = page.locator(".tab-score");
  if (await page.getByRole("button", { name: "Count-in" }).and(page.locator("[aria-pressed=true]")).count()) await page.keyboard.press("c");
  while (!(await page.getByRole("button", { name: "Speed 100 %" }).count())) await page.keyboard.press("ArrowUp");
  const labels = await page.evaluate(() => [...document.querySelectorAll(".line-view-block")].map((b) => b.dataset.label));
  const lastOfSecond = Number(labels[1].split("\u2013").pop().replace(/^Bars? /, ""));
  await scroller.evaluate((box) => (box.scrollTop = 0));
  const at = await barMiddle(lastOfSecond);
  await page.mouse.click(at.x, at.y);
  await heardIs(String(lastOfSecond));
  assert.equal(await scroller.evaluate((box) => box.scrollTop), 0, "a click seeks without scrolling");
  await page.evaluate(() => {
    window.__spots = [];
    const mark = document.querySelector("[data-part=cursor]");
    requestAnimationFrame(function each(time) {
      if (!window.__spots) return;
      if (!mark.hidden) window.__spots.push([Number(mark.dataset.line), new DOMMatrix(getComputedStyle(mark).transform).e, time]);
      requestAnimationFrame(each);
    });
  });
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.querySelector("[data-part=cursor]")?.dataset.line === "2", null, WAIT);
  // The line before the cursor's is brought to the top.
  const target = await page.evaluate(() => {
    const box = document.querySelector(".tab-score");
    const line = document.querySelector(".line-view-block[data-line='1']");
    return line.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  });
  assert.ok(target > 0);
  await until("the view scrolled ahead", async () => Math.abs((await scroller.evaluate((box) => box.scrollTop)) - target) < 2, 10000);
  const spots = await page.evaluate(() => {
    const taken = window.__spots;
    window.__spots = null;
    return taken;
  });
  await page.keyboard.press("Enter");
  assert.ok(spots.length > 10, `cursor frames: ${spots.length}`);
  // A heard position that comes late (the sound server starved on a loaded
  // machine) is taken at once and may pull the cursor back a little; an
  // earlier line, or more than half a second of its travel, is a fault.
  let travelled = 0, took = 0;
  for (let i = 1; i < spots.length; i++) {
    if (spots[i][0] === spots[i - 1][0] && spots[i][1] > spots[i - 1][1]) {
      travelled += spots[i][1] - spots[i - 1][1];
      took += spots[i][2] - spots[i - 1][2];
    }
  }
  const slack = took > 0 ? (travelled / took) * 500 : 0;
  for (let i = 1; i < spots.length; i++) {
    const [line, x] = spots[i];
    const [lineBefore, xBefore] = spots[i - 1];
    assert.ok(line > lineBefore || (line === lineBefore && x >= xBefore - Math.max(0.01, slack)),
      `the cursor went back at frame ${i}: ${spots[i - 1]} to ${spots[i]} (slack ${slack.toFixed(1)} px)`);
  }
  await shot("followed");
});

test("a percussion track draws drum heads in the notes view", async () => {
  const drums = await ok("library_import_tab", {
    path: join(testdata, "guitarpro/guitarpro5/percussion-all.gp5"), title: "Percussion", artist: "", folderId: null,
  });
  await openTab(drums.id);
  await page.getByRole("heading", { name: "Percussion" }).waitFor(WAIT);
  await showButton("Notes").click();
  await until("drum heads drawn", async () =>
    page.evaluate(() => [...document.querySelectorAll("svg.line-view-line text[font-family=Bravura]")].reduce((n, t) => n + t.textContent.length, 0) > 20), 20000);
  await shot("percussion");
  await showButton("Tab").click();
  await openTab(tabId);
  await page.getByRole("heading", { name: "Serenade to a Dream" }).waitFor(WAIT);
});

test("notes typed and left at once are saved", async () => {
  const notes = page.getByRole("textbox", { name: "Your notes on this tab" });
  await notes.fill("Watch the slide into bar 12");
  // Leave before the 500 ms pause that would save them.
  // Another screen: the Tabs screen alone would open the tab again, its column folded for the score.
  await page.evaluate(() => (location.hash = "#/today"));
  await page.getByRole("heading", { level: 1, name: "Today" }).waitFor(WAIT);
  await until("the notes saved", async () => {
    const { tabs } = await ok("library_tabs");
    return tabs.find((t) => t.id === tabId)?.notes === "Watch the slide into bar 12";
  }, 20000);
});

test("the song's scale opens on the Scales screen on its root", async () => {
  await openTab(tabId);
  const link = page.locator('.detail-row[data-row="Scale"] .detail-link').first();
  await link.waitFor(WAIT);
  const scale = (await link.textContent()).trim();
  const key = (await page.locator('.detail-row[data-row="Key"] .detail-value').textContent()).trim();
  await link.click();
  await page.getByRole("heading", { level: 1, name: "Scales" }).waitFor(WAIT);
  await until("the song's scale chosen", async () => (await page.locator("button[data-chosen][data-usage='scales.pattern']").allTextContents()).some((t) => t.includes(scale)));
  const root = (await page.getByRole("radiogroup", { name: "Root" }).getByRole("radio", { checked: true }).textContent()).trim();
  assert.equal(key.split(" ")[0], root, `${key} against the root ${root}`);
  await openTab(tabId);
});

const pressed = (name, on) => page.getByRole("button", { name, exact: true }).and(page.locator(`[aria-pressed=${on}]`)).waitFor(WAIT);
const overlays = () => page.locator('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]').count();

test("Capo 2 by the same frets keeps the paused place, the solo, the mute and the loop", async () => {
  // From here on Space plays at once.
  await page.keyboard.press("c");
  await pressed("Count-in", false);
  const watch = watchCommands(page);
  const four = await until("bar 4 drawn", () => barMiddle(4));
  await page.mouse.click(four.x, four.y);
  await heardIs("4");
  await page.getByRole("button", { name: "Solo Lead" }).click();
  await page.getByRole("button", { name: "Mute Rhythm" }).click();
  await until("the mix sent", () => watch.seen.filter((c) => c.command === "engine_set_audible_channels").length >= 2);
  const sent = (name) => watch.seen.filter((c) => c.command === name);
  const audible = sent("engine_set_audible_channels").at(-1).args;
  const sought = sent("engine_seek").at(-1).args;
  await page.evaluate(() => {
    window.__seen = { spinner: false, blurred: false };
    new MutationObserver(() => {
      if (document.querySelector(".tab-preparing")) window.__seen.spinner = true;
      if (document.querySelector(".tab-score[data-rebuilding]")) window.__seen.blurred = true;
    }).observe(document.body, { childList: true, subtree: true, attributes: true });
  });
  const loads = sent("engine_load").length;
  const from = watch.seen.length;
  await page.getByRole("button", { name: "Change Tuning…" }).click();
  const sheet = page.getByRole("dialog", { name: "Change Tuning" });
  await sheet.getByRole("button", { name: "Capo", exact: true }).click();
  await page.getByRole("menuitemradio", { name: "Fret 2" }).click();
  await sheet.getByRole("radio", { name: /Same frets/ }).check();
  await sheet.getByRole("button", { name: "Change Tuning", exact: true }).click();
  await until("the retuned piece loaded and sought", () => sent("engine_load").length > loads && watch.seen.slice(from).some((c) => c.command === "engine_seek"));
  await page.locator(".tab-score[data-rebuilding]").waitFor({ state: "detached", ...WAIT });
  await page.locator('.detail-row[data-row="Capo"]').waitFor(WAIT);
  await shot("capo-2");
  const after = watch.seen.slice(from);
  const afterLoad = after.slice(after.findIndex((c) => c.command === "engine_load"));
  watch.stop();
  assert.deepEqual(after.filter((c) => c.command === "library_read_tab" || c.command === "engine_stop"), [], "the file is not read again, nothing stops");
  assert.deepEqual(afterLoad.find((c) => c.command === "engine_seek").args, sought);
  assert.deepEqual(afterLoad.find((c) => c.command === "engine_set_audible_channels").args, audible);
  assert.ok(afterLoad.some((c) => c.command === "engine_set_loop"), `the loop is set on the new piece: ${afterLoad.map((c) => c.command)}`);
  assert.deepEqual(await page.evaluate(() => window.__seen), { spinner: false, blurred: true });
  await heardIs("4");
  assert.ok(!(await page.locator(".transport-stop").isDisabled()), "still paused, not stopped");
  await pressed("Solo Lead", true);
  await pressed("Mute Rhythm", true);
  await pressed("Loop", true);
  assert.deepEqual(await shadedLines(), await linesHolding(3, 8));
  await page.getByRole("button", { name: "Original Tuning" }).click();
  await page.locator('.detail-row[data-row="Capo"]').waitFor({ state: "detached", ...WAIT });
  await page.getByRole("button", { name: "Solo Lead" }).click();
  await page.getByRole("button", { name: "Mute Rhythm" }).click();
  await heardIs("4");
});

test("Space and Return play and stop whatever control has focus, and leave that control alone", async () => {
  // A sound chosen with the mouse: the menu closes and its button keeps the focus.
  await soundButtonOf("Lead").click();
  await page.getByRole("menuitem", { name: /General MIDI/ }).hover();
  await page.getByRole("menuitem", { name: /^Piano/ }).hover();
  await page.getByRole("menuitemradio", { name: "Electric Piano 1" }).click();
  await page.getByRole("menu").waitFor({ state: "detached", ...WAIT });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Sound of Lead");
  const controls = [
    ["the sound menu's button, focused by the menu", null],
    ["the play button", playButton()],
    ["a transport toggle", page.getByRole("button", { name: "Click", exact: true })],
    ["a toolbar button", page.getByRole("button", { name: "Focus Mode" })],
    ["a view button", showButton("Tab")],
    ["a mute switch", page.getByRole("button", { name: "Mute Lead" })],
    ["a volume slider", page.getByRole("slider", { name: "Lead volume" })],
    ["a dialog's button", page.getByRole("button", { name: "Reset Tab to Defaults" })],
    ["the tracks column's fold button", page.getByRole("button", { name: "Hide Tracks" })],
  ];
  const look = () => page.evaluate(() => {
    const el = document.activeElement;
    return el === document.body ? null : `${el.getAttribute("aria-pressed")}|${el.getAttribute("aria-valuenow")}|${el === document.querySelector(".transport-play") ? "" : el.textContent}`;
  });
  for (const [kind, control] of controls) {
    if (control) await control.focus();
    const before = await look();
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelector(".transport-play")?.textContent === "Pause", null, WAIT);
    assert.equal(await overlays(), 0, `Space on ${kind} opened nothing`);
    // A control that playing disables loses the focus; any other is as it was.
    const now = await look();
    if (now !== null) assert.equal(now, before, `Space left ${kind} as it was`);
    if (control) await control.focus().catch(() => {});
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".transport-stop")?.disabled, null, WAIT);
    assert.equal(await overlays(), 0, `Return on ${kind} opened nothing`);
  }
  // Text fields keep their keys.
  const notes = page.getByRole("textbox", { name: "Your notes on this tab" });
  const text = await notes.inputValue();
  await notes.focus();
  await page.keyboard.press("End");
  await page.keyboard.press("Space");
  assert.equal(await notes.inputValue(), `${text} `);
  assert.equal(await playButton().textContent(), "Play");
  await notes.fill(text);
});

test("focus mode folds the sidebar and the side columns, the tracks come back by their rail, and a restart unfolds all", async () => {
  await page.getByRole("button", { name: "Focus Mode" }).click();
  await page.getByRole("button", { name: "Exit Focus Mode" }).waitFor(WAIT);
  await page.getByRole("button", { name: "Expand sidebar" }).waitFor(WAIT);
  await page.locator("aside.library-column.railed").waitFor(WAIT);
  await page.getByRole("button", { name: "Show Tracks" }).waitFor(WAIT);
  await shot("focus-mode");
  assert.equal(await page.evaluate(() => localStorage.getItem("chordova.focusMode")), "true");
  await page.getByRole("button", { name: "Show Tracks" }).click();
  await page.getByRole("button", { name: "Hide Tracks" }).waitFor(WAIT);
  await page.close();
  const port = program.port;
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  await openPage();
  await page.getByRole("button", { name: "Collapse sidebar" }).waitFor(WAIT);
  assert.equal(await page.evaluate(() => localStorage.getItem("chordova.focusMode")), null);
  await openTab(tabId);
  await page.getByRole("button", { name: "Focus Mode" }).waitFor(WAIT);
  await page.getByRole("button", { name: "Hide Tracks" }).waitFor(WAIT);
  await page.locator("aside.library-column").first().waitFor(WAIT);
  // The library column may fold for the score's room, which is not stored; focus mode's own fold is undone.
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("chordova.tabsColumn") ?? "{}").railed ?? false), false);
  await shot("after-focus-mode");
});

test("the Change Tuning sheet offers the track's tunings of its string count, own ones too, with a capo", async () => {
  const table = JSON.parse(readFileSync(new URL("../../library/data/tunings.json", import.meta.url), "utf8")).tunings;
  const sixStringGuitar = table.filter((t) => t.instrument === "guitar" && t.strings.length === 6);
  for (const [name, instrument, strings] of [
    ["Low C Six", "guitar", [36, 43, 48, 55, 59, 64]],
    ["Seven Of Mine", "guitar", [35, 40, 45, 50, 55, 59, 64]],
    ["Bass Of Mine", "bass", [26, 33, 38, 43]],
  ]) await ok("library_create_tuning", { fields: { name, instrument, strings, short: null, flats: false } });
  await openTab(tabId);
  await page.waitForFunction(() => !document.querySelector(".transport-play")?.disabled, null, WAIT);
  const uses = watchUses();
  await page.getByRole("button", { name: "Change Tuning…" }).click();
  const sheet = page.getByRole("dialog", { name: "Change Tuning" });
  await sheet.getByRole("button", { name: "Tuning", exact: true }).click();
  const menu = page.locator(".tuning-menu");
  await menu.waitFor(WAIT);
  assert.deepEqual(await menu.locator(".tuning-item > span:first-child").allTextContents(), sixStringGuitar.filter((t) => t.common).map((t) => t.name));
  await menu.getByRole("menuitem", { name: "All Tunings…" }).click();
  const picker = page.getByRole("dialog", { name: "Pick a Tuning" });
  await picker.getByRole("region", { name: "My Tunings" }).waitFor(WAIT);
  const groups = await picker.locator(".tuning-list section").evaluateAll((sections) =>
    sections.map((s) => [s.getAttribute("aria-label"), [...s.querySelectorAll(".tuning-name")].map((n) => n.textContent)]));
  assert.deepEqual(groups, [["My Tunings", ["Low C Six"]], ["Guitar", sixStringGuitar.map((t) => t.name)]]);
  await shot("tuning-picker");
  await picker.getByRole("button", { name: /^Low C Six/ }).click();
  await picker.waitFor({ state: "detached", ...WAIT });
  assert.equal((await sheet.getByRole("button", { name: "Tuning", exact: true }).textContent()).trim(), "Low C Six");
  await sheet.getByRole("button", { name: "Capo", exact: true }).click();
  await page.getByRole("menuitemradio", { name: "Fret 2" }).click();
  assert.equal((await sheet.getByRole("button", { name: "Capo", exact: true }).textContent()).trim(), "Capo 2");
  // Each way's mark leads the first line of its text.
  for (const line of await sheet.locator(".retune-way-text").evaluateAll((texts) => texts.map((t) => {
    const first = t.querySelector(".retune-way-line");
    const mark = first?.querySelector(".retune-mark")?.getBoundingClientRect();
    const box = first?.getBoundingClientRect();
    return { text: first?.textContent, inLine: !!mark && !!box && mark.top >= box.top - 1 && mark.bottom <= box.bottom + 1 && box.height < 2 * mark.height };
  }))) assert.ok(line.inLine && /^[✓⚠]\S/.test(line.text), `the mark and the first line apart: ${JSON.stringify(line)}`);
  await shot("change-tuning-own");
  await sheet.getByRole("button", { name: "Change Tuning", exact: true }).click();
  await until("the retuning kept", async () => {
    const { tabs } = await ok("library_tabs");
    const r = tabs.find((t) => t.id === tabId)?.retuning;
    return r?.strings?.join() === "36,43,48,55,59,64" && r.capo === 2;
  }, 20000);
  uses.stop();
  for (const [control, option] of [["retune.all-tunings"], ["retune.capo", "2"], ["retune.confirm", "yes"]]) {
    assert.ok(uses.seen.some((u) => u.control === control && u.option === option), `${control} ${option ?? ""} recorded: ${JSON.stringify(uses.seen)}`);
  }
  await page.getByRole("button", { name: "Original Tuning" }).click();
  await until("the file's tuning again", async () => (await ok("library_tabs")).tabs.find((t) => t.id === tabId)?.retuning == null, 20000);
});

/** The controls recorded as used from now on; `stop()` ends the watch. */
function watchUses() {
  const seen = [];
  const onRequest = (request) => {
    if (!request.url().endsWith("/ipc/usage_event")) return;
    const { name, props } = request.postDataJSON() ?? {};
    if (name === "used") seen.push(props);
  };
  page.on("request", onRequest);
  return { seen, stop: () => page.off("request", onRequest) };
}

/** The boxes of the open tab's regions, once the resize has been handled and nothing animates. */
const regionBoxes = () =>
  page.evaluate(async () => {
    // A frame's resize event comes before its animation-frame callbacks; the second frame has drawn what it changed.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
    const box = (selector) => {
      const r = document.querySelector(selector)?.getBoundingClientRect();
      return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
    };
    return {
      toolbar: box(".tab-toolbar"), library: box(".library-column"), score: box(".tab-score"),
      tracks: box(".tracks-column"), transport: box(".transport-bar"), hints: box(".key-hints"),
    };
  });

test("from 1024 to 1600 px the regions never overlap and the score has room", async () => {
  await openTab(tabId);
  await page.waitForFunction(() => !document.querySelector(".transport-play")?.disabled, null, WAIT);
  // Loop bars so that every key hint shows.
  const third = await until("bar 3 drawn", () => barMiddle(3));
  await page.mouse.move(third.x, third.y);
  await page.mouse.down();
  const fourth = await barMiddle(4);
  await page.mouse.move(fourth.x, fourth.y, { steps: 5 });
  await page.mouse.up();
  await page.locator(".key-hints li", { hasText: "Loop" }).waitFor(WAIT);
  for (const width of [1024, 1280, 1600]) {
    await page.setViewportSize({ width, height: 900 });
    await until(`the layout at ${width}`, () => page.evaluate((w) => window.innerWidth === w, width));
    const boxes = await regionBoxes();
    for (const [name, b] of Object.entries(boxes)) {
      assert.ok(b, `${name} is drawn at ${width}`);
      assert.ok(b.left >= 0 && b.right <= width + 0.5, `${name} inside the window at ${width}: ${JSON.stringify(b)}`);
    }
    const names = Object.keys(boxes);
    for (let i = 0; i < names.length; i++) {
      for (let j = i + 1; j < names.length; j++) {
        const a = boxes[names[i]];
        const b = boxes[names[j]];
        const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
        assert.ok(!overlap, `${names[i]} and ${names[j]} overlap at ${width}: ${JSON.stringify([a, b])}`);
      }
    }
    const share = (boxes.score.right - boxes.score.left) / width;
    assert.ok(share >= 0.6, `the score has ${Math.round(share * 100)} % of ${width} px`);
    // Key hints and toolbar keep one row; names and sliders keep their columns.
    const rows = await page.evaluate(() => ({
      hints: new Set([...document.querySelectorAll(".key-hints li")].map((li) => Math.round(li.getBoundingClientRect().top))).size,
      toolbar: new Set([...document.querySelectorAll(".tab-toolbar > *")].map((e) => Math.round(e.getBoundingClientRect().top))).size,
      lines: [...document.querySelectorAll(".tab-toolbar button, .key-hints li")].filter((e) => e.getBoundingClientRect().height > 40).length,
    }));
    assert.deepEqual(rows, { hints: 1, toolbar: 1, lines: 0 }, `rows at ${width}`);
    await shot(`layout-${width}`);
  }
  // The Tracks column opened for the moment: the Metronome row's slider lines up with the tracks'.
  const expand = page.getByRole("button", { name: "Show Tracks" });
  if (await expand.count()) await expand.click();
  const sliders = await page.locator(".tracks-column .mixer-volume").evaluateAll((all) => all.map((s) => {
    const r = s.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.right)];
  }));
  assert.ok(sliders.length >= 2 && sliders.every((s) => s[0] === sliders[0][0] && s[1] === sliders[0][1]), `sliders ${JSON.stringify(sliders)}`);
  const names = await page.locator(".tracks-column .mixer-name").evaluateAll((all) => all.map((n) => getComputedStyle(n).textOverflow === "ellipsis" && n.clientWidth > 0));
  assert.ok(names.every(Boolean), "every name cut with an ellipsis when too long");
  // A volume stepped by a key is recorded with its value.
  const uses = watchUses();
  const thumb = page.locator(".tracks-column .mixer-volume [role=slider]").first();
  await thumb.focus();
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowRight");
  await until("the volumes recorded", () => uses.seen.filter((u) => u.control === "mixer.volume").length === 2);
  uses.stop();
  assert.deepEqual(uses.seen.filter((u) => u.control === "mixer.volume").map((u) => u.value), [99, 100]);
  // A track's General MIDI submenus open beside their parents, not over them.
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.locator(".tracks-column .mixer-sound").first().click();
  const root = page.locator(".sound-menu").first();
  await root.waitFor(WAIT);
  await root.getByRole("menuitem", { name: /General MIDI/ }).hover();
  const second = page.locator(".sound-menu").nth(1);
  await second.waitFor(WAIT);
  await second.getByRole("menuitem").first().hover();
  await page.locator(".sound-menu").nth(2).waitFor(WAIT);
  const menus = await page.locator(".sound-menu").evaluateAll((all) => all.map((m) => {
    const r = m.getBoundingClientRect();
    return { left: r.left, right: r.right };
  }));
  await shot("sound-submenus");
  for (let i = 0; i < menus.length; i++) {
    for (let j = i + 1; j < menus.length; j++) {
      const overlap = Math.min(menus[i].right, menus[j].right) - Math.max(menus[i].left, menus[j].left);
      assert.ok(overlap <= 0.5 && menus[j].left >= 0, `menus ${i} and ${j} overlap: ${JSON.stringify(menus)}`);
    }
  }
  for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
  await page.locator(".sound-menu").first().waitFor({ state: "detached", ...WAIT });
});

test("a truncated import and a deleted file show their texts", async () => {
  const cut = join(scratch, "serenade-cut.gp5");
  const bytes = readFileSync(serenade);
  writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length / 2)));
  const damaged = await ok("library_import_tab", { path: cut, title: "Cut", artist: "", folderId: null });
  await openTab(damaged.id);
  await page.getByText("The tab file is corrupted or in an unsupported format.").waitFor(WAIT);
  await page.getByRole("heading", { name: "Could Not Load Tab" }).waitFor(WAIT);
  await shot("unsupported");

  const file = join(program.dataFolder, "Tabs", "serenade.gp5");
  assert.ok(existsSync(file));
  rmSync(file);
  await openTab(tabId);
  await page.getByText("The tab file was moved or deleted.").waitFor(WAIT);
  await shot("missing");
});
