// A long session in the real program on a private sound server: round after
// round it opens two tabs, a chord progression, Play Scale, the metronome and
// a tab exercise, plays each and checks that it is heard on the sink's monitor
// and that what plays is that screen's own: the newest piece sent to the
// engine is the one this screen loaded, and when it plays pack sounds the
// engine's sampler came from this screen's owner with the slots it used the
// first time round.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> node --test e2e/soak.e2e.mjs
// Rounds: CHORDOVA_SOAK_ROUNDS (3 unless set); CHORDOVA_SOAK_MINUTES=30 plays
// rounds until that long has passed (tools/soak/run-soak runs it so).
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { peak } from "./pulse.mjs";
import { answerOf, openWatchedPage, until } from "./program.mjs";
import { awakeSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = resolve(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata");
const canon = join(testdata, "guitarpro/guitarpro5/canon.gp5");
const drums = join(testdata, "guitarpro/guitarpro5/percussion-all.gp5");
const minutes = Number(process.env.CHORDOVA_SOAK_MINUTES ?? 0);
const rounds = minutes > 0 ? Infinity : Number(process.env.CHORDOVA_SOAK_ROUNDS ?? 3);
const RATE = 48000;
const WAIT = { timeout: 30000 };
const HEARD = 0.02;

let rig, pulse, program, page, problems, recording;
const ids = {};

// The commands that touch the engine's piece or sampler, in the order the page
// sent them, each with a sequence number, the arguments that tell it apart and
// (once answered) its answer; the latest few hundred are kept.
const WATCHED = new Set(["packs_prepare", "engine_load", "engine_play", "engine_play_with_count_in", "engine_stop",
  "engine_audition", "metronome_start"]);
const trace = [];
let sent = 0;

/** What tells one piece from another: its length, its events and its sampled channels. */
const signature = (piece) => JSON.stringify({ end: piece.endTick, events: piece.events?.length ?? 0, sampled: piece.sampled ?? [] });

function brief(command, args) {
  if (command === "engine_load") return { generation: args.generation, piece: signature(args.piece), sampled: (args.piece.sampled ?? []).length };
  if (command === "packs_prepare") return { owner: args.owner, slots: JSON.stringify(args.slots) };
  if (command === "engine_audition") return { target: args.target };
  return {};
}

function watchCommands() {
  const pending = new Map();
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    const command = decodeURIComponent(path.slice(5));
    if (!path.startsWith("/ipc/") || !WATCHED.has(command)) return;
    let args = {};
    try {
      args = brief(command, JSON.parse(request.postData() ?? "{}"));
    } catch {}
    const entry = { seq: sent++, command, args, answer: undefined, failed: false };
    entry.settled = new Promise((done) => pending.set(request, { entry, done }));
    trace.push(entry);
    if (trace.length > 400) trace.shift();
  });
  const settle = async (request, response) => {
    const waiting = pending.get(request);
    if (!waiting) return;
    pending.delete(request);
    try {
      const text = response ? await response.text() : "";
      waiting.entry.failed = !response?.ok();
      waiting.entry.answer = text === "" ? null : JSON.parse(text);
    } catch {
      waiting.entry.failed = true;
    }
    waiting.done();
  };
  page.on("requestfinished", async (request) => settle(request, await request.response()));
  page.on("requestfailed", (request) => settle(request, null));
}

const since = (mark, command) => trace.filter((e) => e.seq >= mark && e.command === command);
const newest = (entries) => entries.reduce((best, e) => (best === null || e.args.generation > best.args.generation ? e : best), null);

/** The sampler the engine holds: the last preparation sent that was answered with a list. */
async function sampler() {
  await Promise.all(trace.map((e) => e.settled));
  const prepared = trace.filter((e) => e.command === "packs_prepare" && !e.failed && Array.isArray(e.answer));
  const last = prepared[prepared.length - 1];
  return last ? last.args : null;
}

// Waits until the last half second of the monitor is quiet, so that a sound heard next is the next play's.
async function quiet() {
  await until("quiet on the sink", () => {
    const tail = recording.samples(Math.max(0, recording.bytes - RATE * 2));
    return tail.length >= RATE / 2 && peak(tail) < 0.002;
  }, 60000);
}

async function heardAfter(from, what) {
  let loudest = 0;
  let at = from;
  await until(`${what} heard`, () => {
    const samples = recording.samples(at);
    at += samples.length * 4;
    loudest = Math.max(loudest, peak(samples));
    return loudest > HEARD;
  }, 30000).catch((error) => {
    throw new Error(`${error.message}: silent (peak ${loudest})\nlatest commands:\n${recent()}`);
  });
}

const button = (name) => page.getByRole("button", { name, exact: true });
const firstSeen = new Map();

/** Checks that the play of `step` is its own: its piece the newest, the sampler its owner's. */
async function checkOwn(step, mark, owner, options) {
  try {
    await checkOwnPlay(step, mark, owner, options);
  } catch (error) {
    error.message += `\nlatest commands:\n${recent()}`;
    throw error;
  }
}

async function checkOwnPlay(step, mark, owner, { piece = true } = {}) {
  await Promise.all(trace.map((e) => e.settled));
  const loads = trace.filter((e) => e.command === "engine_load");
  const mine = newest(since(mark, "engine_load"));
  let slotted = false;
  if (piece) {
    assert.ok(mine, `${step}: no piece was loaded on opening`);
    const top = newest(loads);
    assert.equal(top, mine, `${step}: a piece loaded before this one is the engine's newest`);
    assert.ok(!mine.failed, `${step}: the load failed: ${JSON.stringify(mine.answer)}`);
    slotted = mine.args.sampled > 0;
  }
  const audition = since(mark, "engine_audition").at(-1);
  if (audition?.args.target && "slot" in audition.args.target) slotted = true;
  const seen = { piece: mine ? mine.args.piece : null, sampler: slotted ? await sampler() : null };
  if (slotted) assert.equal(seen.sampler?.owner, owner, `${step}: plays pack sounds on the ${seen.sampler?.owner} sampler`);
  if (!firstSeen.has(step)) firstSeen.set(step, seen);
  assert.deepEqual(seen, firstSeen.get(step), `${step}: not what it played the first time`);
}

/** The latest commands that touch the engine's piece or sampler, one a line, for a failure's message. */
function recent() {
  const short = (e) => {
    const what = e.command === "packs_prepare" ? `${e.args.owner} ${e.args.slots}`
      : e.command === "engine_load" ? `${e.args.generation} ${e.args.piece}` : "";
    return `${e.command} ${what} -> ${e.failed ? "failed " : ""}${JSON.stringify(e.answer)?.slice(0, 120)}`;
  };
  return trace.slice(-25).map(short).join("\n");
}

/** Plays a tab; `leave` goes on to the next screen while it plays. */
async function playTab(step, id, { leave = false } = {}) {
  const mark = sent;
  await page.evaluate((target) => (location.hash = `#/tabs/${target}`), id);
  await page.waitForFunction(() => document.querySelector(".transport-play") && !document.querySelector(".transport-play").disabled, null, WAIT);
  await quiet();
  const from = recording.bytes;
  await page.locator(".transport-play").click();
  await page.waitForFunction(() => document.querySelector(".transport-play")?.textContent === "Pause", null, WAIT);
  await heardAfter(from, step);
  await checkOwn(step, mark, "tab");
  if (!leave) await page.locator(".transport-stop").click();
}

// Opens a tab and leaves it as soon as it asks for its sounds, before they are ready.
async function glimpseTab(id) {
  const mark = sent;
  await page.evaluate((target) => (location.hash = `#/tabs/${target}`), id);
  await until("the tab's sounds asked for", () => since(mark, "packs_prepare").some((e) => e.args.owner === "tab"));
}

async function playProgression({ leave = false } = {}) {
  const mark = sent;
  await page.getByRole("link", { name: "Chords" }).click();
  await page.getByRole("heading", { level: 1, name: "Chords", exact: true }).waitFor(WAIT);
  const view = page.getByRole("radio", { name: "Progressions", exact: true });
  if ((await view.getAttribute("aria-checked")) !== "true") await view.click();
  const row = page.locator(".progression-row").first();
  await row.waitFor(WAIT);
  await quiet();
  const from = recording.bytes;
  await row.locator(".row-play").click();
  await row.locator(".row-play", { hasText: "■" }).waitFor(WAIT);
  await heardAfter(from, "progression");
  await checkOwn("progression", mark, "reference");
  if (leave) return;
  await row.locator(".row-play").click();
  await row.locator(".row-play", { hasText: "▶" }).waitFor(WAIT);
}

/** Opens a screen from the sidebar, plays it with one button and, once heard and checked, stops it with another. */
async function playByButtons(screen, play, stop, check) {
  const mark = sent;
  await page.getByRole("link", { name: screen }).click();
  await page.getByRole("heading", { level: 1, name: screen, exact: true }).waitFor(WAIT);
  await quiet();
  const from = recording.bytes;
  await button(play).click();
  await button(stop).waitFor(WAIT);
  await heardAfter(from, screen);
  await check(mark);
  await button(stop).click();
  await button(play).waitFor(WAIT);
}

const playScale = () => playByButtons("Scales", "Play Scale", "Stop Scale", (mark) => checkOwn("scale", mark, "reference", { piece: false }));

const playMetronome = () => playByButtons("Metronome", "Play", "Stop", (mark) => {
  assert.ok(since(mark, "metronome_start").length > 0, "metronome: no start was sent");
});

async function playExercise() {
  const mark = sent;
  await page.evaluate((target) => (location.hash = `#/exercises/${target}`), ids.exercise);
  await page.getByRole("heading", { name: "Canon Bars 3–4" }).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector(".transport-play") && !document.querySelector(".transport-play").disabled, null, WAIT);
  await quiet();
  const from = recording.bytes;
  await page.locator(".transport-play").click();
  await heardAfter(from, "exercise");
  await checkOwn("exercise", mark, "tab");
  await page.locator(".transport-stop").click();
}

/** The page's event listeners once garbage is collected. */
async function listenerCount() {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("HeapProfiler.collectGarbage");
    return await cdp.send("Memory.getDOMCounters");
  } finally {
    await cdp.detach();
  }
}

before(async () => {
  // The page is opened here: its commands are watched from before it loads.
  rig = await startRig(executable, { sound: awakeSink(RATE), context: { viewport: { width: 1500, height: 900 } }, page: false });
  ({ pulse, program } = rig);
  ({ page, problems } = await openWatchedPage(rig.context));
  watchCommands();
  await page.goto(program.address);
  await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  ids.canon = (await answerOf(page, "library_import_tab", { path: canon, title: "Canon", artist: "", folderId: null })).id;
  ids.drums = (await answerOf(page, "library_import_tab", { path: drums, title: "Drums", artist: "", folderId: null })).id;
  ids.exercise = (await answerOf(page, "library_create_exercise", {
    fields: { name: "Canon Bars 3–4", content: { type: "tab", track: 0, bars: { first: 3, last: 4 } }, instructions: "", targetBpm: 120,
      folderId: null, practice: {
        countIn: false, accents: [true, false, false, false], subdivision: "none",
        ramp: { on: false, start: 80, target: 120, increase: 4, every: 2 }, round: 60,
        metronome: { sound: "click", volume: 100 }, trackSounds: [], trackVolumes: [],
      } },
    source: { path: canon },
  })).id;
  recording = pulse.record("out", RATE);
  await until("the recording", () => recording.bytes > 0, 20000);
});

after(async () => {
  recording?.stop();
  await rig?.stop();
});

test("round after round every screen's play is heard and is its own", { timeout: minutes > 0 ? (minutes + 10) * 60000 : 900000 }, async () => {
  // Nothing is cached yet: the first tab's sounds load slowest, and the Chords screen may ask meanwhile.
  await glimpseTab(ids.canon);
  await playProgression();
  const end = performance.now() + minutes * 60000;
  let done = 0;
  let baseline = null;
  while (done < rounds && (minutes === 0 || performance.now() < end)) {
    await playTab("first tab", ids.canon, { leave: true });
    await playProgression({ leave: true });
    await playTab("drum tab", ids.drums, { leave: true });
    // The first tab's bass was let go for the drum tab's kit: it is read again while the Chords screen opens.
    await glimpseTab(ids.canon);
    await playProgression();
    await playScale();
    await glimpseTab(ids.drums);
    await playProgression();
    await playMetronome();
    await playExercise();
    done += 1;
    // Listeners left behind by a screen would grow round by round.
    const { jsEventListeners } = await listenerCount();
    baseline ??= jsEventListeners;
    assert.ok(jsEventListeners <= baseline, `round ${done}: ${jsEventListeners} event listeners, ${baseline} after the first round`);
    // The recording is kept short: only the last seconds are ever looked at.
    if (recording.bytes > RATE * 4 * 120) {
      recording.stop();
      recording = pulse.record("out", RATE);
      await until("the recording", () => recording.bytes > 0, 20000);
    }
    if (minutes > 0) console.log(`round ${done} done`);
  }
  assert.ok(done > 0);
  assert.deepEqual(problems, []);
});
