// A tab's tracks on the shipped packs, played by the real program on a private
// sound server and heard back from the sink's monitor: the guitars, bass and
// kit play sampled, a General MIDI program chosen while playing reloads and
// plays on and is kept over a restart, Drop D by the same pitch retunes the tab,
// a string heard in the sheet leaves play on the tab's sounds, a reset drops
// the retuning, and a pack missing a sample falls back for its tracks only.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>] node --test e2e/track_sounds.e2e.mjs
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { peak } from "./pulse.mjs";
import { Program, answerOf, openWatchedPage, until as waitUntil, watchCommands } from "./program.mjs";
import { awakeSink, startRig } from "./rig.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata";
const shots = process.env.CHORDOVA_E2E_SHOTS;
const canon = join(testdata, "guitarpro/guitarpro5/canon.gp5");
const RATE = 48000;
const WAIT = { timeout: 60000 };

let rig, pulse, program, context, page, problems, tabId;

const shot = async (name) => shots && page.screenshot({ path: join(shots, `track-sounds-${name}.png`) });

const until = (what, probe, ms = 60000) => waitUntil(what, probe, ms);

const ok = (command, args) => answerOf(page, command, args);

async function openPage() {
  ({ page, problems } = await openWatchedPage(context));
  await page.goto(program.address);
  await page.waitForFunction(() => window.chordovaBridge !== undefined, null, WAIT);
  await page.getByRole("heading", { level: 1, name: "Today" }).waitFor(WAIT);
}

async function openTab() {
  await page.evaluate((id) => (location.hash = `#/tabs/${id}`), tabId);
  await page.waitForFunction(() => !document.querySelector(".transport-play")?.disabled, null, WAIT);
}

// Records the sink while `act(recording)` runs; answers the samples.
async function record(act) {
  const recording = pulse.record("out", RATE);
  try {
    await until("the recording", () => recording.bytes > 0, 20000);
    await act(recording);
  } finally {
    recording.stop();
  }
  return recording.samples();
}

// Waits until `recording` holds a sample louder than `level`, however late the sound starts.
async function heardAbove(recording, level, what) {
  let from = 0;
  let loudest = 0;
  await until(what, () => {
    const samples = recording.samples(from);
    from += samples.length * 4;
    loudest = Math.max(loudest, peak(samples));
    return loudest > level;
  });
}

// Plays from the stopped transport until the tracks are heard.
const playHeard = (what) => record(async (recording) => {
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.querySelector(".transport-play")?.textContent === "Pause", null, WAIT);
  await heardAbove(recording, 0.05, what);
});

const soundButton = (name) => page.getByRole("button", { name: `Sound of ${name}` });

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  rig = await startRig(executable, {
    sound: awakeSink(RATE),
    context: { viewport: { width: 1280, height: 800 } },
    page: false,
  });
  ({ pulse, program, context } = rig);
  await openPage();
  await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
  tabId = (await ok("library_import_tab", { path: canon, title: "Canon", artist: "", folderId: null })).id;
});

after(async () => {
  await rig?.stop();
});

test("the guitars, the bass and the kit play on the shipped packs and are heard", async () => {
  await openTab();
  // Track 0 is a distortion guitar (program 30), 3 a crunch one, 6 a clean one, 7 a bass, 4 the drums.
  for (const name of ["Guitar Player", "Second Guitar", "The clean guitar", "Track 8", "Drums"]) {
    await soundButton(name).and(page.locator("[data-sampled]")).waitFor(WAIT);
  }
  await shot("open");
  const samples = await playHeard("the tracks");
  assert.ok(peak(samples) > 0.05, `the recording is silent (peak ${peak(samples)})`);
  assert.deepEqual(problems, []);
});

test("Overdriven Guitar chosen while playing reloads, plays on and survives a restart", async () => {
  await soundButton("Guitar Player").click();
  await page.getByRole("menuitem", { name: /General MIDI/ }).hover();
  await page.getByRole("menuitem", { name: /^Guitar/ }).hover();
  await page.getByRole("menuitemradio", { name: "Overdriven Guitar" }).click();
  await soundButton("Guitar Player").and(page.locator(":not([data-sampled])")).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector(".transport-play")?.textContent === "Pause", null, WAIT);
  const samples = await record((recording) => heardAbove(recording, 0.05, "sound after the change"));
  assert.ok(peak(samples) > 0.05, `silent after the change (peak ${peak(samples)})`);
  await shot("overdriven");
  await until("the sound kept", async () => {
    const { tabs } = await ok("library_tabs");
    const sounds = tabs.find((t) => t.id === tabId)?.trackSounds ?? [];
    return sounds.some((s) => s.track === 0 && s.program === 29);
  }, 20000);
  await page.keyboard.press("Enter");
  await page.close();
  const port = program.port;
  await program.stop();
  await program.start(`127.0.0.1:${port}`);
  await openPage();
  await openTab();
  await soundButton("Guitar Player").and(page.locator("[data-sound-state=chosen]:not([data-sampled])")).waitFor(WAIT);
  await soundButton("Second Guitar").and(page.locator("[data-sampled]")).waitFor(WAIT);
  await shot("after-restart");
});

test("Drop D by the same pitch: the details name the original tuning, and play uses the packs again", async () => {
  await page.getByRole("button", { name: "Change Tuning…" }).click();
  const sheet = page.getByRole("dialog", { name: "Change Tuning" });
  await sheet.waitFor(WAIT);
  await sheet.getByRole("button", { name: "Tuning", exact: true }).click();
  await page.locator(".tuning-menu").getByRole("menuitem", { name: /^Drop D/ }).click();
  await sheet.getByText("The frets change.").waitFor(WAIT);
  const samePitch = sheet.getByRole("radio").first();
  if (await samePitch.count()) await samePitch.check();
  await shot("change-tuning");
  await sheet.getByRole("button", { name: "Change Tuning" }).click();
  await page.locator(".detail-line", { hasText: "Original: Standard" }).waitFor(WAIT);
  await page.locator(".detail-value", { hasText: "Drop D" }).waitFor(WAIT);
  await page.waitForFunction(() => !document.querySelector(".transport-play")?.disabled, null, WAIT);
  await soundButton("Second Guitar").and(page.locator("[data-sampled]")).waitFor(WAIT);
  const samples = await playHeard("the retuned tab");
  await page.keyboard.press("Enter");
  assert.ok(peak(samples) > 0.05, `silent after retuning (peak ${peak(samples)})`);
  await until("the retuning kept", async () => {
    const { tabs } = await ok("library_tabs");
    return tabs.find((t) => t.id === tabId)?.retuning?.strings?.join() === "38,45,50,55,59,64";
  }, 20000);
  await shot("retuned");
});

test("a string heard in the Change Tuning sheet, then play prepares the tab's sounds again", async () => {
  const watch = watchCommands(page);
  await page.getByRole("button", { name: "Change Tuning…" }).click();
  const sheet = page.getByRole("dialog", { name: "Change Tuning" });
  await sheet.waitFor(WAIT);
  const heard = await record(async (recording) => {
    await sheet.getByRole("button", { name: "Hear string 6, D2" }).click();
    await until("the audition sent", () => watch.seen.some((c) => c.command === "engine_audition"));
    await heardAbove(recording, 0.02, "the string");
    // Faded before the tab plays, so that only the tab can be heard then.
    await until("the string faded", () => {
      const samples = recording.samples();
      return samples.length > RATE / 5 && peak(samples.subarray(samples.length - RATE / 5)) < 0.01;
    });
  });
  assert.ok(peak(heard) > 0.02, `the string is silent (peak ${peak(heard)})`);
  await shot("string-heard");
  await sheet.getByRole("button", { name: "Cancel" }).click();
  await sheet.waitFor({ state: "detached", ...WAIT });
  const samples = await playHeard("the tab after the audition");
  await page.keyboard.press("Enter");
  watch.stop();
  assert.ok(peak(samples) > 0.05, `silent after the audition (peak ${peak(samples)})`);
  // The reference's preparation replaced the sampler: the tab prepared its own again before it played.
  const owners = watch.seen.map((c) => (c.command === "packs_prepare" ? `prepare ${c.args?.owner}` : c.command));
  const reference = owners.indexOf("prepare reference");
  const audition = owners.indexOf("engine_audition");
  const tab = owners.indexOf("prepare tab", audition);
  const play = owners.lastIndexOf("engine_play");
  assert.ok(reference >= 0 && reference < audition, `the reference prepared before its audition: ${owners}`);
  assert.ok(tab > audition && tab < play, `the tab prepared again before playing: ${owners}`);
  await soundButton("Second Guitar").and(page.locator("[data-sampled]")).waitFor(WAIT);
});

/** Seeks into the line that holds bar `bar` (1-based), to a bar from `least` on. */
async function seekNear(bar, least) {
  await page.waitForFunction(() => document.querySelector(".line-view-block") && !document.querySelector(".line-view-rest"), null, WAIT);
  const at = await page.evaluate((bar) => {
    const block = [...document.querySelectorAll(".line-view-block")].find((b) => {
      const [from, to = from] = b.dataset.label.replace(/^Bars? /, "").split("\u2013").map(Number);
      return from <= bar && to >= bar;
    });
    block.scrollIntoView({ block: "center" });
    const box = block.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }, bar);
  await page.mouse.click(at.x, at.y);
  await page.waitForFunction((least) => Number(document.querySelector(".line-view-lines")?.dataset.heardBar) >= least, least, WAIT);
}

test("a General MIDI bass program chosen for the soloed bass track is heard where the bass plays", async () => {
  await page.waitForFunction(() => document.querySelector(".transport-stop")?.disabled, null, WAIT);
  await page.getByRole("button", { name: "Solo Track 8" }).click();
  await soundButton("Track 8").click();
  await page.getByRole("menuitem", { name: /General MIDI/ }).hover();
  await page.getByRole("menuitem", { name: /^Bass/ }).hover();
  await page.getByRole("menuitemradio", { name: "Electric Bass (pick)" }).click();
  await soundButton("Track 8").and(page.locator("[data-sound-state=chosen]:not([data-sampled])")).waitFor(WAIT);
  // The bass rests for its first 16 bars.
  await seekNear(20, 17);
  const samples = await playHeard("the General MIDI bass");
  await page.keyboard.press("Enter");
  assert.ok(peak(samples) > 0.05, `the bass is silent (peak ${peak(samples)})`);
  await page.getByRole("button", { name: "Solo Track 8" }).click();
});

test("Reset Tab to Defaults names the tuning and plays the tab in its own again", async () => {
  await page.waitForFunction(() => document.querySelector(".transport-stop")?.disabled, null, WAIT);
  await page.getByRole("button", { name: "Reset Tab to Defaults" }).click();
  const alert = page.getByRole("alertdialog");
  await alert.getByText("Tuning Drop D").waitFor(WAIT);
  // The sounds chosen for Guitar Player and the bass are undone too.
  await alert.getByText("Instrument Tracks").waitFor(WAIT);
  await shot("reset");
  await alert.getByRole("button", { name: "Reset" }).click();
  for (const name of ["Guitar Player", "Track 8"]) {
    await soundButton(name).and(page.locator("[data-sampled]:not([data-sound-state=chosen])")).waitFor(WAIT);
  }
  await until("the sounds cleared", async () => {
    const { tabs } = await ok("library_tabs");
    return (tabs.find((t) => t.id === tabId)?.trackSounds ?? []).every((s) => s.sound === null && s.program === null);
  }, 20000);
  await page.locator(".detail-value", { hasText: "Standard" }).waitFor(WAIT);
  assert.equal(await page.locator(".detail-line", { hasText: "Original:" }).count(), 0);
  await until("the retuning cleared", async () => {
    const { tabs } = await ok("library_tabs");
    return tabs.find((t) => t.id === tabId)?.retuning === null;
  }, 20000);
  assert.ok(await page.getByRole("button", { name: "Reset Tab to Defaults" }).isDisabled(), "nothing left to reset");
});

/**
 * The program run from a copy of its tree whose bass pack lacks one sample:
 * the executable copied, the other resources and packs linked.
 */
function treeMissingASample(folder) {
  const share = join(dirname(dirname(executable)), "share", "chordova");
  mkdirSync(join(folder, "bin"), { recursive: true });
  copyFileSync(executable, join(folder, "bin", "chordova"));
  chmodSync(join(folder, "bin", "chordova"), 0o755);
  const ownShare = join(folder, "share", "chordova");
  mkdirSync(join(ownShare, "packs"), { recursive: true });
  for (const entry of readdirSync(share)) if (entry !== "packs") symlinkSync(join(share, entry), join(ownShare, entry));
  for (const pack of readdirSync(join(share, "packs"))) if (pack !== "bass") symlinkSync(join(share, "packs", pack), join(ownShare, "packs", pack));
  const missing = "samples/finger_040.wav";
  const link = (from, to, rel) => {
    for (const entry of readdirSync(from, { withFileTypes: true })) {
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) {
        mkdirSync(join(to, entry.name));
        link(join(from, entry.name), join(to, entry.name), path);
      } else if (path !== missing) symlinkSync(join(from, entry.name), join(to, entry.name));
    }
  };
  assert.ok(existsSync(join(share, "packs", "bass", missing)));
  mkdirSync(join(ownShare, "packs", "bass"));
  link(join(share, "packs", "bass"), join(ownShare, "packs", "bass"), "");
  return join(folder, "bin", "chordova");
}

test("a pack copy missing a sample puts its own tracks on General MIDI, the others stay sampled", async () => {
  await page.close();
  await program.stop();
  const folder = mkdtempSync(join(tmpdir(), "chordova-e2e-tree-"));
  const damaged = new Program(treeMissingASample(folder), { PULSE_SERVER: pulse.address });
  try {
    await damaged.start();
    const damagedProgram = program;
    program = damaged;
    await openPage();
    await until("the General MIDI bank", () => damaged.logText().includes("General-MIDI bank loaded"), 90000);
    tabId = (await ok("library_import_tab", { path: canon, title: "Canon", artist: "", folderId: null })).id;
    await openTab();
    for (const name of ["Guitar Player", "Second Guitar", "The clean guitar", "Drums"]) {
      await soundButton(name).and(page.locator("[data-sampled]")).waitFor(WAIT);
    }
    await soundButton("Track 8").and(page.locator(":not([data-sampled])")).waitFor(WAIT);
    await shot("missing-sample");
    const samples = await playHeard("the damaged pack's tracks");
    await page.keyboard.press("Enter");
    assert.ok(peak(samples) > 0.05, `silent with the damaged pack (peak ${peak(samples)})`);
    assert.deepEqual(problems, []);
    program = damagedProgram;
  } finally {
    await damaged.remove();
    rmSync(folder, { recursive: true, force: true });
  }
});
