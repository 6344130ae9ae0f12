// Turns drawing commands into vector elements. Texts from files reach the page
// only as text nodes; paints and fonts are classes and attributes, never markup
// or style attributes. A line's strokes and fills of one paint and width share
// one path, and its texts and music glyphs of one style share a text element.
import type { DrawCommand, MusicCommand, Paint, TextCommand } from "./draw_command";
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

/**
 * A number as path and list text, to a thousandth of a unit (far below a
 * pixel): the same text as `String` gives for the rounded value, written from
 * integers, which is quicker than formatting the fraction.
 */
export function decimal(value: number): string {
  const k = Math.round(value * 1000);
  const a = k < 0 ? -k : k;
  const frac = a % 1000;
  const whole = (a - frac) / 1000;
  const head = k < 0 && a !== 0 ? `-${whole}` : `${whole}`;
  if (frac === 0) return head;
  if (frac % 100 === 0) return `${head}.${frac / 100}`;
  if (frac % 10 === 0) return `${head}${frac < 100 ? ".0" : "."}${frac / 10}`;
  return `${head}${frac < 10 ? ".00" : frac < 100 ? ".0" : "."}${frac}`;
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * The end of the number starting at `i` in `d` (a sign, digits with at most
 * one point, an exponent), or `i` when there is none.
 */
function numberEnd(d: string, i: number): number {
  let j = i;
  if (d.charCodeAt(j) === 43 || d.charCodeAt(j) === 45) j++;
  let digits = 0;
  while (isDigit(d.charCodeAt(j))) j++, digits++;
  if (d.charCodeAt(j) === 46) {
    j++;
    while (isDigit(d.charCodeAt(j))) j++, digits++;
  }
  if (digits === 0) return i;
  if ((d.charCodeAt(j) | 32) === 101) {
    let k = j + 1;
    if (d.charCodeAt(k) === 43 || d.charCodeAt(k) === 45) k++;
    if (isDigit(d.charCodeAt(k))) {
      while (isDigit(d.charCodeAt(k))) k++;
      j = k;
    }
  }
  return j;
}

/**
 * A path of absolute moves, lines and curves moved down by `dy`, with the way
 * its outline turns (the sign of the area of its points as a polygon): fills
 * that turn the same way can share a path without cutting holes where they
 * overlap. Null for any other path.
 */
export function placedPath(d: string, dy: number): { d: string; turn: 1 | -1 } | null {
  let out = "";
  let area = 0;
  // The first and last point of the outline being read, while it has one.
  let open = false;
  let fx = 0, fy = 0, lx = 0, ly = 0;
  let x = 0;
  let haveX = false;
  let afterNumber = false;
  const close = () => {
    if (open) area += lx * fy - fx * ly;
    open = false;
  };
  for (let i = 0; i < d.length;) {
    const c = d.charCodeAt(i);
    if (c === 32 || c === 44 || c === 9 || c === 10 || c === 13) {
      i++;
      continue;
    }
    const j = numberEnd(d, i);
    if (j === i) {
      const letter = d[i];
      if (!"MLQCTSZ".includes(letter) || haveX) return null;
      if (letter === "M" || letter === "Z") close();
      out += letter;
      afterNumber = false;
      i++;
      continue;
    }
    const value = Number(d.slice(i, j));
    i = j;
    if (!haveX) {
      x = value;
      haveX = true;
      continue;
    }
    haveX = false;
    if (open) area += lx * value - x * ly;
    else [open, fx, fy] = [true, x, value];
    [lx, ly] = [x, value];
    out += `${afterNumber ? " " : ""}${decimal(x)} ${decimal(value + dy)}`;
    afterNumber = true;
  }
  if (haveX) return null;
  close();
  return { d: out, turn: area >= 0 ? 1 : -1 };
}

/** How a shared path paints: a fill of one paint turning one way, or a stroke of one paint and width. */
interface PathGroup {
  fill: boolean;
  paint: Paint;
  width: number;
  parts: string[];
}

/**
 * The path text of a command drawn as part of a shared path, with the turn
 * of a fill (0 for a stroke) and the width of a stroke, or null when it
 * keeps its own element.
 */
function sharedPath(command: DrawCommand, dy: number): { d: string; turn: number; width: number } | null {
  switch (command.kind) {
    case "line": {
      if (command.dashed) return null;
      const { x1, x2, y1, y2 } = command;
      const to = y1 === y2 ? `H${decimal(x2)}` : x1 === x2 ? `V${decimal(y2 + dy)}` : `L${decimal(x2)} ${decimal(y2 + dy)}`;
      return { d: `M${decimal(x1)} ${decimal(y1 + dy)}${to}`, turn: 0, width: command.width };
    }
    case "rect": {
      const w = decimal(command.w);
      const d = `M${decimal(command.x)} ${decimal(command.y + dy)}h${w}v${decimal(command.h)}h${w.startsWith("-") ? w.slice(1) : `-${w}`}Z`;
      return { d, turn: command.w * command.h >= 0 ? 1 : -1, width: 0 };
    }
    case "path": {
      // Each path starts its own outline; one that does not begin with an absolute move keeps its element.
      if (!command.d.startsWith("M")) return null;
      const placed = placedPath(command.d, dy);
      if (!placed) return null;
      return { d: placed.d, turn: command.fill ? placed.turn : 0, width: command.width };
    }
    default:
      return null;
  }
}

/**
 * Groups kept in the order they were first asked for, each found by up to
 * four key parts: nested maps on the parts themselves, where a key text made
 * for every command would be built and hashed anew each time.
 */
class Groups<V> {
  readonly list: V[] = [];
  private readonly top = new Map<unknown, Map<unknown, Map<unknown, Map<unknown, V>>>>();

  find(a: unknown, b: unknown, c: unknown, d: unknown): V | undefined {
    return this.top.get(a)?.get(b)?.get(c)?.get(d);
  }

  add(a: unknown, b: unknown, c: unknown, d: unknown, value: V): V {
    let second = this.top.get(a);
    if (!second) this.top.set(a, (second = new Map()));
    let third = second.get(b);
    if (!third) second.set(b, (third = new Map()));
    let fourth = third.get(c);
    if (!fourth) third.set(c, (fourth = new Map()));
    fourth.set(d, value);
    this.list.push(value);
    return value;
  }
}

/** Characters that may share a glyph run: one printable character that neither collapses nor reorders. */
const RUN_CHARACTER = /^[!-~\uE000-\uF8FF]$/;

/** Printable characters without spaces, which neither collapse nor reorder. */
const RUN_CHARACTERS = /^[!-~\uE000-\uF8FF]+$/;

/** Letters side by side, which the font may draw as one glyph ("fi"). */
const LETTER_PAIR = /[A-Za-z]{2}/;

/**
 * Whether a text may share a text run, where each character is placed apart:
 * not one that would collapse or reorder, nor one whose letters the font may
 * join, which placing them apart would part (such texts keep their shape as
 * spans).
 */
const runText = (text: string) => RUN_CHARACTERS.test(text) && !LETTER_PAIR.test(text);

interface Run {
  first: MusicCommand;
  xs: number[];
  ys: number[];
  text: string;
}

/** The glyph of a music command that may join its style's glyph run, or null when it keeps its own element. */
function runGlyph(command: MusicCommand): string | null {
  if ((command.repeat ?? 1) > 1) return null;
  const char = glyphInfo(command.name).char;
  return RUN_CHARACTER.test(char) ? char : null;
}

/** The weight and slant of a text as one number, a part of its group's key. */
const faceOf = (command: TextCommand) => (command.bold ? 1 : 0) + (command.italic ? 2 : 0);

/**
 * Texts of one font as one run of characters, every character at its own x:
 * where it is drawn when its text stands alone at the text's anchor, the
 * text's start being its x less all (end), half (middle) or none (start) of
 * its width. The texts follow one another without a joining character, which
 * would be one more placed character to lay out; `lengths` tells them apart.
 */
export function textRun(texts: readonly TextCommand[], advance: MeasureAdvance, dy = 0): { text: string; xs: string; ys: string; lengths: number[] } {
  const xs: string[] = [];
  const ys: string[] = [];
  let text = "";
  const lengths: number[] = [];
  for (const t of texts) {
    const { width, starts } = advance(t.text, t);
    const left = t.anchor === "start" ? t.x : t.anchor === "middle" ? t.x - width / 2 : t.x - width;
    const y = decimal(t.y + dy);
    for (const start of starts) {
      xs.push(decimal(left + start));
      ys.push(y);
    }
    text += t.text;
    lengths.push(t.text.length);
  }
  return { text, xs: xs.join(" "), ys: ys.join(" "), lengths };
}

/** A text that may be one span of a shared text element: no white space at its ends or doubled inside, which would collapse. */
const SPAN_TEXT = /^\S(?:(?! {2})[^\t\n\r])*$/;

/** Whether a longer text may join a shared text element as a span. */
const spanText = (text: string) => SPAN_TEXT.test(text) && !/\s$/.test(text);

/** One text element holding a span per text, each span at its text's place and with its part. */
function spansElement(texts: TextCommand[], dy: number): SVGElement {
  const first = texts[0];
  const made = element("text", { "font-size": first.size, "text-anchor": first.anchor, class: `${filled(first.paint)} notation-text` });
  if (first.bold) made.setAttribute("font-weight", "600");
  if (first.italic) made.setAttribute("font-style", "italic");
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
  const { first } = run;
  const made = element("text", { x: run.xs.join(" "), y: run.ys.join(" "), "font-size": first.size, "font-family": "Bravura", class: filled(first.paint) });
  made.textContent = run.text;
  return made;
}

/**
 * One text element for the texts of one font (a lone text keeps its own),
 * each character at its own place, with the length of each text in
 * `data-lengths`.
 */
function textRunElement(texts: TextCommand[], advance: MeasureAdvance, dy: number): SVGElement {
  const first = texts[0];
  if (texts.length === 1) return toVectorElement(first, dy);
  const run = textRun(texts, advance, dy);
  const made = element("text", { x: run.xs, y: run.ys, "font-size": first.size, class: `${filled(first.paint)} notation-text` });
  if (first.bold) made.setAttribute("font-weight", "600");
  if (first.italic) made.setAttribute("font-style", "italic");
  if (first.part) made.setAttribute("data-part", first.part);
  made.setAttribute("data-lengths", run.lengths.join(" "));
  made.textContent = run.text;
  return made;
}

/**
 * A line's commands as few elements, moved down by `dy`: one path per paint
 * (and turn) for the fills and per paint and width for the strokes; per style,
 * one text element for the music glyphs and one for the texts whose characters
 * may be placed apart (`runText`), each character placed by the element's
 * lists of x and y (`textRun`), and one holding a span per longer text.
 * Dashed lines, repeated glyphs, ellipses and texts that would collapse keep
 * an element each, drawn last. `advance` gives where the characters of a text
 * start.
 */
export function toVectorElements(commands: readonly DrawCommand[], dy = 0, advance: MeasureAdvance = textAdvances()): SVGElement[] {
  const paths = new Groups<PathGroup>();
  const glyphRuns = new Groups<Run>();
  const textRuns = new Groups<TextCommand[]>();
  const spans = new Groups<TextCommand[]>();
  const own: SVGElement[] = [];
  for (const command of commands) {
    if (command.kind === "music") {
      const char = runGlyph(command);
      if (char !== null) {
        const run = glyphRuns.find(command.paint, command.size, 0, 0);
        if (run) {
          run.xs.push(command.x);
          run.ys.push(command.y + dy);
          run.text += char;
        } else glyphRuns.add(command.paint, command.size, 0, 0, { first: command, xs: [command.x], ys: [command.y + dy], text: char });
        continue;
      }
    } else if (command.kind === "text") {
      const face = faceOf(command);
      if (runText(command.text)) {
        const part = command.part ?? "";
        const run = textRuns.find(command.paint, command.size, face, part);
        if (run) run.push(command);
        else textRuns.add(command.paint, command.size, face, part, [command]);
        continue;
      }
      if (spanText(command.text)) {
        const list = spans.find(command.paint, command.size, face, command.anchor);
        if (list) list.push(command);
        else spans.add(command.paint, command.size, face, command.anchor, [command]);
        continue;
      }
    } else {
      const shared = sharedPath(command, dy);
      if (shared) {
        const fill = shared.turn !== 0;
        const how = fill ? shared.turn : shared.width;
        const group = paths.find(fill, command.paint, how, 0) ?? paths.add(fill, command.paint, how, 0, { fill, paint: command.paint, width: shared.width, parts: [] });
        group.parts.push(shared.d);
        continue;
      }
    }
    own.push(toVectorElement(command, dy));
  }
  const merged: SVGElement[] = [];
  for (const group of paths.list) {
    const made = element("path", { d: group.parts.join("") });
    if (group.fill) made.setAttribute("class", filled(group.paint));
    else stroke(made, group.paint, group.width);
    merged.push(made);
  }
  for (const run of glyphRuns.list) merged.push(glyphRunElement(run));
  for (const texts of textRuns.list) merged.push(textRunElement(texts, advance, dy));
  for (const texts of spans.list) merged.push(texts.length === 1 ? toVectorElement(texts[0], dy) : spansElement(texts, dy));
  return [...merged, ...own];
}
