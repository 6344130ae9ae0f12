// Every note of a tab drawn by the real program (headless host, Debian's
// Chromium), tablature and notes, checked line by line against alphaTab's
// score of the same file: the fret texts are the frets a player must see, the
// noteheads are the notes; frets of different columns never overlap on a
// string, bars follow one another, nothing leaves its line's picture.
// alphaTab's own rendering of the same track is kept beside each screenshot.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> [CHORDOVA_E2E_SHOTS=<folder>]
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { model } from "@coderline/alphatab";
import { GLYPH_TABLE } from "../src/notation/glyph_table";
import { toNotationModel } from "../src/notation/notation_model";
import { readStylesheet } from "../src/notation/stylesheet_reader";
import { readTab } from "../src/player/gp_reader";
import { playableTracks, shownTrack } from "../src/player/load_request";
import { alphaTabPicture } from "./alphatab_picture";
import { Program, answerOf, launchChromium, openWatchedPage } from "./program.mjs";
import { expectedFrets, expectedHeads } from "./visible_notes";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = join(process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata", "guitarpro");
const shots = process.env.CHORDOVA_E2E_SHOTS;
const WAIT = { timeout: 30000 };
const WIDTH = 1500;

const FILES = [
  "guitarpro7/bends-advanced.gp", "guitarpro7/whammy-advanced.gp", "guitarpro5/tuplets.gp5", "guitarpro5/grace.gp5",
  "guitarpro5/harmonics.gp5", "guitarpro5/slides.gp5", "guitarpro5/hammer.gp5", "guitarpro5/key-signatures.gp5",
  "guitarpro5/percussion-all.gp5", "guitarpro5/ottavia.gp5", "guitarpro5/directions.gp5", "guitarpro6/serenade.gpx",
  "guitarpro5/canon.gp5",
];

/** Noteheads as the music font writes them; the parentheses around a head are not heads. */
const HEADS = Object.entries(GLYPH_TABLE.glyphs)
  .filter(([name]) => name.startsWith("notehead") && !name.startsWith("noteheadParenthesis"))
  .map(([, glyph]) => String.fromCodePoint(glyph.codepoint));
/** Each music glyph's ink box and advance in staff spaces (y upward): the font's line box is far taller. */
const INK = Object.fromEntries(Object.values(GLYPH_TABLE.glyphs).map((g) => [String.fromCodePoint(g.codepoint), [...g.bBoxSW, ...g.bBoxNE, g.advance]]));

interface Fret {
  text: string;
  x: number;
  y: number;
  left: number;
  right: number;
}
interface DrawnLine {
  label: string;
  width: number;
  height: number;
  box: { x: number; y: number; width: number; height: number; by: Record<string, string> };
  frets: Fret[];
  heads: number;
  barNumbers: number[];
}

/** Bars of a line label ("Bar 5", "Bars 1–4"), 0-based. */
function barsOf(label: string): [number, number] {
  const [from, to = from] = label.replace(/^Bars? /, "").split("\u2013").map(Number);
  return [from - 1, to - 1];
}

describe.skipIf(!executable)("every note of a tab drawn in the program", () => {
  let program: { address: string; remove(): Promise<void> };
  let browser: Browser;
  let page: Page;
  let problems: string[];
  const ids = new Map<string, string>();

  const invoke = (command: string, args: object) => answerOf(page, command, args);

  /** Shows `notation` and waits until the drawn lines are of that view. */
  async function showView(notation: "tab" | "notes", stringed: boolean) {
    const button = page.getByRole("group", { name: "Show" }).getByRole("button", { name: notation === "tab" ? "Tab" : "Notes" });
    await button.click();
    await button.and(page.locator("[aria-pressed=true]")).waitFor(WAIT);
    await page.waitForFunction(([wantFrets, stringed]) => {
      if (document.querySelector(".line-view-status, .tab-preparing, .line-view-rest")) return false;
      const drawn = [...document.querySelectorAll("svg.line-view-line")];
      if (drawn.length === 0) return false;
      const frets = drawn.some((svg) => svg.querySelector("[data-part=fret]") !== null);
      return !stringed || frets === wantFrets;
    }, [notation === "tab", stringed] as const, WAIT);
  }

  /** What each line paints, read where it is drawn: every line brought into view in turn. */
  const drawnLines = () =>
    page.evaluate(async ([heads, ink]) => {
      const headSet = new Set(heads);
      /** What the picture covers: music glyphs by their ink, everything else by its box. */
      const covered = (svg: SVGSVGElement) => {
        let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
        const by = { left: "", top: "", right: "", bottom: "" };
        let el: SVGGraphicsElement;
        const name = () => `${el.tagName} ${el.getAttribute("data-part") ?? ""} ${(el.textContent ?? el.getAttribute("d") ?? "").slice(0, 40)}`;
        const add = (x1: number, y1: number, x2: number, y2: number) => {
          if (x1 < left) [left, by.left] = [x1, name()];
          if (y1 < top) [top, by.top] = [y1, name()];
          if (x2 > right) [right, by.right] = [x2, name()];
          if (y2 > bottom) [bottom, by.bottom] = [y2, name()];
        };
        for (el of svg.querySelectorAll<SVGGraphicsElement>("g > *")) {
          if (el.tagName === "text" && el.getAttribute("font-family") === "Bravura") {
            const s = Number(el.getAttribute("font-size")) / 4;
            // Lists of x and y place each character; a single x starts a repeated glyph.
            const [xs, ys] = ["x", "y"].map((name) => (el.getAttribute(name) ?? "").split(" ").map(Number));
            let x = xs[0];
            [...(el.textContent ?? "")].forEach((ch, k) => {
              if (k < xs.length) x = xs[k];
              const y = ys[Math.min(k, ys.length - 1)];
              const [swx, swy, nex, ney, advance] = ink[ch] ?? [0, 0, 0, 0, 0];
              add(x + swx * s, y - ney * s, x + nex * s, y - swy * s);
              x += advance * s;
            });
          } else {
            const b = el.getBBox();
            if (b.width > 0 || b.height > 0) add(b.x, b.y, b.x + b.width, b.y + b.height);
          }
        }
        return { x: left, y: top, width: right - left, height: bottom - top, by };
      };
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const out = [];
      for (const block of document.querySelectorAll<HTMLElement>(".line-view-block")) {
        block.scrollIntoView();
        let svg = block.querySelector<SVGSVGElement>("svg.line-view-line");
        for (let i = 0; !svg && i < 100; i++) {
          await frame();
          svg = block.querySelector<SVGSVGElement>("svg.line-view-line");
        }
        if (!svg) throw new Error(`${block.dataset.label} is not drawn in view`);
        const box = covered(svg);
        // Fret texts placed by lists of x and y follow one another, each character at its own place, their lengths in data-lengths.
        const frets = [...svg.querySelectorAll<SVGTextContentElement>("[data-part=fret]")].flatMap((t) => {
          const [xs, ys] = ["x", "y"].map((name) => (t.getAttribute(name) ?? "").split(" ").map(Number));
          if (xs.length === 1) {
            const b = t.getBBox();
            return [{ text: t.textContent ?? "", x: xs[0], y: ys[0], left: b.x, right: b.x + b.width }];
          }
          let k = 0;
          return (t.dataset.lengths ?? "").split(" ").map(Number).map((length) => {
            const text = (t.textContent ?? "").slice(k, k + length);
            const [first, last] = [t.getExtentOfChar(k), t.getExtentOfChar(k + length - 1)];
            const fret = { text, x: (first.x + last.x + last.width) / 2, y: ys[k], left: first.x, right: last.x + last.width };
            k += length;
            return fret;
          });
        });
        let count = 0;
        for (const t of svg.querySelectorAll("text[font-family=Bravura]")) for (const ch of t.textContent ?? "") if (headSet.has(ch)) count += 1;
        out.push({
          label: svg.getAttribute("aria-label") ?? "",
          width: svg.viewBox.baseVal.width,
          height: svg.viewBox.baseVal.height,
          box,
          frets,
          heads: count,
          // Bar numbers by where each starts: one placed text, or texts of the lengths in data-lengths.
          barNumbers: [...svg.querySelectorAll("[data-part=barNumber]")].flatMap((t) => {
            const xs = (t.getAttribute("x") ?? "").split(" ").map(Number);
            let k = 0;
            return (t.getAttribute("data-lengths")?.split(" ").map(Number) ?? [1]).map((length) => xs[(k += length) - length]);
          }),
        });
      }
      document.querySelector(".tab-score")?.scrollTo(0, 0);
      return out;
    }, [HEADS, INK] as const) as Promise<DrawnLine[]>;

  beforeAll(async () => {
    if (shots) mkdirSync(shots, { recursive: true });
    program = new Program(executable);
    await (program as unknown as { start(): Promise<string> }).start();
    browser = await launchChromium();
    ({ page, problems } = await openWatchedPage(browser));
    await page.setViewportSize({ width: 1900, height: 1000 });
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
  });

  it.each(FILES)("%s: the frets and heads of every line, nothing overlapping", async (file) => {
    const bytes = new Uint8Array(readFileSync(join(testdata, file)));
    const score = await readTab(bytes, { detector: async () => "windows-1252", warn: () => {} });
    const style = toNotationModel(score, new Map(), await readStylesheet(bytes)).style;
    const index = shownTrack(score, playableTracks(score)[0] ?? 0);
    const track: model.Track = score.tracks[index];
    // Tablature is shown for a stringed track of one staff; others are notation in both views.
    const tabbed = !track.isPercussion && track.staves.length === 1 && track.staves[0].tuning.length > 0;
    const anyFret = tabbed && expectedFrets(track, 0, track.staves[0].bars.length - 1).frets.length > 0;

    await page.evaluate((id) => (location.hash = `#/tabs/${id}`), ids.get(file)!);
    await page.getByRole("heading", { name: file }).first().waitFor(WAIT);
    await page.locator("svg.line-view-line").first().waitFor(WAIT);
    const name = file.split("/").pop()!.replace(/\W+/g, "-");
    for (const notation of ["tab", "notes"] as const) {
      await showView(notation, anyFret);
      const lines = await drawnLines();
      const where = `${file} (${notation})`;
      expect(lines.flatMap((l) => { const [a, b] = barsOf(l.label); return Array.from({ length: b - a + 1 }, (_, i) => a + i); }), where)
        .toEqual(track.staves[0].bars.map((_, i) => i));
      let fretCount = 0;
      for (const line of lines) {
        const [first, last] = barsOf(line.label);
        const at = `${where} ${line.label}`;
        if (notation === "tab" && tabbed) {
          expect(line.frets.map((f) => f.text).sort(), at).toEqual(expectedFrets(track, first, last).frets);
          fretCount += line.frets.length;
        } else {
          expect(line.frets, at).toEqual([]);
          expect(line.heads, `${at}: noteheads`).toBe(expectedHeads(track, first, last, style.bendsOnStaff));
        }
        // Frets of different columns on one string stay apart.
        const byString = new Map<number, Fret[]>();
        for (const f of line.frets) byString.set(f.y, [...(byString.get(f.y) ?? []), f]);
        for (const [y, frets] of byString) {
          frets.sort((a, b) => a.x - b.x);
          for (let i = 1; i < frets.length; i++) {
            if (Math.abs(frets[i].x - frets[i - 1].x) < 0.1) continue;
            expect(frets[i - 1].right, `${at}: ${frets[i - 1].text} at ${frets[i - 1].x} and ${frets[i].text} at ${frets[i].x} on y ${y}`)
              .toBeLessThanOrEqual(frets[i].left + 0.01);
          }
        }
        // Bar numbers run left to right; the drawing stays inside the picture (ink may pass a glyph's
        // table box by a fraction of a unit).
        line.barNumbers.forEach((x, i) => i > 0 && expect(x, `${at}: bar numbers in order`).toBeGreaterThan(line.barNumbers[i - 1]));
        expect(line.box.x, `${at}: left edge (${line.box.by.left})`).toBeGreaterThanOrEqual(-1);
        expect(line.box.y, `${at}: top edge (${line.box.by.top})`).toBeGreaterThanOrEqual(-1);
        expect(line.box.x + line.box.width, `${at}: right edge (${line.box.by.right})`).toBeLessThanOrEqual(line.width + 1);
        expect(line.box.y + line.box.height, `${at}: bottom edge (${line.box.by.bottom})`).toBeLessThanOrEqual(line.height + 1);
      }
      if (anyFret && notation === "tab") expect(fretCount, `${where}: frets drawn`).toBeGreaterThan(0);
      if (shots) {
        await page.locator(".tab-score").screenshot({ path: join(shots, `tab-notes-${name}-${notation}.png`) });
        const picture = alphaTabPicture(score, index, notation, WIDTH);
        const reference = await browser.newPage({ viewport: { width: WIDTH, height: 1000 } });
        await reference.setContent(picture.html);
        await reference.evaluate(() => document.fonts.ready);
        await reference.screenshot({ path: join(shots, `tab-notes-${name}-${notation}-alphatab.png`), clip: { x: 0, y: 0, width: WIDTH, height: 1000 } });
        await reference.close();
      }
    }
    await page.getByRole("group", { name: "Show" }).getByRole("button", { name: "Tab" }).click();
    expect(problems).toEqual([]);
  }, 120000);
});
