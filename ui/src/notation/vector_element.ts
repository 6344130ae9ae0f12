// Turns drawing commands into vector elements. Texts from files reach the page
// only as text nodes; paints and fonts are classes and attributes, never markup
// or style attributes. A line's strokes and fills of one paint and width share
// one path, and its texts and music glyphs of one style share a text element.
import type { DrawCommand, Paint, TextCommand } from "./draw_command";
import { shiftPath } from "./draw_command";
import { glyphInfo } from "./glyphs";
import { textAdvances, type MeasureAdvance } from "./text_measurer";

const SVG = "http://www.w3.org/2000/svg";

function element(name: string, attributes: Record<string, string | number>): SVGElement {
  const made = document.createElementNS(SVG, name) as SVGElement;
  for (const key in attributes) made.setAttribute(key, String(attributes[key]));
  return made;
}

/** The classes that paint an element: its fill, or its stroke without fill. */
const filled = (paint: Paint) => `fill-${paint}`;
const stroked = (paint: Paint) => `stroke-${paint}`;

function stroke(target: SVGElement, paint: Paint, width: number): SVGElement {
  target.setAttribute("class", stroked(paint));
  target.setAttribute("stroke-width", String(width));
  return target;
}

/** One command as its own element, moved down by `dy`. */
export function toVectorElement(command: DrawCommand, dy = 0): SVGElement {
  switch (command.kind) {
    case "text": {
      const made = element("text", { x: command.x, y: command.y + dy, "font-size": command.size, "text-anchor": command.anchor, class: `${filled(command.paint)} notation-text` });
      if (command.bold) made.setAttribute("font-weight", "600");
      if (command.italic) made.setAttribute("font-style", "italic");
      if (command.part) made.setAttribute("data-part", command.part);
      made.textContent = command.text;
      return made;
    }
    case "music": {
      const made = element("text", { x: command.x, y: command.y + dy, "font-size": command.size, "font-family": "Bravura", class: filled(command.paint) });
      made.textContent = glyphInfo(command.name).char.repeat(Math.max(1, command.repeat ?? 1));
      return made;
    }
    case "line": {
      const made = stroke(element("line", { x1: command.x1, y1: command.y1 + dy, x2: command.x2, y2: command.y2 + dy }), command.paint, command.width);
      if (command.dashed) made.setAttribute("stroke-dasharray", "3 2");
      return made;
    }
    case "rect":
      return element("rect", { x: command.x, y: command.y + dy, width: command.w, height: command.h, class: filled(command.paint) });
    case "path": {
      const made = element("path", { d: dy === 0 ? command.d : shiftPath(command.d, dy) });
      if (command.fill) made.setAttribute("class", filled(command.paint));
      else stroke(made, command.paint, command.width);
      return made;
    }
    case "ellipse": {
      const made = element("ellipse", { cx: command.cx, cy: command.cy + dy, rx: command.rx, ry: command.ry });
      if (command.width === 0) made.setAttribute("class", filled(command.paint));
      else stroke(made, command.paint, command.width);
      return made;
    }
  }
}

const PATH_TOKENS = /([A-Za-z])|([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)/g;

/**
 * A path of absolute moves, lines and curves moved down by `dy`, with the way
 * its outline turns (the sign of the area of its points as a polygon): fills
 * that turn the same way can share a path without cutting holes where they
 * overlap. Null for any other path.
 */
export function placedPath(d: string, dy: number): { d: string; turn: 1 | -1 } | null {
  const out: string[] = [];
  let area = 0;
  let first: [number, number] | null = null;
  let last: [number, number] | null = null;
  let x: number | null = null;
  const close = () => {
    if (first && last) area += last[0] * first[1] - first[0] * last[1];
    first = last = null;
  };
  for (const match of d.matchAll(PATH_TOKENS)) {
    const letter = match[1];
    if (letter) {
      if (!"MLQCTSZ".includes(letter) || x !== null) return null;
      if (letter === "M" || letter === "Z") close();
      out.push(letter);
      continue;
    }
    const value = Number(match[2]);
    if (x === null) {
      x = value;
      continue;
    }
    const point: [number, number] = [x, value];
    x = null;
    if (last) area += last[0] * point[1] - point[0] * last[1];
    else first = point;
    last = point;
    out.push(`${point[0]} ${point[1] + dy}`, " ");
  }
  if (x !== null) return null;
  close();
  return { d: out.join("").replace(/ (?=[A-Z]|$)/g, ""), turn: area >= 0 ? 1 : -1 };
}

/** The path text of a command drawn as part of a shared path, or null when it keeps its own element. */
function sharedPath(command: DrawCommand, dy: number): { key: string; d: string } | null {
  switch (command.kind) {
    case "line":
      if (command.dashed) return null;
      return { key: `s ${command.paint} ${command.width}`, d: `M${command.x1} ${command.y1 + dy}L${command.x2} ${command.y2 + dy}` };
    case "rect":
      return { key: `f ${command.paint} ${command.w * command.h >= 0 ? 1 : -1}`, d: `M${command.x} ${command.y + dy}h${command.w}v${command.h}h${-command.w}Z` };
    case "path": {
      // Each path starts its own outline; one that does not begin with an absolute move keeps its element.
      if (!command.d.startsWith("M")) return null;
      const placed = placedPath(command.d, dy);
      if (!placed) return null;
      return { key: command.fill ? `f ${command.paint} ${placed.turn}` : `s ${command.paint} ${command.width}`, d: placed.d };
    }
    default:
      return null;
  }
}

/** Characters that may share a glyph run: one printable character that neither collapses nor reorders. */
const RUN_CHARACTER = /^[!-~\uE000-\uF8FF]$/;

/** Texts that may share a text run: printable characters without spaces, which neither collapse nor reorder. */
const RUN_TEXT = /^[!-~\uE000-\uF8FF]+$/;

interface Run {
  first: DrawCommand;
  xs: number[];
  ys: number[];
  text: string;
}

/** The key of the glyph run a music command joins, or null when it keeps its own element. */
function glyphRunKey(command: DrawCommand): string | null {
  if (command.kind !== "music" || (command.repeat ?? 1) > 1 || !RUN_CHARACTER.test(glyphInfo(command.name).char)) return null;
  return `${command.paint} ${command.size}`;
}

/** The key of the text run a text command joins, or null when it does not join one. */
function textRunKey(command: DrawCommand): string | null {
  if (command.kind !== "text" || command.part === "barNumber" || !RUN_TEXT.test(command.text)) return null;
  return `${command.paint} ${command.size} ${command.bold} ${command.italic ?? false} ${command.part ?? ""}`;
}

/** Three decimals: enough for a picture, and shorter lists. */
const short = (value: number) => Math.round(value * 1000) / 1000;

/**
 * Texts of one font as one run of characters, joined by single spaces, every
 * character at its own x: where it is drawn when its text stands alone at the
 * text's anchor, the text's start being its x less all (end), half (middle) or
 * none (start) of its width. A joining space sits where the text before it ends.
 */
export function textRun(texts: readonly TextCommand[], advance: MeasureAdvance, dy = 0): { text: string; xs: number[]; ys: number[] } {
  const xs: number[] = [];
  const ys: number[] = [];
  texts.forEach((t, k) => {
    const { width, starts } = advance(t.text, t);
    const left = t.anchor === "start" ? t.x : t.anchor === "middle" ? t.x - width / 2 : t.x - width;
    const y = short(t.y + dy);
    for (const start of starts) {
      xs.push(short(left + start));
      ys.push(y);
    }
    if (k < texts.length - 1) {
      xs.push(short(left + width));
      ys.push(y);
    }
  });
  return { text: texts.map((t) => t.text).join(" "), xs, ys };
}

/** A text that may be one span of a shared text element: no white space at its ends or doubled inside, which would collapse. */
const SPAN_TEXT = /^\S(?:(?! {2})[^\t\n\r])*$/;

/** The key of the shared text element a longer text joins as a span, or null when it keeps its own element. */
function spanKey(command: DrawCommand): string | null {
  if (command.kind !== "text" || !SPAN_TEXT.test(command.text) || /\s$/.test(command.text)) return null;
  return `${command.paint} ${command.size} ${command.bold} ${command.italic ?? false} ${command.anchor}`;
}

/** One text element holding a span per text, each span at its text's place and with its part. */
function spansElement(texts: TextCommand[], dy: number): SVGElement {
  const made = toVectorElement(texts[0], dy);
  made.removeAttribute("x");
  made.removeAttribute("y");
  made.removeAttribute("data-part");
  made.textContent = "";
  for (const text of texts) {
    const span = element("tspan", { x: text.x, y: text.y + dy });
    if (text.part) span.setAttribute("data-part", text.part);
    span.textContent = text.text;
    made.append(span);
  }
  return made;
}

/** One text element for music glyphs of one style, each at its own place. */
function glyphRunElement(run: Run): SVGElement {
  const made = toVectorElement(run.first);
  made.setAttribute("x", run.xs.join(" "));
  made.setAttribute("y", run.ys.join(" "));
  made.textContent = run.text;
  return made;
}

/** One text element for the texts of one font (a lone text keeps its own), each character at its own place. */
function textRunElement(texts: TextCommand[], advance: MeasureAdvance, dy: number): SVGElement {
  const made = toVectorElement(texts[0], dy);
  if (texts.length === 1) return made;
  const run = textRun(texts, advance, dy);
  made.setAttribute("x", run.xs.join(" "));
  made.setAttribute("y", run.ys.join(" "));
  made.setAttribute("text-anchor", "start");
  made.textContent = run.text;
  return made;
}

/**
 * A line's commands as few elements, moved down by `dy`: one path per paint
 * (and turn) for the fills and per paint and width for the strokes; per style,
 * one text element for the music glyphs and one for the texts without spaces,
 * each character placed by the element's lists of x and y (`textRun`), and one
 * holding a span per longer text. Dashed lines, repeated glyphs, ellipses and
 * texts that would collapse keep an element each, drawn last. `advance` gives
 * where the characters of a text start.
 */
export function toVectorElements(commands: readonly DrawCommand[], dy = 0, advance: MeasureAdvance = textAdvances()): SVGElement[] {
  const paths = new Map<string, string[]>();
  const glyphRuns = new Map<string, Run>();
  const textRuns = new Map<string, TextCommand[]>();
  const spans = new Map<string, TextCommand[]>();
  const own: SVGElement[] = [];
  const add = <T,>(groups: Map<string, T[]>, key: string, item: T) => {
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  };
  for (const command of commands) {
    const glyphKey = glyphRunKey(command);
    if (glyphKey !== null && command.kind === "music") {
      const char = glyphInfo(command.name).char;
      const run = glyphRuns.get(glyphKey);
      if (run) {
        run.xs.push(command.x);
        run.ys.push(command.y + dy);
        run.text += char;
      } else glyphRuns.set(glyphKey, { first: command, xs: [command.x], ys: [command.y + dy], text: char });
      continue;
    }
    const textKey = textRunKey(command);
    if (textKey !== null && command.kind === "text") {
      add(textRuns, textKey, command);
      continue;
    }
    const span = spanKey(command);
    if (span !== null && command.kind === "text") {
      add(spans, span, command);
      continue;
    }
    const shared = sharedPath(command, dy);
    if (shared) add(paths, shared.key, shared.d);
    else own.push(toVectorElement(command, dy));
  }
  const merged: SVGElement[] = [];
  for (const [key, parts] of paths) {
    const [kind, paint, width] = key.split(" ");
    const made = element("path", { d: parts.join("") });
    if (kind === "f") made.setAttribute("class", filled(paint as Paint));
    else stroke(made, paint as Paint, Number(width));
    merged.push(made);
  }
  for (const run of glyphRuns.values()) merged.push(glyphRunElement(run));
  for (const texts of textRuns.values()) merged.push(textRunElement(texts, advance, dy));
  for (const texts of spans.values()) merged.push(texts.length === 1 ? toVectorElement(texts[0], dy) : spansElement(texts, dy));
  return [...merged, ...own];
}
