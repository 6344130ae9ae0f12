// The notation model, the stylesheet reader and the layout over every real test file.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { model } from "@coderline/alphatab";
import { describe, expect, test } from "vitest";
import { readPass } from "../player/gp_reader";
import type { LaidOutLine } from "./layout_types";
import type { NotationModel } from "./model";
import { toNotationModel } from "./notation_model";
import { layOutTrack } from "./score_layout";
import { staffViewsFor } from "./staff_views";
import { readStylesheet, type StylePair } from "./stylesheet_reader";

const ROOT = "../../shared/testdata/guitarpro";
const files = existsSync(ROOT)
  ? readdirSync(ROOT).flatMap((folder) => readdirSync(`${ROOT}/${folder}`).map((f) => `${folder}/${f}`)).sort()
  : [];
const containers = files.filter((f) => /\.(gpx|gp)$/.test(f));
const measure = (text: string, font: { size: number }) => text.length * font.size * 0.6;

/** The path of the first number in `value` that is not finite, or null. */
function notFinite(value: unknown, path = ""): string | null {
  if (typeof value === "number") return Number.isFinite(value) ? null : path;
  if (typeof value === "string") return path.endsWith(".d") && /NaN|Infinity/.test(value) ? path : null;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const found = notFinite(value[i], `${path}[${i}]`);
      if (found) return found;
    }
  } else if (value && typeof value === "object") {
    for (const [key, inner] of Object.entries(value)) {
      if (key === "moved") continue;
      const found = notFinite(inner, `${path}.${key}`);
      if (found) return found;
    }
  }
  return null;
}

/** Fret texts of different columns that overlap on one string of a line. */
function overlappingFrets(lines: LaidOutLine[]): string[] {
  const found: string[] = [];
  lines.forEach((line, i) => {
    const byString = new Map<number, { x: number; half: number; text: string }[]>();
    for (const g of line.glyphs) {
      if (g.kind !== "text" || g.part !== "fret") continue;
      const list = byString.get(g.y) ?? [];
      list.push({ x: g.x, half: measure(g.text, { size: g.size }) / 2, text: g.text });
      byString.set(g.y, list);
    }
    for (const [y, list] of byString) {
      list.sort((a, b) => a.x - b.x);
      for (let k = 1; k < list.length; k++) {
        const a = list[k - 1];
        const b = list[k];
        if (Math.abs(a.x - b.x) > 1e-6 && a.x + a.half > b.x - b.half + 0.01) found.push(`line ${i} y ${y}: ${a.text}@${a.x.toFixed(1)} ${b.text}@${b.x.toFixed(1)}`);
      }
    }
  });
  return found.slice(0, 5);
}

function overlaps(notation: NotationModel): string[] {
  const found: string[] = [];
  notation.tracks.forEach((track) => track.staves.forEach((staff, s) => staff.bars.forEach((bar) => {
    for (const voice of bar.voices) {
      let end = -Infinity;
      for (const beat of voice.beats) {
        if (beat.grace) continue;
        if (beat.start < end - 0.5) found.push(`track ${track.index} staff ${s} bar ${bar.index} voice ${voice.index} at ${beat.start}`);
        end = Math.max(end, beat.start + beat.length);
      }
    }
  })));
  return found;
}

async function load(path: string): Promise<{ score: model.Score; sheet: StylePair[] | null; bytes: Uint8Array }> {
  const bytes = new Uint8Array(readFileSync(`${ROOT}/${path}`));
  const { score } = await readPass(bytes, "windows-1252");
  return { score, sheet: containers.includes(path) ? await readStylesheet(bytes) : null, bytes };
}

describe.skipIf(files.length === 0)("real files", () => {
  test("all are here", () => expect(files).toHaveLength(171));

  test.each(files)("%s: the model is finite, voices do not overlap, every track lays out", async (path) => {
    const { score, sheet } = await load(path);
    const notation = toNotationModel(score, new Map(), sheet);
    expect(notFinite(notation)).toBeNull();
    expect(overlaps(notation)).toEqual([]);
    expect(notation.masterBars).toHaveLength(score.masterBars.length);
    // Pitches and trills as alphaTab's notes give them.
    const wanted: [number, number | null][] = [];
    for (const track of score.tracks) for (const staff of track.staves) for (const bar of staff.bars) for (const voice of bar.voices) {
      if (voice.isEmpty) continue;
      for (const beat of voice.beats) {
        if (beat.isEmpty) continue;
        for (const note of beat.notes) {
          wanted.push([Math.min(127, Math.max(0, Math.round(note.displayValueWithoutBend))), note.isTrill ? note.trillFret : null]);
        }
      }
    }
    const made = notation.tracks.flatMap((t) => t.staves.flatMap((s) => s.bars.flatMap((b) => b.voices.flatMap((v) => v.beats.flatMap((beat) => beat.notes.map((n) => [n.pitch, n.trill]))))));
    expect(made).toEqual(wanted);
    notation.tracks.forEach((track, t) => {
      const notes = layOutTrack(notation, t, 800, measure, staffViewsFor("notes", track));
      expect(notFinite(notes.map((l) => [l.top, l.height, l.width, l.bars, l.beats, l.staves, l.glyphs]))).toBeNull();
      const lines = layOutTrack(notation, t, 800, measure, staffViewsFor("tab", track));
      expect(notFinite(lines.map((l) => [l.top, l.height, l.width, l.bars, l.beats, l.staves, l.glyphs]))).toBeNull();
      expect(overlappingFrets(lines), `track ${t}`).toEqual([]);
      const covered = lines.flatMap((l) => l.bars.flatMap((b) => Array.from({ length: b.last - b.index + 1 }, (_, i) => b.index + i)));
      expect(covered).toEqual(notation.masterBars.map((_, i) => i));
    });
  });

  test.each(containers)("%s: the stylesheet reader agrees with the keys alphaTab maps", async (path) => {
    const { score, sheet } = await load(path);
    expect(sheet, "a stylesheet").not.toBeNull();
    const last = (key: string) => sheet!.filter((p) => p.key === key).pop()?.value;
    expect(score.stylesheet.hideDynamics).toBe(last("StandardNotation/hideDynamics") ?? false);
    expect(score.stylesheet.extendBarLines).toBe(last("System/ExtendedBarLines") ?? false);
    const numbers = [model.BarNumberDisplay.AllBars, model.BarNumberDisplay.FirstOfSystem, model.BarNumberDisplay.Hide];
    expect(score.stylesheet.barNumberDisplay).toBe(numbers[last("System/barIndexDrawType") as number] ?? model.BarNumberDisplay.AllBars);
  });
});

test("a damaged or missing stylesheet counts as none", async () => {
  const good = readFileSync(`${ROOT}/${containers.find((f) => f.endsWith(".gp"))}`);
  const cut = new Uint8Array(good.subarray(0, good.length - 200));
  expect(await readStylesheet(cut)).toBeNull();
  expect(await readStylesheet(new TextEncoder().encode("BCFZ\u00ff\u00ff\u00ff\u007f"))).toBeNull();
  expect(await readStylesheet(new Uint8Array([0x42, 0x43, 0x46, 0x53, 1, 2]))).toBeNull();
  expect(await readStylesheet(new Uint8Array(10))).toBeNull();
});
