// A tab's laid-out lines in the real program (headless host, Debian's
// Chromium) at two window widths: every bar once and in order, bars side by
// side, full lines as wide as the view, and the painted repeat dots and
// time-signature digits where the layout puts them. The expected lines are
// laid out here, in Node, from the same file and view width.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>]
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { linesFinite } from "../src/notation/line_geometry";
import type { LaidOutLine } from "../src/notation/layout_types";
import { toNotationModel } from "../src/notation/notation_model";
import { layOutTrack } from "../src/notation/score_layout";
import { measureKey } from "../src/notation/text_measurer";
import { staffViewsFor } from "../src/notation/staff_views";
import { readStylesheet } from "../src/notation/stylesheet_reader";
import { readTab } from "../src/player/gp_reader";
import { playableTracks, shownTrack } from "../src/player/load_request";
import { LAYOUT_FILES as FILES } from "./layout_files.mjs";
import { Program, answerOf, launchChromium, openWatchedPage } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = join(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata", "guitarpro");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WIDTHS = [800, 1400];
const WAIT = { timeout: 30000 };
const HOSTILE = "<img src=x onerror=alert(1)>";
type Font = { size: number; bold?: boolean; italic?: boolean };
/** Text widths as the program's page measures them, asked for in batches; a text not yet asked gets a guess. */
const widths = new Map<string, number>();
const missing = new Map<string, [string, Font]>();
const measure = (text: string, font: Font) => {
  const key = measureKey(text, font);
  const width = widths.get(key);
  if (width !== undefined) return width;
  missing.set(key, [text, font]);
  return text.length * font.size * 0.6;
};

/** Whether two lists of points agree to a millionth of a unit (attributes are written with fewer digits). */
const samePoints = (a: number[][], b: number[][]) =>
  a.length === b.length && a.every((p, i) => p.every((v, k) => Math.abs(v - b[i][k]) < 1e-6));

interface Painted {
  label: string;
  width: number;
  ellipses: number[][];
  digits: number[][];
}

/** A copy of a small .gp5 whose section and track are named `name` (its marker "Outro", its track "T1"). */
function hostileCopy(folder: string, name: string): string {
  const bytes = readFileSync(join(testdata, "guitarpro5/alternate-endings-section-error.gp5"));
  const find = (pattern: number[]) => bytes.findIndex((_, i) => pattern.every((b, k) => bytes[i + k] === b));
  const text = Buffer.from(name, "latin1");
  const marker = [6, 0, 0, 0, 5, ...Buffer.from("Outro")];
  const at = find(marker);
  const track = find([2, ...Buffer.from("T1")]);
  expect(at).toBeGreaterThan(0);
  expect(track).toBeGreaterThan(at);
  // The track name is a byte of length and 40 bytes; the marker an int and a byte of length before its text.
  const named = Buffer.from(bytes);
  named[track] = text.length;
  text.copy(named, track + 1);
  const out = Buffer.concat([named.subarray(0, at), Buffer.from([text.length + 1, 0, 0, 0, text.length]), text, named.subarray(at + marker.length)]);
  const path = join(folder, "hostile.gp5");
  writeFileSync(path, out);
  return path;
}

/** The lines of the tab's shown track as the program lays them out at `width`. */
async function expectedLines(
  path: string, width: number, measureInPage: (texts: [string, Font][]) => Promise<number[]>,
): Promise<{ lines: LaidOutLine[]; bars: number; strings: number }> {
  const bytes = new Uint8Array(readFileSync(path));
  const score = await readTab(bytes, { detector: async () => "windows-1252", warn: () => {} });
  const model = toNotationModel(score, new Map(), await readStylesheet(bytes));
  const track = shownTrack(score, playableTracks(score)[0] ?? 0);
  const shown = model.tracks[track];
  let lines = layOutTrack(model, track, width, measure, staffViewsFor("tab", shown));
  // Texts change widths: measure them as the page does and lay out again until every text was measured.
  for (let round = 0; missing.size > 0 && round < 4; round++) {
    const asked = [...missing];
    missing.clear();
    const got = await measureInPage(asked.map(([, pair]) => pair));
    asked.forEach(([key], i) => widths.set(key, got[i]));
    // A fresh model: nothing measured with a guess is kept.
    const fresh = toNotationModel(score, new Map(), await readStylesheet(bytes));
    lines = layOutTrack(fresh, track, width, measure, staffViewsFor("tab", fresh.tracks[track]));
  }
  expect(linesFinite(lines)).toBe(true);
  return { lines, bars: model.masterBars.length, strings: shown.strings.length };
}

describe.skipIf(!executable)("a tab's lines in the program", () => {
  let program: { address: string; remove(): Promise<void> };
  let browser: Browser;
  let page: Page;
  let problems: string[];
  let scratch = "";
  const dialogs: string[] = [];
  const ids = new Map<string, string>();

  const invoke = (command: string, args: object) => answerOf(page, command, args);

  /** Opens a tab at a window width; answers what the drawn lines paint and the width they were laid out for. */
  async function openAt(id: string, width: number): Promise<{ view: number; painted: Painted[] }> {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => (location.hash = "#/tabs"));
    await page.getByRole("heading", { level: 1, name: "Tabs" }).waitFor(WAIT);
    // A narrow window leaves the score room only with the side columns folded, as a player folds them:
    // the tabs column before the tab opens, the tracks column once it shows.
    const collapse = page.getByRole("button", { name: "Collapse tabs" });
    if (width < 1600 && (await collapse.count())) {
      await collapse.click();
      await page.getByRole("button", { name: "Expand tabs" }).waitFor(WAIT);
    }
    await page.evaluate((id) => (location.hash = `#/tabs/${id}`), id);
    await page.locator("aside.tracks-column").waitFor(WAIT);
    const tracks = page.getByRole("button", { name: width < 1200 ? "Hide Tracks" : "Show Tracks" });
    if (await tracks.count()) await tracks.click();
    await page.locator("svg.line-view-line").first().waitFor(WAIT);
    // Laid out for the list's width of now, not the width before the tracks column folded.
    await page.waitForFunction(() => {
      const list = document.querySelector<HTMLElement>(".line-view-lines");
      return !!list && !document.querySelector(".line-view-status, .tab-preparing, .line-view-rest")
        && Math.abs(Number(list.dataset.width) - list.getBoundingClientRect().width) < 0.5;
    }, null, WAIT);
    // Lines are drawn only near the visible area: bring each into view and read its picture there.
    return page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const painted = [];
      for (const block of document.querySelectorAll(".line-view-block")) {
        block.scrollIntoView();
        let svg = block.querySelector("svg.line-view-line");
        for (let i = 0; !svg && i < 100; i++) {
          await frame();
          svg = block.querySelector("svg.line-view-line");
        }
        if (!svg) throw new Error(`${(block as HTMLElement).dataset.label} is not drawn in view`);
        painted.push({
          label: svg.getAttribute("aria-label") ?? "",
          width: Number(svg.getAttribute("width")),
          // Repeat dots are the ellipses in the bar lines' paint.
          ellipses: [...svg.querySelectorAll("g ellipse")].filter((e) => e.classList.contains("fill-barLine")).map((e) => [Number(e.getAttribute("cx")), Number(e.getAttribute("cy"))]),
          // Time-signature digits are the music font's U+E080 to U+E089.
          // A text placed by lists of x and y holds one glyph per character.
          digits: [...svg.querySelectorAll("g text[font-family=Bravura]")].flatMap((e) => {
            const [xs, ys] = ["x", "y"].map((name) => (e.getAttribute(name) ?? "").split(" ").map(Number));
            const chars = xs.length > 1 ? [...(e.textContent ?? "")] : [e.textContent ?? ""];
            return chars.flatMap((c, k) => (/^[\uE080-\uE089]$/.test(c) ? [[xs[k], ys[k]]] : []));
          }),
        });
      }
      document.querySelector(".tab-score")?.scrollTo(0, 0);
      return { view: document.querySelector(".line-view-lines")!.getBoundingClientRect().width, painted };
    });
  }

  /** Widths of texts in the interface's sans-serif font, measured as the program's text measurer does. */
  const measureInPage = (texts: [string, Font][]) =>
    page.evaluate((texts) => {
      const SVG = "http://www.w3.org/2000/svg";
      const svg = document.createElementNS(SVG, "svg");
      svg.style.position = "absolute";
      svg.style.visibility = "hidden";
      const text = document.createElementNS(SVG, "text");
      text.style.fontFamily = "var(--font-sans)";
      svg.appendChild(text);
      document.body.appendChild(svg);
      const out = texts.map(([value, font]) => {
        text.setAttribute("font-size", String(font.size));
        text.setAttribute("font-weight", font.bold ? "600" : "400");
        text.setAttribute("font-style", font.italic ? "italic" : "normal");
        text.textContent = value;
        return text.getComputedTextLength();
      });
      svg.remove();
      return out;
    }, texts);

  beforeAll(async () => {
    if (shots) mkdirSync(shots, { recursive: true });
    scratch = mkdtempSync(join(tmpdir(), "chordova-e2e-lines-"));
    program = new Program(executable);
    await (program as unknown as { start(): Promise<string> }).start();
    browser = await launchChromium();
    ({ page, problems } = await openWatchedPage(browser));
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    await page.goto(program.address);
    await page.waitForFunction(() => "chordovaBridge" in window, null, WAIT);
    for (const file of FILES) {
      const tab = (await invoke("library_import_tab", { path: join(testdata, file), title: file, artist: "", folderId: null })) as { id: string };
      ids.set(file, tab.id);
    }
  }, 60000);

  afterAll(async () => {
    await browser?.close();
    await program?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it.each(FILES)("%s: every bar once and in order, full lines, furniture where laid out", async (file) => {
    for (const width of WIDTHS) {
      const { view, painted } = await openAt(ids.get(file)!, width);
      const { lines, bars, strings } = await expectedLines(join(testdata, file), view, measureInPage);
      const where = `${file} at ${width} (view ${view})`;

      // Every bar once, in order, and the labels say which.
      const covered = lines.flatMap((l) => l.bars.flatMap((b) => Array.from({ length: b.last - b.index + 1 }, (_, i) => b.index + i)));
      expect(covered, where).toEqual(Array.from({ length: bars }, (_, i) => i));
      expect(painted.map((p) => p.label), where).toEqual(lines.map((l) => {
        const from = l.bars[0].index + 1;
        const to = l.bars[l.bars.length - 1].last + 1;
        return from === to ? `Bar ${from}` : `Bars ${from}\u2013${to}`;
      }));

      lines.forEach((line, i) => {
        line.bars.forEach((bar, k) => {
          if (k > 0) expect(Math.abs(bar.x - (line.bars[k - 1].x + line.bars[k - 1].width)), `${where} line ${i}: bars side by side`).toBeLessThan(1e-6);
        });
        const lone = line.bars.length === 1 && line.width > view;
        if (i < lines.length - 1 && !lone) expect(Math.abs(painted[i].width - view), `${where} line ${i}`).toBeLessThanOrEqual(0.5);
        else expect(painted[i].width <= view + 0.5 || lone, `${where} last line`).toBe(true);
        expect(painted[i].width).toBeCloseTo(line.width, 6);

        // Repeat dots and time-signature digits as the commands place them, in the picture's own units.
        const dots = line.glyphs.flatMap((g) => (g.kind === "ellipse" && g.paint === "barLine" ? [[g.cx, g.cy + line.staffTop]] : []));
        const digits = line.glyphs.flatMap((g) => (g.kind === "music" && /^timeSig\d$/.test(g.name) ? [[g.x, g.y + line.staffTop]] : []));
        expect(samePoints(painted[i].ellipses, dots), `${where} line ${i} dots ${painted[i].ellipses} against ${dots}`).toBe(true);
        expect(samePoints(painted[i].digits, digits), `${where} line ${i} digits ${painted[i].digits} against ${digits}`).toBe(true);
        // On a tablature staff the dots sit one string gap either side of its middle, the digits a quarter of
        // their size (half the staff's height) either side of it.
        const height = (strings - 1) * 12;
        const on = (y: number, ys: number[]) => ys.some((v) => Math.abs(y - line.staffTop - v) < 1e-6);
        for (const [, y] of painted[i].ellipses) expect(on(y, [height / 2 - 12, height / 2 + 12]), `${where} dot at ${y}`).toBe(true);
        for (const [, y] of painted[i].digits) expect(on(y, [height / 2 - height / 8, height / 2 + height / 8]), `${where} digit at ${y}`).toBe(true);
      });
      if (file.includes("repeat")) expect(painted.flatMap((p) => p.ellipses).length, "repeat dots are drawn").toBeGreaterThan(0);
      if (file.includes("time-signatures")) expect(painted.flatMap((p) => p.digits).length, "time signatures are drawn").toBeGreaterThan(2);
      if (shots) await page.screenshot({ path: join(shots, `tab-lines-${file.split("/").pop()!.replace(/\W+/g, "-")}-${width}.png`) });
    }
    expect(problems).toEqual([]);
  }, 120000);

  it("a section and a track named like markup open as text and run nothing", async () => {
    const path = hostileCopy(scratch, HOSTILE);
    const tab = (await invoke("library_import_tab", { path, title: "Hostile", artist: "", folderId: null })) as { id: string };
    const { painted } = await openAt(tab.id, 1400);
    expect(painted.map((p) => p.label)).toEqual(["Bars 1\u20132"]);
    await page.locator(".tracks-column").getByText(HOSTILE, { exact: true }).waitFor(WAIT);
    if (shots) await page.screenshot({ path: join(shots, "tab-lines-hostile.png") });
    expect(await page.locator("img[src=x], [onerror]").count()).toBe(0);
    expect(dialogs).toEqual([]);
    expect(problems).toEqual([]);
  }, 60000);
});
