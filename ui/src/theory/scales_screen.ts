// The Scales screen's stored settings and the rules between them: each field
// checked on load, a root that follows the lowest string, and the exercise
// draft of the scale shown.
import type { StoredKey } from "../shell/store";
import { positionCount, positionInstructions, scalePositions, shapeFor } from "./scale_positions";
import { patternById, type ScalePattern } from "./scales";
import type { Tuning } from "./tuning";

export type ShapeSetting = "box" | "per-string";

export interface ScalesScreenSettings {
  root: number;
  pattern: string;
  position: number | null;
  fiveToneShape: ShapeSetting;
  sevenToneShape: ShapeSetting;
  labels: "degrees" | "notes";
  colours: boolean;
  degree: number;
}

export const DEFAULT_SCALES_SCREEN: ScalesScreenSettings = {
  root: 9,
  pattern: "minorPentatonic",
  position: null,
  fiveToneShape: "per-string",
  sevenToneShape: "box",
  labels: "degrees",
  colours: false,
  degree: 1,
};

const whole = (v: unknown, low: number, high: number): v is number => typeof v === "number" && Number.isInteger(v) && v >= low && v <= high;
const shape = (v: unknown, fallback: ShapeSetting): ShapeSetting => (v === "box" || v === "per-string" ? v : fallback);

export function readScalesScreen(value: unknown): ScalesScreenSettings {
  const o = typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_SCALES_SCREEN;
  const pattern = typeof o.pattern === "string" && patternById(o.pattern) ? o.pattern : d.pattern;
  const count = positionCount(patternById(pattern)!);
  return {
    root: whole(o.root, 0, 11) ? o.root : d.root,
    pattern,
    position: whole(o.position, 1, count) ? o.position : null,
    fiveToneShape: shape(o.fiveToneShape, d.fiveToneShape),
    sevenToneShape: shape(o.sevenToneShape, d.sevenToneShape),
    labels: o.labels === "degrees" || o.labels === "notes" ? o.labels : d.labels,
    colours: typeof o.colours === "boolean" ? o.colours : d.colours,
    degree: whole(o.degree, 1, 7) ? o.degree : d.degree,
  };
}

export const scalesScreenKey: StoredKey<ScalesScreenSettings> = {
  key: "chordova.scalesScreen",
  read(text) {
    if (text === null) return { ...DEFAULT_SCALES_SCREEN };
    try {
      return readScalesScreen(JSON.parse(text));
    } catch {
      return { ...DEFAULT_SCALES_SCREEN };
    }
  },
  write: (settings) => JSON.stringify(settings),
};

const lowest = (t: Tuning) => Math.min(...t.strings.filter((_, i) => i !== t.short));

/** A root on the old tuning's lowest string moves to the new one's; other roots stay. */
export function rootAfterTuning(root: number, before: Tuning, after: Tuning): number {
  return ((lowest(before) % 12) + 12) % 12 === root ? ((lowest(after) % 12) + 12) % 12 : root;
}

/** Picking a pattern keeps the position when the new one has that many, else shows all. */
export function withPattern(s: ScalesScreenSettings, next: ScalePattern): ScalesScreenSettings {
  const position = s.position !== null && s.position <= positionCount(next) ? s.position : null;
  return { ...s, pattern: next.id, position };
}

/** Left/Right through All, 1..n. */
export function cyclePosition(position: number | null, count: number, step: 1 | -1): number | null {
  const index = position === null ? 0 : position;
  const next = (index + step + count + 1) % (count + 1);
  return next === 0 ? null : next;
}

export interface ScaleDraft {
  mode: "scale";
  root: number;
  pattern: string;
  tuning: string;
  strings: number[];
  instructions: string;
}

/** The scale exercise of what the screen shows: instructions only with a shown position. */
export function scaleExerciseDraft(s: ScalesScreenSettings, tuning: Tuning, capo: number): ScaleDraft {
  const p = patternById(s.pattern)!;
  let instructions = "";
  if (s.position !== null) {
    const sounding = { ...tuning, strings: tuning.strings.map((x) => x + capo) };
    const positions = scalePositions(s.root, p, sounding);
    const shown = positions[s.position - 1];
    if (shown) instructions = positionInstructions(shown, positions.length, shapeFor(p, s), capo) ?? "";
  }
  return { mode: "scale", root: s.root, pattern: p.id, tuning: tuning.id, strings: [...tuning.strings], instructions };
}
