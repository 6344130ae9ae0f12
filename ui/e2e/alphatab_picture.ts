// alphaTab's own rendering of a track, for screenshots beside the program's:
// its SVG parts at a width, and a page that shows them in its music font.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { model, rendering, Settings, StaveProfile } from "@coderline/alphatab";

export interface Picture {
  html: string;
  parts: number;
}

/** A page of alphaTab's drawing of `track` as tablature or notation, `width` pixels wide. */
export function alphaTabPicture(score: model.Score, track: number, notation: "tab" | "notes", width: number): Picture {
  const settings = new Settings();
  settings.core.engine = "svg";
  settings.core.useWorkers = false;
  settings.core.enableLazyLoading = false;
  settings.display.staveProfile = notation === "tab" && !score.tracks[track].isPercussion ? StaveProfile.Tab : StaveProfile.Score;
  const renderer = new rendering.ScoreRenderer(settings);
  renderer.width = width;
  const parts: { x: number; y: number; height: number; svg: string }[] = [];
  renderer.partialRenderFinished.on((result) => {
    if (result.renderResult === null) renderer.renderResult(result.id);
    else parts.push({ x: result.x, y: result.y, height: result.height, svg: String(result.renderResult) });
  });
  renderer.renderScore(score, [track]);
  renderer.destroy();
  const font = readFileSync(join(import.meta.dirname, "../node_modules/@coderline/alphatab/dist/font/Bravura.woff2")).toString("base64");
  const size = settings.display.resources.engravingSettings.musicFontSize;
  const height = Math.max(0, ...parts.map((p) => p.y + p.height));
  const placed = parts.map((p) => `<div style="position:absolute;left:${p.x}px;top:${p.y}px">${p.svg}</div>`).join("");
  const html = `<!doctype html><html><head><style>
    @font-face { font-family: 'alphaTab'; src: url(data:font/woff2;base64,${font}) format('woff2'); font-display: block; }
    body { margin: 0; background: white; }
    .surface .at { font-family: 'alphaTab'; font-style: normal; font-weight: normal; line-height: 1; font-size: ${size}px; overflow: visible !important; }
  </style></head><body><div class="surface" style="position:relative;width:${width}px;height:${height}px">${placed}</div></body></html>`;
  return { html, parts: parts.length };
}
