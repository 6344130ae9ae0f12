import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import type { DrawCommand } from "./draw_command";
import { shiftCommand, shiftPath } from "./draw_command";
import { GLYPH_TABLE } from "./glyph_table";
import { glyphAdvance, glyphInfo, hasGlyph } from "./glyphs";
import { cachingMeasurer } from "./text_measurer";

const FONTS = join(import.meta.dirname, "../../../../shared/testdata/fonts");

describe("glyph table", () => {
  test.each([
    { name: "noteheadBlack", size: 32, advance: 9.44 },
    { name: "augmentationDot", size: 32, advance: 3.2 },
    { name: "noteheadBlack", size: 24, advance: 7.08 },
  ])("$name at $size is $advance wide", ({ name, size, advance }) => {
    expect(glyphAdvance(name, size)).toBeCloseTo(advance, 10);
  });

  test("lookups carry the anchors the drawing uses", () => {
    const head = glyphInfo("noteheadBlack");
    expect(head.char).toBe("\uE0A4");
    expect([head.bBoxSW, head.bBoxNE]).toEqual([[0, -0.5], [1.18, 0.5]]);
    expect([head.anchors.stemUpSE, head.anchors.stemDownNW]).toEqual([[1.18, 0.168], [0, -0.168]]);
    const flag = glyphInfo("flag8thUp").anchors;
    expect([flag.stemUpNW, flag.graceNoteSlashSW, flag.graceNoteSlashNE]).toEqual([[0, -0.04], [-0.644, -2.456], [1.284, -0.796]]);
    expect(glyphInfo("augmentationDot").anchors).toEqual({});
    expect([hasGlyph("brace"), hasGlyph("noteheadSquareWhite"), hasGlyph("toString")]).toEqual([true, false, false]);
    expect(() => glyphInfo("noteheadSquareWhite")).toThrow();
  });

  test.skipIf(!existsSync(FONTS))("the committed table is what the generator makes from the font metadata", () => {
    const out = join(mkdtempSync(join(tmpdir(), "glyphs-")), "glyph_table.ts");
    execFileSync("node", [join(import.meta.dirname, "../../tools/generate-glyph-table.mjs"), FONTS, out]);
    expect(readFileSync(out, "utf8")).toBe(readFileSync(join(import.meta.dirname, "glyph_table.ts"), "utf8"));
    expect(GLYPH_TABLE.fontVersion).toBe(1.392);
    expect(Object.keys(GLYPH_TABLE.glyphs)).toHaveLength(133);
  });
});

describe("shiftCommand", () => {
  test.each([
    { d: "M10,20L30,40", dy: 5, moved: "M10 25L30 45" },
    { d: "M1,2h5v3h-5Z", dy: 5, moved: "M1 7h5v3h-5Z" },
    { d: "M0 0 C1 2 3 4 5 6 Q7 8 9 10", dy: 1, moved: "M0 1C1 3 3 5 5 7Q7 9 9 11" },
    { d: "M0,0V10H4A2,2 0 0 1 6,8Z", dy: -2, moved: "M0 -2V8H4A2 2 0 0 1 6 6Z" },
    { d: "M1e1,-2.5e-1L.5,3", dy: 1, moved: "M10 0.75L0.5 4" },
  ])("$d by $dy", ({ d, dy, moved }) => {
    expect(shiftPath(d, dy)).toBe(moved);
  });

  test("every kind moves only its vertical fields; 0 returns the command itself", () => {
    const commands: DrawCommand[] = [
      { kind: "text", x: 1, y: 2, text: "5", size: 13, bold: false, anchor: "middle", paint: "text" },
      { kind: "music", name: "noteheadBlack", x: 1, y: 2, size: 32, paint: "text" },
      { kind: "rect", x: 1, y: 2, w: 3, h: 4, paint: "text" },
      { kind: "line", x1: 1, y1: 2, x2: 3, y2: 4, width: 1, paint: "staff" },
      { kind: "ellipse", cx: 1, cy: 2, rx: 3, ry: 4, width: 0, paint: "barLine" },
    ];
    expect(commands.map((c) => shiftCommand(c, 10))).toEqual([
      { ...commands[0], y: 12 }, { ...commands[1], y: 12 }, { ...commands[2], y: 12 },
      { ...commands[3], y1: 12, y2: 14 }, { ...commands[4], cy: 12 },
    ]);
    expect(shiftCommand(commands[0], 0)).toBe(commands[0]);
  });
});

test("text widths are cached by size, weight, style and text", () => {
  const asked: string[] = [];
  const measurer = cachingMeasurer((text, font) => {
    asked.push(`${text}@${font.size}${font.bold ? "b" : ""}`);
    return text.length * font.size;
  });
  expect(measurer("12", { size: 11, bold: true })).toBe(22);
  measurer("12", { size: 11 });
  measurer("12", { size: 11, bold: true });
  measurer("12", { size: 11, italic: true });
  measurer("1|2", { size: 11 });
  expect(measurer.cached).toBe(4);
  expect(asked).toEqual(["12@11b", "12@11", "12@11", "1|2@11"]);
});
