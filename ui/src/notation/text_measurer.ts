// Widths of texts in the interface's sans-serif font, measured once each by a
// hidden vector text element and kept for the life of the interface.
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

function documentMeasure(): MeasureText {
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
  return (value, font) => {
    text.setAttribute("font-size", String(font.size));
    text.setAttribute("font-weight", font.bold ? "600" : "400");
    text.setAttribute("font-style", font.italic ? "italic" : "normal");
    node.data = value;
    return text.getComputedTextLength();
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
