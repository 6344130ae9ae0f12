// The Chords screen in Debian's Chromium against `chordova --headless` on a
// private PulseAudio server: a chord tile strums what the sink's monitor
// hears, the chart searches and levels, the timeline is dragged, undone,
// saved, renamed and reopened after a restart, an unreadable stored chord
// survives an update, and 12-Bar Blues loads the piece the progression
// builder makes and is heard, also on seven strings.
//   CHORDOVA_E2E_PROGRAM=<chordova> [CHORDOVA_E2E_SHOTS=<folder>]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { progressionPiece } from "../src/player/progression_notes";
import { builtInContent, builtInHeading, builtInProgression, distinctChords, exerciseText, parseKey } from "../src/theory/progressions";
import { shippedTuning, STANDARD_TUNING } from "../src/theory/tunings";
import { PulseServer } from "./pulse.mjs";
import { Program, answerOf, launchChromium, openWatchedPage, until } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const shots = process.env.CHORDOVA_E2E_SHOTS;
const RATE = 48000;
const WAIT = { timeout: 30000 };
// The shipped electric guitar on the first prepared slot, and General MIDI's acoustic guitar.
const PACK = { slots: [], tracks: [{ track: 0, kind: "pack" as const, slot: 0, instrument: { pack: "", instrument: "" }, role: "electric", tone: null, sound: null }] };
const ACOUSTIC = { slots: [], tracks: [{ track: 0, kind: "gm" as const, program: 25 }] };

type Recording = { bytes: number; stop(): void; raw(from?: number): Buffer; samples(from?: number): Float32Array };

describe.skipIf(!executable)("the Chords screen in the program", () => {
  let pulse: InstanceType<typeof PulseServer>;
  let program: InstanceType<typeof Program>;
  let browser: Browser;
  let page: Page;
  let problems: string[];
  const loads: unknown[] = [];
  const audible: unknown[] = [];

  const button = (name: string) => page.getByRole("button", { name, exact: true });
  // Charts of other levels stay in the page, hidden.
  const shownTiles = () => page.locator(".chords-chart:not([data-hidden]) .chord-tile");
  const shot = async (name: string) => {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, `chords-${name}.png`) });
  };

  async function openScreen() {
    // When only the fragment differs the browser would not load the page again.
    await page.goto("about:blank");
    await page.goto(program.address);
    await page.getByRole("heading", { level: 1, name: "Today", exact: true }).waitFor(WAIT);
    await page.getByRole("link", { name: "Chords" }).click();
    await page.getByRole("heading", { level: 1, name: "Chords", exact: true }).waitFor(WAIT);
  }

  async function restart() {
    const port = program.port;
    await program.stop();
    // The log is appended to: only this start's line counts.
    const logBefore = program.logText().length;
    await program.start(`127.0.0.1:${port}`);
    await until("the General MIDI bank", () => program.logText().indexOf("General-MIDI bank loaded", logBefore) >= 0, 90000);
    await openScreen();
    // While the program was away the old page's requests were refused.
    problems.length = 0;
  }

  /** Records the sink while `act` runs and `ms` of sound follow; answers the samples from the start. */
  async function heard(act: () => Promise<void>, ms: number): Promise<Float32Array> {
    const recording = pulse.record("desk", RATE) as Recording;
    await until("recording", () => recording.bytes > 0);
    const from = recording.bytes;
    await act();
    await until("the recording", () => recording.bytes - from >= (ms * RATE * 4) / 1000, ms + 20000);
    recording.stop();
    return recording.samples(from);
  }

  function firstNote(samples: Float32Array, name: string): number {
    const first = samples.findIndex((x) => Math.abs(x) > 1e-4);
    expect(first, "nothing was heard").toBeGreaterThan(0);
    const from = Math.max(0, first - RATE / 100);
    const raw = join(pulse.folder, `${name}.raw`);
    const wav = join(pulse.folder, `${name}.wav`);
    writeFileSync(raw, Buffer.from(samples.buffer, samples.byteOffset + from * 4, (samples.length - from) * 4));
    expect(spawnSync("sox", ["-q", "-t", "raw", "-r", String(RATE), "-e", "floating-point", "-b", "32", "-c", "1", raw, wav]).status).toBe(0);
    const run = spawnSync("aubionotes", ["-B", "512", "-H", "64", "-i", wav], { encoding: "utf8" });
    const notes = run.stdout.split("\n").map((l) => l.trim().split(/\s+/).map(Number)).filter((f) => f.length === 3 && f.every(Number.isFinite));
    expect(notes.length, run.stderr).toBeGreaterThan(0);
    return Math.round(notes.sort((a, b) => a[1] - b[1])[0][0]);
  }

  const loudest = (samples: Float32Array) => samples.reduce((m, x) => Math.max(m, Math.abs(x)), 0);

  beforeAll(async () => {
    pulse = await PulseServer.start();
    pulse.addSink("desk", "Desk Speakers", RATE);
    pulse.pactl("set-default-sink", "desk");
    program = new Program(executable, { PULSE_SERVER: pulse.address });
    await program.start();
    await until("the General MIDI bank", () => program.logText().includes("General-MIDI bank loaded"), 90000);
    browser = await launchChromium();
    ({ page, problems } = await openWatchedPage(browser));
    await page.setViewportSize({ width: 1500, height: 950 });
    await page.route("**/ipc/engine_load", async (route) => {
      loads.push(JSON.parse(route.request().postData() ?? "null"));
      await route.continue();
    });
    await page.route("**/ipc/engine_set_audible_channels", async (route) => {
      audible.push(JSON.parse(route.request().postData() ?? "null"));
      await route.continue();
    });
    await openScreen();
  }, 150000);

  afterAll(async () => {
    await browser?.close();
    await program?.remove();
    await pulse?.stop();
  });

  it("strums C when its tile is clicked: the low C3 is heard first", async () => {
    const tile = page.getByRole("button", { name: "C", exact: true });
    await tile.waitFor(WAIT);
    const samples = await heard(() => tile.click(), 2500);
    expect(firstNote(samples, "strum")).toBe(48);
    await expect.poll(() => tile.getAttribute("aria-pressed")).toBe("true");
    await shot("chart");
  }, 60000);

  it("names each hint's modifiers as the keyboard does, and Ctrl+F searches", async () => {
    const hints = page.getByRole("region", { name: "Keyboard shortcuts" });
    const texts = await hints.locator("li").evaluateAll((items) =>
      items.map((li) => [...li.querySelectorAll("kbd")].map((k) => k.textContent).join("+") + " " + li.querySelector("span:last-child")?.textContent),
    );
    expect(texts).toEqual(expect.arrayContaining(["Alt+← → voicing", "Ctrl+F search"]));
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Control+f");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search chords");
    await page.keyboard.press("Escape");
  }, 60000);

  it("the Tempo field takes what is typed and clamps it only when left", async () => {
    const tempo = page.getByRole("spinbutton", { name: "Tempo" });
    const before = await tempo.inputValue();
    for (const [typed, leave, shown] of [["120", "Enter", "120"], ["75", "Tab", "75"], ["999", "Enter", "240"], ["", "Enter", "240"]]) {
      await tempo.fill("");
      if (typed) await tempo.pressSequentially(typed);
      expect(await tempo.inputValue()).toBe(typed);
      await tempo.press(leave);
      expect(await tempo.inputValue()).toBe(shown);
    }
    await tempo.fill(before);
    await tempo.press("Enter");
    expect(await tempo.inputValue()).toBe(before);
  }, 60000);

  it("the transport's Volume is the master volume", async () => {
    const slider = page.getByRole("group", { name: "Transport" }).getByRole("slider", { name: "Volume" });
    const before = Number(await slider.getAttribute("aria-valuenow"));
    await slider.focus();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(async () => Number(await slider.getAttribute("aria-valuenow"))).toBe(before - 1);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("chordova.volume"))).toBe(String((before - 1) / 100));
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("chordova.volume"))).toBe(String(before / 100));
  }, 60000);

  it("searches, refuses, levels and names capo shapes", async () => {
    const search = page.getByRole("searchbox", { name: "Search chords" });
    await search.fill("C7b9#9");
    await page.getByText("Two 9ths: b9 and #9.", { exact: true }).waitFor(WAIT);
    await search.fill("dbm");
    await shownTiles().first().getByText("C#m", { exact: true }).waitFor(WAIT);
    // Chosen under its flat spelling, the chord is outlined in the chart once the search is cleared.
    await shownTiles().first().click();
    await search.press("Escape");
    expect(await search.inputValue()).toBe("");
    await expect.poll(() => page.locator(".chords-chart:not([data-hidden]) .chord-tile[data-outlined]").allTextContents(), { timeout: 20000 })
      .toEqual([expect.stringContaining("C#m")]);
    await page.getByRole("radio", { name: "Pro", exact: true }).click();
    await expect.poll(() => shownTiles().count(), { timeout: 20000 }).toBe(720);
    await page.getByRole("radio", { name: "Easy", exact: true }).click();
    // Back on a kept chart, its tiles take clicks: the hidden Pro chart lies under it.
    for (const name of ["G", "C"]) {
      const tile = page.getByRole("button", { name, exact: true });
      await tile.click();
      await expect.poll(() => tile.getAttribute("aria-pressed")).toBe("true");
    }
    await page.getByRole("combobox", { name: "Capo" }).click();
    await page.getByRole("option", { name: "Fret 2", exact: true }).click();
    await page.getByRole("button", { name: "D", exact: true }).getByText("C shape", { exact: true }).waitFor(WAIT);
    await page.getByRole("combobox", { name: "Capo" }).click();
    await page.getByRole("option", { name: "No Capo", exact: true }).click();
    expect(await page.getByText("C shape", { exact: true }).count()).toBe(0);
  }, 60000);

  async function dragTo(from: ReturnType<Page["getByRole"]>, x: number, y: number) {
    const box = (await from.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2 + 10, { steps: 3 });
    await page.mouse.move(x, y, { steps: 8 });
    await page.mouse.up();
  }

  async function laneAt(bar: number) {
    const lane = (await page.getByLabel("Timeline lane").boundingBox())!;
    const barWidth = lane.width / 4;
    return { x: lane.x + barWidth * bar + 10, y: lane.y + 50 };
  }

  const blockStarts = () => page.locator(".lane-block").evaluateAll((els) => els.map((e) => `${e.getAttribute("aria-label")}@${Math.round(parseFloat((e as HTMLElement).style.left))}`));

  it("drags chords onto the timeline, moves one, undoes, saves, renames and finds it after a restart", async () => {
    const at0 = await laneAt(0);
    await dragTo(page.getByRole("button", { name: "C", exact: true }), at0.x, at0.y);
    await page.getByRole("button", { name: "C block" }).waitFor(WAIT);
    const at1 = await laneAt(1);
    await dragTo(page.getByRole("button", { name: "G", exact: true }), at1.x, at1.y);
    await page.getByRole("button", { name: "G block" }).waitFor(WAIT);
    const before = await blockStarts();
    const at2 = await laneAt(2);
    await dragTo(page.getByRole("button", { name: "C block" }), at2.x, at2.y);
    await expect.poll(blockStarts).not.toEqual(before);
    await page.locator("h1").click();
    await page.keyboard.press("Control+z");
    await expect.poll(blockStarts).toEqual(before);
    await shot("timeline");

    await button("Save…").click();
    await page.getByRole("textbox", { name: "Name" }).fill("  My Song  ");
    await button("Save as new").click();
    await page.getByRole("button", { name: "Saved as progression \u201cMy Song\u201d. Show it" }).waitFor(WAIT);
    await page.locator(".timeline-name").getByText("My Song", { exact: true }).waitFor(WAIT);
    await button("Rename Progression").click();
    await page.getByRole("textbox", { name: "Progression name" }).fill("My Tune");
    await page.keyboard.press("Enter");
    await page.locator(".timeline-name").getByText("My Tune", { exact: true }).waitFor(WAIT);

    await restart();
    await page.locator(".timeline-name").getByText("My Tune", { exact: true }).waitFor(WAIT);
    expect(await blockStarts()).toEqual(before);
    await page.getByRole("radio", { name: "Progressions", exact: true }).click();
    const row = page.locator(".progression-row", { hasText: "My Tune" });
    await row.waitFor(WAIT);
    await row.getByRole("button", { name: "My Tune menu" }).click();
    await page.getByRole("menuitem", { name: "Delete…" }).click();
    await page.getByText("Permanently deletes \u201cMy Tune\u201d. This can\u2019t be undone.").waitFor(WAIT);
    await button("Delete").click();
    await row.waitFor({ state: "detached", ...WAIT });
    await restart();
    await page.getByRole("region", { name: "My Progressions" }).waitFor(WAIT);
    expect((await answerOf(page, "library_progressions") as { name: string }[]).map((p) => p.name)).not.toContain("My Tune");
    expect(await page.locator(".progression-row", { hasText: "My Tune" }).count()).toBe(0);
  }, 240000);

  it("keeps a stored unreadable chord through an update", async () => {
    const created = (await answerOf(page, "library_create_progression", {
      name: "Seeded",
      chords: [{ chord: "H:major", bass: null, start: 0, length: 1920 }, { chord: "C:major", bass: null, start: 3840, length: 3840 }],
      bars: 4,
    })) as { id: string };
    const row = page.locator(".progression-row", { hasText: "Seeded" });
    await row.waitFor(WAIT);
    await row.getByRole("button", { name: "Seeded menu" }).click();
    await page.getByRole("menuitem", { name: "Open in Editor" }).click();
    await page.getByRole("button", { name: "C block" }).waitFor(WAIT);
    await page.getByRole("button", { name: "Add a bar" }).click();
    await page.locator(".timeline-name").getByText("Seeded *", { exact: true }).waitFor(WAIT);
    await button("Save…").click();
    await button("Update").click();
    await page.locator(".timeline-name").getByText("Seeded", { exact: true }).waitFor(WAIT);
    const list = (await answerOf(page, "library_progressions", {})) as { id: string; bars: number; chords: { chord: string }[] }[];
    const seeded = list.find((p) => p.id === created.id)!;
    expect(seeded.bars).toBe(5);
    expect(seeded.chords.map((b) => b.chord)).toEqual(["H:major", "C:major"]);
  }, 60000);

  it("scrolls the lane while a dragged block rests at its edge, and drops it where the scrolled lane is", async () => {
    // The seeded progression of the last test (its C block), on 12 bars: eight show, the lane scrolls.
    await page.getByText("5 bars", { exact: true }).waitFor(WAIT);
    for (let bars = 5; bars < 12; bars++) await button("Add a bar").click();
    await page.getByText("12 bars", { exact: true }).waitFor(WAIT);
    const lane = page.getByLabel("Timeline lane");
    const storedBlocks = async () => {
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("chordova.chordTimeline"))) ?? "{}");
      return stored.blocks?.map((b: { chord: string; start: number }) => `${b.chord}@${b.start}`);
    };
    const before = await storedBlocks();
    const scrolled = () => lane.evaluate((el) => ({ left: el.scrollLeft, max: el.scrollWidth - el.clientWidth }));
    expect((await scrolled()).left).toBe(0);
    const box = (await lane.boundingBox())!;
    const block = (await page.getByRole("button", { name: "C block" }).boundingBox())!;
    await page.mouse.move(block.x + block.width / 2, block.y + block.height / 2);
    await page.mouse.down();
    await page.mouse.move(block.x + block.width / 2 + 10, block.y + block.height / 2, { steps: 2 });
    await page.mouse.move(box.x + box.width - 10, block.y + block.height / 2, { steps: 4 });
    // The pointer rests; the lane goes on scrolling to its end.
    await expect.poll(async () => { const s = await scrolled(); return s.max > 0 && s.left === s.max; }, { timeout: 20000 }).toBe(true);
    await page.mouse.up();
    await expect.poll(storedBlocks).toEqual(["C:major@42240"]);
    await page.locator("h1").click();
    await page.keyboard.press("Control+z");
    await expect.poll(storedBlocks).toEqual(before);
    expect(before).not.toEqual(["C:major@42240"]);
  }, 60000);

  it("names the marks x32010 on the fretboard: C, then Gsus4(add13)/C and Em#5/C", async () => {
    await page.getByRole("radio", { name: "Identify", exact: true }).click();
    await page.getByText("Click the frets you hold. Chordova names the chord.").waitFor(WAIT);
    const fretboard = page.getByRole("group", { name: "The fretboard to mark" });
    // Each row is labelled by its open string, highest first, and the frets are numbered below.
    expect(await fretboard.locator(".string-name").allTextContents()).toEqual(["E", "B", "G", "D", "A", "E"]);
    expect(await fretboard.locator(".fret-numbers span").allTextContents()).toEqual(["", "", ...Array.from({ length: 15 }, (_, i) => `${i + 1}`)]);
    for (const name of ["String 6 open", "String 6 open", "String 5 fret 3", "String 4 fret 2", "String 3 open", "String 2 fret 1", "String 1 open"])
      await fretboard.getByRole("button", { name, exact: true }).click();
    await expect.poll(() => page.locator(".result-name").allTextContents()).toEqual(expect.arrayContaining(["C", "Gsus4(add13)/C", "Em#5/C"]));
    expect((await page.locator(".result-name").allTextContents()).slice(0, 3)).toEqual(["C", "Gsus4(add13)/C", "Em#5/C"]);
    expect(await page.getByLabel("What is marked").locator(".marked-notes").textContent()).toBe("C E G");
    await shot("identify");
    await page.getByRole("radio", { name: "Chords", exact: true }).click();
  }, 60000);

  it("plays 12-Bar Blues in A as the builder's piece, heard with anchors, and on seven strings every string's channel", async () => {
    await page.getByRole("radio", { name: "Progressions", exact: true }).click();
    await page.locator(".progression-row", { hasText: "12-Bar Blues" }).click();
    await page.getByRole("heading", { name: "12-Bar Blues", exact: true }).waitFor(WAIT);
    const samples = await heard(async () => {
      await page.getByRole("button", { name: "Play 12-Bar Blues" }).click();
      // The heard bar moves on only as the engine's anchors arrive.
      await page.locator('.chart-bar[data-heard][aria-label="Bar 2"]').waitFor(WAIT);
    }, 1000);
    expect(loudest(samples)).toBeGreaterThan(0.01);
    const content = builtInContent(builtInProgression("twelve-bar-blues")!, parseKey("A major")!);
    const wanted = progressionPiece(content, STANDARD_TUNING, "bar", 90, PACK);
    const piece = (loads.at(-1) as { piece: unknown }).piece;
    expect(piece).toEqual(JSON.parse(JSON.stringify(wanted)));
    await shot("progressions");
    await page.getByRole("button", { name: "Stop 12-Bar Blues" }).click();

    await page.evaluate(() => localStorage.setItem("chordova.referenceTuning", JSON.stringify({ tuning: "guitar-7-standard", capo: 0 })));
    await openScreen();
    await page.getByRole("heading", { name: "12-Bar Blues", exact: true }).waitFor(WAIT);
    await page.getByRole("button", { name: "Sound", exact: true }).click();
    await page.getByRole("menuitemradio", { name: "Acoustic", exact: true }).click();
    const seven = await heard(async () => {
      await page.getByRole("button", { name: "Play 12-Bar Blues" }).click();
      await page.locator('.chart-bar[data-heard][aria-label="Bar 2"]').waitFor(WAIT);
    }, 1000);
    expect(loudest(seven)).toBeGreaterThan(0.01);
    const sevenPiece = progressionPiece(content, shippedTuning("guitar-7-standard")!, "bar", 90, ACOUSTIC);
    expect((loads.at(-1) as { piece: unknown }).piece).toEqual(JSON.parse(JSON.stringify(sevenPiece)));
    expect(sevenPiece.events.some((e) => e[1] === 144 && e[2] === 6)).toBe(true);
    expect(audible.at(-1)).toEqual({ channels: [0, 1, 2, 3, 4, 5, 6] });
    await page.getByRole("button", { name: "Stop 12-Bar Blues" }).click();

    // Any General MIDI program, by family; kept over a reload.
    await page.getByRole("button", { name: "Sound", exact: true }).click();
    await page.getByRole("menuitem", { name: /^General MIDI/ }).click();
    await page.getByRole("menuitem", { name: /^Strings/ }).click();
    await page.getByRole("menuitemradio", { name: "Cello", exact: true }).click();
    await page.getByRole("button", { name: "Sound", exact: true }).getByText("Cello", { exact: true }).waitFor(WAIT);
    expect(await page.evaluate(() => localStorage.getItem("chordova.referenceSound"))).toBe('{"program":42}');
    await openScreen();
    await page.getByRole("button", { name: "Sound", exact: true }).getByText("Cello", { exact: true }).waitFor(WAIT);
    await page.getByRole("button", { name: "Sound", exact: true }).click();
    await page.getByRole("menuitem", { name: /^General MIDI/ }).click();
    await page.getByRole("menuitem", { name: /^Guitar/ }).click();
    await shot("sound-menu");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").first().waitFor({ state: "detached", ...WAIT });
    expect(problems).toEqual([]);
  }, 120000);

  it("adds 12-Bar Blues in A as a chord-change exercise that Create saves to the library", async () => {
    await page.getByRole("radio", { name: "Progressions", exact: true }).click();
    await page.locator(".progression-row", { hasText: "12-Bar Blues" }).click();
    const details = page.getByRole("complementary", { name: "Progression" });
    await details.getByRole("heading", { name: "12-Bar Blues", exact: true }).waitFor(WAIT);
    await details.getByRole("button", { name: "Add as Exercise\u2026", exact: true }).click();
    const editor = page.getByRole("dialog", { name: "New Exercise" });
    await editor.waitFor(WAIT);
    // A chord-change form: its chords listed, no kind to choose.
    const chords = editor.getByRole("group", { name: "Chords" });
    await chords.waitFor(WAIT);
    expect(await chords.locator(".chord-name").allTextContents()).toEqual(["A7", "D7", "E7"]);
    expect(await editor.getByRole("radiogroup", { name: "Type" }).count()).toBe(0);
    expect(await editor.getByRole("textbox", { name: "Name" }).inputValue()).toBe("12-Bar Blues in A major");
    await shot("add-exercise");
    await editor.getByRole("button", { name: "Create", exact: true }).click();
    await editor.waitFor({ state: "detached", ...WAIT });
    await page.getByRole("button", { name: "Saved as exercise \u201c12-Bar Blues in A major\u201d. Open it" }).waitFor(WAIT);

    const blues = builtInProgression("twelve-bar-blues")!;
    const key = parseKey("A major")!;
    const { exercises } = (await answerOf(page, "library_exercises", {})) as {
      exercises: { name: string; content: unknown; targetBpm: number; instructions: string }[];
    };
    const content = builtInContent(blues, key);
    const made = exercises.find((e) => e.name === "12-Bar Blues in A major");
    expect(made).toMatchObject({
      content: { type: "chordChange", chords: distinctChords(content).map((c) => c.id) },
      targetBpm: 90,
      instructions: exerciseText(builtInHeading(blues, key), content),
    });
    expect(problems).toEqual([]);
  }, 60000);
});
