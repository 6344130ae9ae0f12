// Whether the page draws music in the music font: once its face has loaded, a
// notehead must measure as the glyph table says. A web view that cannot use
// the font draws the notation's symbols as boxes.
import { glyphAdvance, glyphInfo } from "./glyphs";

const SVG = "http://www.w3.org/2000/svg";
const SIZE = 32;

export interface MusicFontCheck {
  inUse: boolean;
  /** The notehead's advance as drawn and as the table gives it, in pixels at size 32. */
  measured: number;
  expected: number;
}

let checked: Promise<MusicFontCheck> | undefined;

function measure(): number {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("aria-hidden", "true");
  svg.style.position = "absolute";
  svg.style.visibility = "hidden";
  const text = document.createElementNS(SVG, "text");
  text.setAttribute("font-family", "Bravura");
  text.setAttribute("font-size", String(SIZE));
  text.textContent = glyphInfo("noteheadBlack").char;
  svg.appendChild(text);
  document.body.appendChild(svg);
  try {
    return text.getComputedTextLength();
  } finally {
    svg.remove();
  }
}

/** The check, run once per page. */
export function checkMusicFont(): Promise<MusicFontCheck> {
  checked ??= document.fonts.load(`${SIZE}px Bravura`).catch(() => []).then(() => {
    const measured = measure();
    const expected = glyphAdvance("noteheadBlack", SIZE);
    return { inUse: Math.abs(measured - expected) <= 0.02 * expected, measured, expected };
  });
  return checked;
}
