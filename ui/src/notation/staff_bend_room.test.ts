// Small bend heads on real files stay clear of bar lines and of other note heads.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { readPass } from "../player/gp_reader";
import type { DrawCommand } from "./draw_command";
import { glyphAdvance } from "./glyphs";
import type { LaidOutLine } from "./layout_types";
import { NOTATION_MUSIC_SIZE } from "./layout_metrics";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";

const ROOT = "../../shared/testdata/guitarpro";
const files = existsSync(ROOT)
  ? readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`)).filter((f) => /bend/.test(f)).sort()
  : [];
const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;
const NOTES = [{ kind: "standard" as const, staff: 0 }];
const SMALL = 0.65 * NOTATION_MUSIC_SIZE;
type Music = Extract<DrawCommand, { kind: "music" }>;

/** Small bend heads that meet a bar line or a full-size head, per line. */
export function crowdedBendHeads(lines: LaidOutLine[]): string[] {
  const found: string[] = [];
  lines.forEach((line, i) => {
    const music = line.glyphs.filter((g): g is Music => g.kind === "music");
    const small = music.filter((g) => g.name === "noteheadBlack" && Math.abs(g.size - SMALL) < 1e-6);
    const heads = music.filter((g) => g.name.startsWith("notehead") && g.size === NOTATION_MUSIC_SIZE);
    const barLines = line.glyphs.flatMap((g) =>
      g.kind === "line" && g.paint === "barLine" && g.x1 === g.x2 ? [[g.x1 - g.width / 2, g.x1 + g.width / 2]]
        : g.kind === "rect" && g.paint === "barLine" ? [[g.x, g.x + g.w]] : []);
    const sw = glyphAdvance("noteheadBlack", SMALL);
    for (const s of small) {
      const [a, b] = [s.x, s.x + sw];
      if (barLines.some(([l, r]) => a < r && l < b)) found.push(`line ${i}: small head at ${a.toFixed(1)} on a bar line`);
      for (const h of heads) {
        const w = glyphAdvance(h.name, h.size);
        if (a < h.x + w && h.x < b && Math.abs(s.y - h.y) < 8) found.push(`line ${i}: small head at ${a.toFixed(1)} on the head at ${h.x.toFixed(1)}`);
      }
    }
  });
  return found;
}

describe.skipIf(files.length === 0)("bends on the staff of real files", () => {
  test.each(files)("%s: no small head meets a bar line or a note head", async (path) => {
    const { score } = await readPass(new Uint8Array(readFileSync(`${ROOT}/${path}`)), "windows-1252");
    const notation = toNotationModel(score, new Map(), null);
    notation.tracks.forEach((track, t) => {
      if (track.percussion) return;
      for (const width of [500, 800, 1200]) {
        expect(crowdedBendHeads(layOutTrack(notation, t, width, measure, NOTES)), `track ${t} at ${width}`).toEqual([]);
      }
    });
  });
});
