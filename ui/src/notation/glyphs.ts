// Lookups in the glyph table: the music-font characters and their metrics.
import { GLYPH_TABLE } from "./glyph_table";

export type Point = [number, number];

export interface GlyphRow {
  codepoint: number;
  advance: number;
  bBoxNE: Point;
  bBoxSW: Point;
  anchors?: Record<string, Point>;
}

export interface GlyphTable {
  fontVersion: number;
  glyphs: Record<string, GlyphRow>;
}

export interface GlyphInfo {
  char: string;
  advance: number;
  bBoxNE: Point;
  bBoxSW: Point;
  anchors: Record<string, Point>;
}

const infos = new Map<string, GlyphInfo>();

export function hasGlyph(name: string): boolean {
  return Object.hasOwn(GLYPH_TABLE.glyphs, name);
}

/** The glyph's character and metrics; throws for a name the table does not hold. */
export function glyphInfo(name: string): GlyphInfo {
  let info = infos.get(name);
  if (info) return info;
  if (!hasGlyph(name)) throw new Error(`no glyph ${name}`);
  const row = GLYPH_TABLE.glyphs[name];
  info = {
    char: String.fromCodePoint(row.codepoint),
    advance: row.advance,
    bBoxNE: row.bBoxNE,
    bBoxSW: row.bBoxSW,
    anchors: row.anchors ?? {},
  };
  infos.set(name, info);
  return info;
}

/** The glyph's width at font size `size` (a staff space is size / 4). */
export function glyphAdvance(name: string, size: number): number {
  return (glyphInfo(name).advance * size) / 4;
}
