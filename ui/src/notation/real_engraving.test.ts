// Engraving checks over the real test files: bend heads, mark rows and percussion symbols keep clear of each other.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { readPass } from "../player/gp_reader";
import type { DrawCommand } from "./draw_command";
import { glyphAdvance } from "./glyphs";
import type { LaidOutLine } from "./layout_types";
import { NOTATION_MUSIC_SIZE } from "./layout_metrics";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { staffViewsFor } from "./staff_views";

const ROOT = "../../shared/testdata/guitarpro";
const all = existsSync(ROOT)
  ? readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`)).sort()
  : [];
const files = all.filter((f) => /bend/.test(f));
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

async function modelOf(path: string) {
  const { score } = await readPass(new Uint8Array(readFileSync(`${ROOT}/${path}`)), "windows-1252");
  return toNotationModel(score, new Map(), null);
}

describe.skipIf(files.length === 0)("bends on the staff of real files", () => {
  test.each(files)("%s: no small head meets a bar line or a note head", async (path) => {
    const notation = await modelOf(path);
    notation.tracks.forEach((track, t) => {
      if (track.percussion) return;
      for (const width of [500, 800, 1200]) {
        expect(crowdedBendHeads(layOutTrack(notation, t, width, measure, NOTES)), `track ${t} at ${width}`).toEqual([]);
      }
    });
  });
});

/** Mark boxes of one side of a staff that overlap a box of another row, or touch it. */
export function crowdedRows(lines: LaidOutLine[]): string[] {
  const found: string[] = [];
  lines.forEach((line, i) => {
    const boxes = line.rows;
    for (const a of boxes) for (const b of boxes) {
      if (a.row >= b.row || Math.floor(a.row / 100) !== Math.floor(b.row / 100)) continue;
      const apart = Math.max(a.y - (b.y + b.h), b.y - (a.y + a.h));
      if (a.x < b.x + b.w && b.x < a.x + a.w && apart < 1) found.push(`line ${i}: ${a.kind} row ${a.row} and ${b.kind} row ${b.row} ${apart.toFixed(2)} apart`);
    }
  });
  return found.slice(0, 5);
}

/** Percussion technique symbols whose ink reaches left into the clef block of a line start. */
export function techniquesOnClefs(lines: LaidOutLine[]): string[] {
  const found: string[] = [];
  lines.forEach((line, i) => {
    const music = line.glyphs.filter((g): g is Music => g.kind === "music");
    const clef = music.find((g) => g.name === "unpitchedPercussionClef1" && g.x < line.bars[0].x + line.bars[0].width);
    if (!clef) return;
    const clefRight = clef.x + glyphAdvance(clef.name, clef.size);
    for (const g of music) {
      if (!["pictEdgeOfCymbal", "stringsUpBow", "stringsDownBow", "articStaccatoAbove", "noteheadParenthesis"].includes(g.name)) continue;
      if (g.x < clefRight + 1 && g.x + glyphAdvance(g.name, g.size) > clef.x) found.push(`line ${i}: ${g.name} at ${g.x.toFixed(1)} over the clef ending at ${clefRight.toFixed(1)}`);
    }
  });
  return found;
}

describe.skipIf(all.length === 0)("marks and symbols of real files", () => {
  test.each(all)("%s: mark rows stay apart and percussion symbols clear the clef", async (path) => {
    const notation = await modelOf(path);
    notation.tracks.forEach((track, t) => {
      for (const views of [undefined, staffViewsFor("notes", track)]) {
        const lines = layOutTrack(notation, t, 800, measure, views);
        expect(crowdedRows(lines), `track ${t}`).toEqual([]);
        if (track.percussion) expect(techniquesOnClefs(lines), `track ${t}`).toEqual([]);
      }
    });
  });
});
