// The exercise page's rules without the page: which key does what and when,
// how the page's controls change the stored practice settings, the scale
// preview's notes and the chord grid.
import { BPM, EVERY, INCREASE, rampWith, snap, type RampValues } from "../tools/metronome_model";

export type PageKey =
  | { kind: "playOrPause" }
  | { kind: "stop" }
  | { kind: "tempo"; step: number }
  | { kind: "tap" }
  | { kind: "loop" }
  | { kind: "countIn" }
  | { kind: "click" }
  | { kind: "rate" }
  | { kind: "next" }
  | { kind: "previous" }
  | { kind: "cancelCountIn" };

export interface KeyFacts {
  key: string;
  shift: boolean;
  repeat: boolean;
  /** Command, Control or Option held, or a dialog, menu or list box open. */
  blocked: boolean;
  inTextField: boolean;
  inSlider: boolean;
}

export interface PageFacts {
  status: "stopped" | "paused" | "playing" | "countingIn";
  rampOn: boolean;
  isTab: boolean;
  hasSelection: boolean;
  inRoutine: boolean;
  canGoBack: boolean;
}

/**
 * The action of a key press, or null when the key does nothing here. A held
 * key repeats only for the tempo; other repeats answer null (the page still
 * prevents their default).
 */
export function pageKey(k: KeyFacts, p: PageFacts): PageKey | null {
  if (k.blocked || k.inTextField) return null;
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  const sounding = p.status === "playing" || p.status === "countingIn";
  if (key === "ArrowUp" || key === "ArrowDown") {
    if (p.rampOn || k.inSlider) return null;
    const size = k.shift ? 5 : 1;
    return { kind: "tempo", step: key === "ArrowUp" ? size : -size };
  }
  if (k.repeat) return null;
  switch (key) {
    case " ":
      return { kind: "playOrPause" };
    case "Enter":
      return { kind: "stop" };
    case "t":
      return p.rampOn ? null : { kind: "tap" };
    case "l":
      return p.isTab && p.hasSelection ? { kind: "loop" } : null;
    case "c":
      return sounding ? null : { kind: "countIn" };
    case "m":
      return { kind: "click" };
    case "r":
      return !p.inRoutine && (p.status === "stopped" || p.status === "paused") ? { kind: "rate" } : null;
    case "n":
      return p.inRoutine ? { kind: "next" } : null;
    case "p":
      return p.inRoutine && p.canGoBack ? { kind: "previous" } : null;
    case "Escape":
      return p.status === "countingIn" ? { kind: "cancelCountIn" } : null;
  }
  return null;
}

export interface StoredRamp extends RampValues {
  on: boolean;
}

/** A ramp field set from the page, snapped to its range; start and target keep their order. */
export function rampChange(ramp: StoredRamp, field: keyof RampValues, value: number): StoredRamp {
  const range = field === "increase" ? INCREASE : field === "every" ? EVERY : BPM;
  return rampWith(ramp, field, snap(value, range));
}

/** The stored track volumes: tracks not at 100 %, sorted by track. */
export function storedVolumes(volumes: ReadonlyMap<number, number>): [number, number][] {
  return [...volumes].filter(([, v]) => v !== 100).sort((a, b) => a[0] - b[0]);
}

export const NOTE_MS = 60000 / 130;

/**
 * The scale preview: the pattern's keys from 48 + root up to the octave, then
 * down again (the top key twice), one after the other, each 60000 ÷ 130 ms
 * long. Start times are i × 60000 ÷ 130, not sums of rounded lengths.
 */
export function previewNotes(root: number, intervals: readonly number[]): { key: number; at: number; ms: number; velocity: number }[] {
  const up = [...intervals.filter((i) => i >= 0 && i < 12), 12].map((i) => 48 + root + i);
  const keys = [...up, ...[...up].reverse()];
  return keys.map((key, i) => ({ key, at: (i * 60000) / 130, ms: NOTE_MS, velocity: 100 }));
}

/** Columns of a chord change's diagrams: 1 to 3 chords that many, 4 two, more three. */
export const chordColumns = (n: number) => (n <= 3 ? Math.max(1, n) : n === 4 ? 2 : 3);

/** How far the tempo meter is filled: the tempo over the target, within 0..1. */
export function meterFill(current: number, target: number): number {
  if (!(target > 0) || !Number.isFinite(current)) return 0;
  return Math.min(1, Math.max(0, current / target));
}

export interface HintFacts {
  status: PageFacts["status"];
  rampOn: boolean;
  isTab: boolean;
  hasSelection: boolean;
  inRoutine: boolean;
  canGoBack: boolean;
}

/** The key hints under the page: the keys that act now. */
export function pageHints(p: HintFacts): { keys: string; label: string }[] {
  const sounding = p.status === "playing" || p.status === "countingIn";
  const hints = [
    { keys: "Space", label: sounding ? "Pause" : "Play" },
    { keys: "Return", label: "Stop" },
  ];
  if (!p.rampOn) hints.push({ keys: "↓ ↑", label: "Tempo" }, { keys: "T", label: "Tap Tempo" });
  if (p.isTab && p.hasSelection) hints.push({ keys: "L", label: "Loop" });
  if (!sounding) hints.push({ keys: "C", label: "Count-in" });
  hints.push({ keys: "M", label: "Click" });
  if (p.inRoutine) {
    hints.push({ keys: "N", label: "Next" });
    if (p.canGoBack) hints.push({ keys: "P", label: "Previous" });
  } else if (!sounding) hints.push({ keys: "R", label: "Track Progress +" });
  if (p.status === "countingIn") hints.push({ keys: "Escape", label: "Cancel Count-in" });
  return hints;
}

/**
 * Every hint the page may show for an exercise, whatever the transport, ramp
 * and selection do: the hints' room is sized to these, so that hints coming
 * and going never move the transport bar.
 */
export function roomHints(p: Pick<HintFacts, "isTab" | "inRoutine" | "canGoBack">): { keys: string; label: string }[] {
  // One hint a key, with its longest label (Space reads Play or Pause).
  const all = new Map<string, { keys: string; label: string }>();
  for (const status of ["stopped", "countingIn", "playing"] as const) {
    for (const hint of pageHints({ ...p, status, rampOn: false, hasSelection: p.isTab })) {
      const known = all.get(hint.keys);
      if (!known || hint.label.length > known.label.length) all.set(hint.keys, hint);
    }
  }
  return [...all.values()];
}

/** A scale exercise's "Tuning" row: "<name> · <string names>", or "-" for a tuning not known. */
export function scaleTuningText(
  tuning: { name: string; flats?: boolean } | undefined,
  strings: readonly number[],
  names: (strings: readonly number[], flats: boolean) => string,
): string {
  if (!tuning || strings.length === 0) return "-";
  return `${tuning.name} · ${names(strings, tuning.flats ?? false)}`;
}

/** The seconds of a round as "m:ss". */
export const roundText = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;

/** The stored track sounds with one track's replaced (or dropped when it plays the file's sound), sorted by track. */
export function withTrackSound<T extends { track: number; sound: unknown; program: unknown }>(sounds: readonly T[], sound: T): T[] {
  const kept = sounds.filter((t) => t.track !== sound.track);
  if (sound.sound !== null || sound.program !== null) kept.push(sound);
  return kept.sort((a, b) => a.track - b.track);
}

const MON = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/** The texts of the progress section: the entries toggle, the clear question and an entry's date and length. */
export const progressTexts = {
  sessions: (n: number) => (n === 1 ? "1 session" : `${n} sessions`),
  clear: (n: number, name: string) => `Deletes all ${n} session ${n === 1 ? "entry" : "entries"} for “${name}”. This can't be undone.`,
  date: (time: number) => {
    const d = new Date(time);
    return `${d.getDate()} ${MON[d.getMonth()]} ${d.getFullYear()}`;
  },
  length: (seconds: number) => {
    const s = Math.max(0, Math.round(seconds));
    return `${two(Math.floor(s / 60))}:${two(s % 60)} min`;
  },
};
