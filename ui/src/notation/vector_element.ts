// Turns drawing commands into vector elements. Texts from files reach the page
// only as text nodes; paints and fonts are classes and attributes, never markup
// or style attributes. A line's strokes and fills of one paint and width share
// one path, and its texts and music glyphs of one style share a text element.
import type { DrawCommand, Paint, TextCommand } from "./draw_command";
import { shiftPath } from "./draw_command";
import { glyphInfo } from "./glyphs";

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

/** Characters that may share a text run: one printable character that neither collapses nor reorders. */
const RUN_CHARACTER = /^[!-~\uE000-\uF8FF]$/;

interface Run {
  first: DrawCommand;
  xs: number[];
  ys: number[];
  text: string;
}

/** The key of the text run a command joins, or null when it keeps its own element. */
function runKey(command: DrawCommand): string | null {
  if (command.kind === "music") {
    if ((command.repeat ?? 1) > 1 || !RUN_CHARACTER.test(glyphInfo(command.name).char)) return null;
    return `m ${command.paint} ${command.size}`;
  }
  if (command.kind !== "text" || command.part === "barNumber" || !RUN_CHARACTER.test(command.text)) return null;
  return `t ${command.paint} ${command.size} ${command.bold} ${command.italic ?? false} ${command.anchor} ${command.part ?? ""}`;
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

/** One text element for single characters of one style, each at its own place. */
function runElement(run: Run): SVGElement {
  const made = toVectorElement(run.first);
  made.setAttribute("x", run.xs.join(" "));
  made.setAttribute("y", run.ys.join(" "));
  made.textContent = run.text;
  return made;
}

/**
 * A line's commands as few elements, moved down by `dy`: one path per paint
 * (and turn) for the fills and per paint and width for the strokes; per style,
 * one text element for single characters and music glyphs, each placed by the
 * element's lists of x and y, and one holding a span per longer text. Dashed
 * lines, repeated glyphs, ellipses and texts that would collapse keep an
 * element each, drawn last.
 */
export function toVectorElements(commands: readonly DrawCommand[], dy = 0): SVGElement[] {
  const paths = new Map<string, string[]>();
  const runs = new Map<string, Run>();
  const spans = new Map<string, TextCommand[]>();
  const own: SVGElement[] = [];
  for (const command of commands) {
    const key = runKey(command);
    if (key !== null && (command.kind === "text" || command.kind === "music")) {
      const text = command.kind === "text" ? command.text : glyphInfo(command.name).char;
      const run = runs.get(key);
      if (run) {
        run.xs.push(command.x);
        run.ys.push(command.y + dy);
        run.text += text;
      } else runs.set(key, { first: command, xs: [command.x], ys: [command.y + dy], text });
      continue;
    }
    const span = spanKey(command);
    if (span !== null && command.kind === "text") {
      const texts = spans.get(span);
      if (texts) texts.push(command);
      else spans.set(span, [command]);
      continue;
    }
    const shared = sharedPath(command, dy);
    if (!shared) {
      own.push(toVectorElement(command, dy));
      continue;
    }
    const parts = paths.get(shared.key);
    if (parts) parts.push(shared.d);
    else paths.set(shared.key, [shared.d]);
  }
  const merged: SVGElement[] = [];
  for (const [key, parts] of paths) {
    const [kind, paint, width] = key.split(" ");
    const made = element("path", { d: parts.join("") });
    if (kind === "f") made.setAttribute("class", filled(paint as Paint));
    else stroke(made, paint as Paint, Number(width));
    merged.push(made);
  }
  for (const run of runs.values()) merged.push(runElement(run));
  for (const texts of spans.values()) merged.push(texts.length === 1 ? toVectorElement(texts[0], dy) : spansElement(texts, dy));
  return [...merged, ...own];
}
