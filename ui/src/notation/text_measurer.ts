// Widths of texts in the interface's sans-serif font, measured once each by a
// hidden vector text element and kept for the life of the interface; and where
// each character of a text starts, by which the painter places text runs.
const SVG = "http://www.w3.org/2000/svg";

export interface TextFont {
  size: number;
  bold?: boolean;
  italic?: boolean;
}

export type MeasureText = (text: string, font: TextFont) => number;

/** A measure function that keeps what it measured. */
export interface TextMeasurer extends MeasureText {
  /** How many measurements are cached. */
  readonly cached: number;
}

export function measureKey(text: string, font: TextFont): string {
  return `${font.size}|${font.bold ? "b" : ""}${font.italic ? "i" : ""}|${text}`;
}

/** A caching measurer over `raw`, which reads one rendered width. */
export function cachingMeasurer(raw: MeasureText): TextMeasurer {
  const cache = new Map<string, number>();
  const measure = (text: string, font: TextFont) => {
    const key = measureKey(text, font);
    let width = cache.get(key);
    if (width === undefined) {
      width = raw(text, font);
      cache.set(key, width);
    }
    return width;
  };
  return Object.defineProperty(measure, "cached", { get: () => cache.size }) as TextMeasurer;
}

/** A text's drawn width and the start of each of its characters from the first, unrounded. */
export interface Advance {
  width: number;
  starts: number[];
}

export type MeasureAdvance = (text: string, font: TextFont) => Advance;

/** A hidden vector text element in the interface's font, set to `font`. */
function hiddenText(): { text: SVGTextElement; set: (value: string, font: TextFont) => void } {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("width", "0");
  svg.setAttribute("height", "0");
  // Set through the object model: the page's policy refuses style attributes.
  svg.style.position = "absolute";
  svg.style.visibility = "hidden";
  svg.style.overflow = "hidden";
  svg.style.left = "0";
  svg.style.top = "0";
  const text = document.createElementNS(SVG, "text");
  text.style.fontFamily = "var(--font-sans)";
  const node = document.createTextNode("");
  text.appendChild(node);
  svg.appendChild(text);
  document.body.appendChild(svg);
  const set = (value: string, font: TextFont) => {
    text.setAttribute("font-size", String(font.size));
    text.setAttribute("font-weight", font.bold ? "600" : "400");
    text.setAttribute("font-style", font.italic ? "italic" : "normal");
    node.data = value;
  };
  return { text, set };
}

function documentMeasure(): MeasureText {
  const { text, set } = hiddenText();
  return (value, font) => {
    set(value, font);
    return text.getComputedTextLength();
  };
}

/** Advances read from the characters' positions, which are not rounded as the computed length is (to 1/64 pixel). */
function documentAdvance(): MeasureAdvance {
  const { text, set } = hiddenText();
  return (value, font) => {
    set(value, font);
    const start = text.getStartPositionOfChar(0).x;
    const starts = Array.from(value, (_, i) => text.getStartPositionOfChar(i).x - start);
    return { width: text.getEndPositionOfChar(value.length - 1).x - start, starts };
  };
}

let shared: TextMeasurer | undefined;

/** The one measurer of the page, made on first use. */
export function textMeasurer(): TextMeasurer {
  if (!shared) {
    let raw: MeasureText | undefined;
    shared = cachingMeasurer((value, font) => (raw ??= documentMeasure())(value, font));
  }
  return shared;
}

let advances: MeasureAdvance | undefined;

/** The one advance measurer of the page, made on first use. */
export function textAdvances(): MeasureAdvance {
  if (!advances) {
    let raw: MeasureAdvance | undefined;
    const cache = new Map<string, Advance>();
    advances = (value, font) => {
      const key = measureKey(value, font);
      let found = cache.get(key);
      if (!found) {
        found = (raw ??= documentAdvance())(value, font);
        cache.set(key, found);
      }
      return found;
    };
  }
  return advances;
}
