// A page for browser tests and benchmarks of the notation: it reads a tab
// from the test server, shows its lines and measures the music font.
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { rendering, Settings, StaveProfile } from "@coderline/alphatab";
import { readPass } from "../../src/player/gp_reader";
import { GLYPH_TABLE } from "../../src/notation/glyph_table";
import { LineView, safeLayout, type CursorSource } from "../../src/notation/LineView";
import { barTicks } from "../../src/notation/model";
import type { NotationModel } from "../../src/notation/model";
import { toNotationModel } from "../../src/notation/notation_model";
import { layOutTrack } from "../../src/notation/score_layout";
import { staffViewsFor } from "../../src/notation/staff_views";
import { readStylesheet } from "../../src/notation/stylesheet_reader";
import { textMeasurer } from "../../src/notation/text_measurer";
import type { DrawCommand } from "../../src/notation/draw_command";
import { toVectorElement, toVectorElements } from "../../src/notation/vector_element";
import bravuraUrl from "@coderline/alphatab/font/Bravura.woff2?url";
import { generatedScore } from "./generated_tabs";
import "../../src/app.css";
import "../../src/notation/notation.css";

let root: Root | null = null;
let shown: NotationModel | null = null;
let current = "";
let failures = 0;
const gestures: unknown[] = [];
const scores = new Map<string, Awaited<ReturnType<typeof readPass>>["score"]>();
const sheets = new Map<string, Awaited<ReturnType<typeof readStylesheet>>>();

async function bytesOf(path: string): Promise<Uint8Array> {
  const answer = await fetch(`/testdata/${path}`);
  if (!answer.ok) throw new Error(`${path}: ${answer.status}`);
  return new Uint8Array(await answer.arrayBuffer());
}

async function load(path: string): Promise<{ tracks: number; bars: number }> {
  const bytes = await bytesOf(path);
  const { score } = await readPass(bytes, "windows-1252");
  scores.set(path, score);
  current = path;
  sheets.set(path, await readStylesheet(bytes));
  shown = toNotationModel(score, new Map(), sheets.get(path) ?? null);
  return { tracks: shown.tracks.length, bars: shown.masterBars.length };
}

/** Takes a generated tab of `bars` bars as the tab at `generated/<bars>`. */
function generate(bars: number): { tracks: number; bars: number } {
  const path = `generated/${bars}`;
  scores.set(path, generatedScore(bars));
  current = path;
  shown = toNotationModel(scores.get(path)!, new Map(), null);
  return { tracks: shown.tracks.length, bars: shown.masterBars.length };
}

/** A still cursor at the start of `bar`, over passes that play every bar once. */
function stillCursor(model: NotationModel, bar: number | null): CursorSource {
  const passes = model.masterBars.map((b) => ({ bar: b.index, start: b.start, end: b.start + barTicks(b.timeSignature) }));
  return {
    position: () => (bar === null ? null : passes[bar].start),
    passes: () => passes,
    heardBar: () => bar,
    playing: () => false,
    home: () => 0,
    displayTime: (timestamp) => timestamp,
  };
}

/** Shows a track of the loaded tab in a box `width` pixels wide; answers when its lines are painted. */
async function show(width: number, track: number, heardBar: number | null = null, notation: "tab" | "notes" = "tab"): Promise<number> {
  const host = document.getElementById("root")!;
  host.style.width = `${width}px`;
  // Room for the first line's bar numbers, which sit above its top.
  host.style.paddingTop = "12px";
  root?.unmount();
  root = createRoot(host);
  failures = 0;
  flushSync(() => {
    root!.render(
      <LineView model={shown!} track={track} notation={notation} selection={null} source={stillCursor(shown!, heardBar)} onFailed={() => (failures += 1)}
        onGesture={(gesture) => gestures.push(gesture)} />,
    );
  });
  await document.fonts.ready;
  for (let i = 0; i < 200 && host.querySelectorAll("svg.line-view-line").length === 0 && failures === 0; i++) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  return failures;
}

/** Shows a track in a scrolling box `width` by `height` pixels, scrolled `scrollTop` pixels down at once; answers the line at the top then. */
function showScrolled(width: number, height: number, track: number, heardBar: number | null, scrollTop: number): LineAtTop | null {
  const box = benchBox(width, height);
  const host = document.createElement("div");
  box.append(host);
  root = createRoot(host);
  failures = 0;
  flushSync(() => root!.render(
    <LineView model={shown!} track={track} selection={null} scroller={{ current: box }} source={stillCursor(shown!, heardBar)} onFailed={() => (failures += 1)} />,
  ));
  box.scrollTop = scrollTop;
  return lineAtTop();
}

interface LineAtTop {
  line: number;
  /** The line's label; null for a line whose bars are not known yet. */
  label: string | null;
  offset: number;
}

/** The line at the top of the scrolling box, and how far its top lies above the box's; in the estimated rest, the line it stands for. */
function lineAtTop(): LineAtTop | null {
  const box = document.getElementById("bench")!;
  const top = box.getBoundingClientRect().top;
  for (const block of box.querySelectorAll<HTMLElement>(".line-view-block, .line-view-rest")) {
    const rect = block.getBoundingClientRect();
    if (rect.bottom <= top) continue;
    const line = Number(block.dataset.line);
    if (block.classList.contains("line-view-block")) return { line, label: block.dataset.label ?? "", offset: top - rect.top };
    const each = rect.height / Number(block.dataset.lines);
    const within = Math.floor((top - rect.top) / each);
    return { line: line + within, label: null, offset: top - rect.top - within * each };
  }
  return null;
}

/**
 * Shows a damaged copy of the loaded tab (a beat of endless length, or a
 * track that is not there) and renders it twice; answers the failures reported.
 */
async function showDamaged(kind: "endless" | "missing"): Promise<{ failures: number; lines: number }> {
  const damaged: NotationModel = structuredClone(shown!);
  if (kind === "endless") damaged.tracks[0].bars[0].voices[0].beats[0].length = Infinity;
  const track = kind === "missing" ? damaged.tracks.length : 0;
  const host = document.getElementById("root")!;
  root?.unmount();
  root = createRoot(host);
  failures = 0;
  const onFailed = () => (failures += 1);
  for (const heardBar of [0, 1]) {
    flushSync(() => root!.render(<LineView model={damaged} track={track} selection={null} source={stillCursor(damaged, heardBar)} onFailed={onFailed} />));
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  return { failures, lines: host.querySelectorAll("svg.line-view-line").length };
}

/** The lines the layout gives at this width, as the view draws them. */
function lines(width: number, track: number, notation: "tab" | "notes" = "tab") {
  return safeLayout(shown!, track, width, notation).lines.map((line) => ({
    width: line.width, height: line.height, bars: line.bars, staffTop: line.staffTop,
    commands: line.glyphs.length,
    ellipses: line.glyphs.filter((g) => g.kind === "ellipse").map((g) => g.kind === "ellipse" && [g.cx, g.cy + line.staffTop]),
    music: line.glyphs.filter((g) => g.kind === "music").map((g) => g.kind === "music" && [g.x, g.y + line.staffTop]),
  }));
}

/** A line's picture as the view makes it, holding `elements`. */
function linePicture(line: { width: number; height: number }, elements: SVGElement[]): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "line-view-line");
  svg.setAttribute("width", String(line.width));
  svg.setAttribute("height", String(line.height));
  svg.setAttribute("viewBox", `0 0 ${line.width} ${line.height}`);
  const group = document.createElementNS(SVG, "g");
  group.replaceChildren(...elements);
  svg.append(group);
  return svg;
}

type Place = [string, number, number];

/** Where each character of the picture's texts is drawn: the character and its box's x and y; spaces left out. */
function characterPlaces(svg: SVGSVGElement): Place[] {
  const out: Place[] = [];
  for (const text of svg.querySelectorAll<SVGTextElement>("text:not([font-family=Bravura])")) {
    [...(text.textContent ?? "")].forEach((char, k) => {
      if (char === " ") return;
      const box = text.getExtentOfChar(k);
      out.push([char, box.x, box.y]);
    });
  }
  return out.sort((a, b) => Math.round(a[2]) - Math.round(b[2]) || a[1] - b[1] || a[0].localeCompare(b[0]));
}

/**
 * The first `count` lines of the current tab drawn twice into the page, each
 * command as an element of its own and as the view draws it, in boxes with the
 * ids "alone" and "shared"; answers where both put the characters of their texts.
 */
async function textPlaces(width: number, notation: "tab" | "notes", count: number): Promise<{ alone: Place[][]; shared: Place[][]; elements: [number, number] }> {
  const laidOut = safeLayout(shown!, 0, width, notation).lines.slice(0, count);
  const box = benchBox(width, 800);
  const drawn: Record<"alone" | "shared", SVGSVGElement[]> = { alone: [], shared: [] };
  for (const kind of ["alone", "shared"] as const) {
    const stack = document.createElement("div");
    stack.id = kind;
    for (const line of laidOut) {
      const svg = linePicture(line, kind === "alone" ? line.glyphs.map((c) => toVectorElement(c, line.staffTop)) : toVectorElements(line.glyphs, line.staffTop));
      stack.append(svg);
      drawn[kind].push(svg);
    }
    box.append(stack);
  }
  await document.fonts.ready;
  await frames(1);
  const elements = (svgs: SVGSVGElement[]) => svgs.reduce((n, svg) => n + svg.querySelectorAll("g *").length, 0);
  return { alone: drawn.alone.map(characterPlaces), shared: drawn.shared.map(characterPlaces), elements: [elements(drawn.alone), elements(drawn.shared)] };
}

/**
 * Texts of one style drawn each as its own element and as the painter shares
 * them; answers the x and width of every character's box both ways, from
 * left to right: widths part when letters that the font draws as one glyph
 * are drawn apart.
 */
async function sharedWidths(texts: string[]): Promise<{ alone: [number, number][]; shared: [number, number][] }> {
  const box = benchBox(1000, 200);
  const commands: DrawCommand[] = texts.map((text, k) => ({ kind: "text", x: 20 + 120 * k, y: 40, text, size: 20, bold: false, anchor: "start", paint: "text" }));
  const widths = (elements: SVGElement[]) => {
    const svg = linePicture({ width: 1000, height: 100 }, elements);
    box.append(svg);
    return [...svg.querySelectorAll<SVGTextElement>("text")]
      .flatMap((t) => Array.from({ length: t.getNumberOfChars() }, (_, k): [number, number] => {
        const box = t.getExtentOfChar(k);
        return [box.x, box.width];
      }))
      .sort((a, b) => a[0] - b[0]);
  };
  await document.fonts.ready;
  return { alone: widths(commands.map((c) => toVectorElement(c))), shared: widths(toVectorElements(commands)) };
}

/** Advance and ink box of every table glyph in the served font, in staff spaces. */
async function glyphMetrics() {
  await document.fonts.load("100px Bravura");
  const context = document.createElement("canvas").getContext("2d")!;
  context.font = "100px Bravura";
  const space = 25;
  return Object.entries(GLYPH_TABLE.glyphs).map(([name, row]) => {
    const m = context.measureText(String.fromCodePoint(row.codepoint));
    return {
      name,
      advance: m.width / space,
      table: row.advance,
      box: [-m.actualBoundingBoxLeft / space, -m.actualBoundingBoxDescent / space, m.actualBoundingBoxRight / space, m.actualBoundingBoxAscent / space],
      tableBox: [row.bBoxSW[0], row.bBoxSW[1], row.bBoxNE[0], row.bBoxNE[1]],
    };
  });
}

/** Paints a few commands by themselves into a fresh picture. */
function paintSamples(): { texts: string[]; images: number; repeated: number; paints: string[] } {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("id", "samples");
  svg.append(
    toVectorElement({ kind: "text", x: 0, y: 10, text: "<img src=x onerror=alert(1)>", size: 11, bold: true, anchor: "start", paint: "accent" }),
    toVectorElement({ kind: "music", name: "noteheadBlack", x: 0, y: 40, size: 32, paint: "text", repeat: 5 }),
    toVectorElement({ kind: "path", d: "M0 0L10 10", width: 1, paint: "staff" }),
  );
  document.body.append(svg);
  return {
    texts: [...svg.querySelectorAll("text")].map((t) => t.textContent ?? ""),
    images: document.querySelectorAll("img").length,
    repeated: [...(svg.querySelectorAll("text")[1].textContent ?? "")].length,
    paints: [...svg.children].map((e) => {
      const style = getComputedStyle(e);
      return `${style.fill} ${style.stroke}`;
    }),
  };
}

/** Timings for the benchmark, in milliseconds. */
async function timeModel(path: string, runs: number): Promise<number[]> {
  const score = scores.get(path)!;
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    toNotationModel(score, new Map(), sheets.get(path) ?? null);
    out.push(performance.now() - t);
  }
  return out;
}

function timeLayout(width: number, runs: number): number[][] {
  const measure = textMeasurer();
  return shown!.tracks.map((track, t) => {
    const views = staffViewsFor("tab", track);
    layOutTrack(shown!, t, width, measure, views);
    const out: number[] = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      layOutTrack(shown!, t, width, measure, views);
      out.push(performance.now() - start);
    }
    return out;
  });
}

/** Layout of each track on fresh copies of the model, so bar plans are built anew each run. */
function timeFirstLayout(width: number, runs: number): number[][] {
  const measure = textMeasurer();
  const copies = Array.from({ length: runs + 1 }, () => structuredClone(shown!));
  return shown!.tracks.map((track, t) => {
    const views = staffViewsFor("tab", track);
    const out: number[] = [];
    copies.forEach((copy, i) => {
      const start = performance.now();
      layOutTrack(copy, t, width, measure, views);
      if (i > 0) out.push(performance.now() - start);
    });
    return out;
  });
}

const SVG = "http://www.w3.org/2000/svg";
const frames = (n: number) => new Promise<void>((resolve) => {
  const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
  step(n);
});

/**
 * Two frames once the picture is in (`ms`, from `start`), and the work in
 * them (`work`): up to `ready`, then the first frame's own style, layout and
 * paint, which end before a task posted from its animation callback runs;
 * the wait for that frame is left out.
 */
async function twoFrames(start: number, ready: number): Promise<{ ms: number; work: number }> {
  let work = 0;
  await new Promise<void>((resolve) => requestAnimationFrame(() => {
    const began = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      work = ready - start + performance.now() - began;
      channel.port1.close();
    };
    channel.port2.postMessage(null);
    requestAnimationFrame(() => resolve());
  }));
  return { ms: performance.now() - start, work };
}

/** The same box with nothing drawn into it, two frames: the least a first screen can take. */
async function nothingPainted(width: number, height: number): Promise<number> {
  benchBox(width, height);
  const start = performance.now();
  return (await twoFrames(start, start)).ms;
}

/** A scrolling box `width` by `height` pixels, emptied, for one painting run. */
function benchBox(width: number, height: number): HTMLElement {
  root?.unmount();
  root = null;
  document.getElementById("bench")?.remove();
  const box = document.createElement("div");
  box.id = "bench";
  box.style.width = `${width}px`;
  box.style.height = `${height}px`;
  box.style.overflow = "auto";
  box.style.position = "relative";
  document.body.append(box);
  return box;
}

/**
 * The score view from the parsed score to its first lines painted: the model,
 * the view mounted in a scrolling box, and two frames once its first picture
 * is in the page. No layout is cached between runs.
 */
async function ourFirstScreen(path: string, width: number, height: number, notation: "tab" | "notes"): Promise<{ ms: number; work: number }> {
  const box = benchBox(width, height);
  const host = document.createElement("div");
  box.append(host);
  const scroller = { current: box };
  const start = performance.now();
  const model = toNotationModel(scores.get(path)!, new Map(), sheets.get(path) ?? null);
  root = createRoot(host);
  let failed = false;
  flushSync(() => root!.render(<LineView model={model} track={0} notation={notation} selection={null} scroller={scroller} onFailed={() => (failed = true)} />));
  while (!host.querySelector("svg.line-view-line") && !failed) await frames(1);
  const took = await twoFrames(start, performance.now());
  if (failed) throw new Error("layout failed");
  return took;
}

/** Every line of the track laid out and painted into the page as the view paints a line, from the parsed score. */
async function ourWholeTrack(path: string, width: number, notation: "tab" | "notes"): Promise<{ ms: number; layout: number; built: number; elements: number }> {
  const box = benchBox(width, 800);
  const start = performance.now();
  const model = toNotationModel(scores.get(path)!, new Map(), sheets.get(path) ?? null);
  const { lines, failed } = safeLayout(model, 0, width, notation);
  if (failed) throw new Error("layout failed");
  const laidOut = performance.now();
  for (const line of lines) box.append(linePicture(line, toVectorElements(line.glyphs, line.staffTop)));
  const built = performance.now();
  await frames(2);
  return { ms: performance.now() - start, layout: laidOut - start, built: built - laidOut, elements: box.querySelectorAll("svg *").length };
}

let alphaFont: Promise<unknown> | null = null;
/** alphaTab's music font under its own family, and its glyph class, as its own page setup gives them. */
function alphaTabFont(): Promise<unknown> {
  if (!alphaFont) {
    const style = document.createElement("style");
    style.textContent = `@font-face { font-family: "alphaTab"; src: url("${bravuraUrl}") format("woff2"); }
.at { font-family: "alphaTab"; font-size: 34px; font-style: normal; font-weight: normal; }`;
    document.head.append(style);
    alphaFont = document.fonts.load("34px alphaTab");
  }
  return alphaFont;
}

/**
 * alphaTab from the same parsed score to pixels in the page: its layout, its
 * pictures for the parts above `reach` pixels (every part without `reach`),
 * each put into the page where its part lies, and two frames.
 */
async function alphaTabPainted(path: string, width: number, notation: "tab" | "notes", reach: number | null, height = 800): Promise<{ ms: number; work: number; elements: number }> {
  await alphaTabFont();
  const box = benchBox(width, height);
  const start = performance.now();
  const settings = new Settings();
  settings.core.engine = "svg";
  settings.core.useWorkers = false;
  settings.core.enableLazyLoading = reach !== null;
  settings.display.staveProfile = notation === "tab" ? StaveProfile.Tab : StaveProfile.Score;
  const renderer = new rendering.ScoreRenderer(settings);
  renderer.width = width;
  const parts: { x: number; y: number; svg: string }[] = [];
  renderer.partialLayoutFinished.on((part) => {
    if (reach !== null && part.y < reach) renderer.renderResult(part.id);
  });
  renderer.partialRenderFinished.on((part) => {
    if (part.renderResult === null) {
      if (reach === null) renderer.renderResult(part.id);
      return;
    }
    parts.push({ x: part.x, y: part.y, svg: String(part.renderResult) });
  });
  renderer.renderScore(scores.get(path)!, [0]);
  for (const part of parts) {
    const holder = document.createElement("div");
    holder.style.position = "absolute";
    holder.style.left = `${part.x}px`;
    holder.style.top = `${part.y}px`;
    holder.innerHTML = part.svg;
    box.append(holder);
  }
  const { ms, work } = await twoFrames(start, performance.now());
  renderer.destroy();
  if (parts.length === 0) throw new Error("alphaTab drew nothing");
  return { ms, work, elements: box.querySelectorAll("svg *").length };
}

/** How many commands a picture's group paints: outlines of its paths, spans or placed characters of its texts, its other elements. */
function paintedItems(group: SVGGElement): number {
  let count = 0;
  for (const e of group.children) {
    if (e.tagName === "path") count += (e.getAttribute("d")!.match(/M/g) ?? []).length;
    else if (e.tagName === "text" && e.children.length > 0) count += e.children.length;
    // A text placed by lists of x holds one music glyph per character, or texts of the lengths in its data-lengths.
    else if (e.tagName === "text" && e.getAttribute("x")!.includes(" ")) {
      count += e.getAttribute("font-family") === "Bravura" ? e.getAttribute("x")!.split(" ").length : e.getAttribute("data-lengths")!.split(" ").length;
    } else count += 1;
  }
  return count;
}

Object.assign(window, { paintedItems, notationPage: { load, generate, current: () => current, showScrolled, lineAtTop, ourFirstScreen, ourWholeTrack, alphaTabPainted, nothingPainted, show, showDamaged, lines, gestures: () => gestures.splice(0), glyphMetrics, paintSamples, sharedWidths, textPlaces, timeModel, timeLayout, timeFirstLayout } });
document.body.dataset.ready = "true";
