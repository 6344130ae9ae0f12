// Whether the page draws music in the music font: once its face has loaded, a
// notehead and a clef must have the advance and the ink the glyph table gives
// them. A web view that cannot use the font draws boxes or nothing instead.
import { glyphInfo } from "./glyphs";

// Large, so that a web view rounding to whole pixels stays close.
const SIZE = 400;
const PROBES = ["noteheadBlack", "gClef"];
/** How far a measure may stray, in staff spaces (a space is a quarter of the size). */
const SLACK = 0.1;

export interface MusicFontCheck {
  inUse: boolean;
  /** What differs from the table, for the log. */
  differences: string[];
}

let checked: Promise<MusicFontCheck> | undefined;

function differences(context: CanvasRenderingContext2D, name: string): string[] {
  const info = glyphInfo(name);
  const space = SIZE / 4;
  const m = context.measureText(info.char);
  const found: [string, number, number][] = [
    ["advance", m.width / space, info.advance],
    ["ascent", m.actualBoundingBoxAscent / space, info.bBoxNE[1]],
    ["descent", m.actualBoundingBoxDescent / space, -info.bBoxSW[1]],
  ];
  return found.filter(([, got, want]) => Math.abs(got - want) > SLACK).map(([what, got, want]) => `${name} ${what} ${got.toFixed(2)} against ${want.toFixed(2)}`);
}

/** The check, run once per page. */
export function checkMusicFont(): Promise<MusicFontCheck> {
  checked ??= document.fonts.load(`${SIZE}px Bravura`).catch(() => []).then(() => {
    const context = document.createElement("canvas").getContext("2d");
    if (!context) return { inUse: false, differences: ["no canvas to measure on"] };
    context.font = `${SIZE}px Bravura`;
    const found = PROBES.flatMap((name) => differences(context, name));
    return { inUse: found.length === 0, differences: found };
  });
  return checked;
}
