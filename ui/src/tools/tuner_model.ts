// The tuner's arithmetic without React: notes and cents of a frequency, what
// the dial shows of the latest reading, the needle's easing, the view chosen
// from the core's state and the input picker's items.
import type { Platform } from "../shell/platform";

export interface TunerDevice {
  id: string;
  name: string;
}

export interface TunerState {
  access: "undecided" | "allowed" | "denied";
  devices: TunerDevice[];
  chosen: TunerDevice | null;
  heard: TunerDevice | null;
  missing: TunerDevice | null;
  failed: boolean;
}

const SHARP_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export interface Note {
  letter: string;
  sharp: boolean;
  /** Whole cents from the nearest key, −50 … 49. */
  cents: number;
  exactCents: number;
}

export function noteOf(hz: number): Note {
  const t = (69 + 12 * Math.log2(hz / 440)) * 100;
  const n = Math.round(t);
  const key = Math.floor((n + 50) / 100);
  const name = SHARP_NAMES[((key % 12) + 12) % 12];
  return { letter: name[0], sharp: name.includes("#"), cents: n - 100 * key, exactCents: t - 100 * key };
}

/** The latest reading: live while `endedAt` is null. */
export interface ReadingHolder {
  hz: number;
  endedAt: number | null;
}

export const HOLD_MS = 2000;

export type Shown = { kind: "empty" } | { kind: "live" | "held"; hz: number };

export function shownAt(holder: ReadingHolder | null, now: number): Shown {
  if (!holder) return { kind: "empty" };
  if (holder.endedAt === null) return { kind: "live", hz: holder.hz };
  if (now - holder.endedAt < HOLD_MS) return { kind: "held", hz: holder.hz };
  return { kind: "empty" };
}

/** The holder after a "tuner-reading" payload ({hz} or null; no hz counts as null). */
export function nextHolder(holder: ReadingHolder | null, payload: unknown, now: number): ReadingHolder | null {
  const hz = payload !== null && typeof payload === "object" ? (payload as { hz?: unknown }).hz : undefined;
  if (typeof hz === "number" && Number.isFinite(hz) && hz > 0) return { hz, endedAt: null };
  if (holder && holder.endedAt === null) return { ...holder, endedAt: now };
  return holder;
}

export const inTune = (shown: Shown, note: Note | null) => shown.kind === "live" && note !== null && Math.abs(note.cents) <= 5;

export function hzText(shown: Shown): string {
  return shown.kind === "empty" ? "Hz –" : `Hz ${Math.round(shown.hz)}`;
}

export function centsText(note: Note | null): string {
  if (!note) return "– Cents";
  const sign = note.cents > 0 ? "+" : note.cents < 0 ? "\u2212" : "";
  return `${sign}${Math.abs(note.cents)} Cents`;
}

/** The distance to the target falls to a twentieth in 100 ms. */
export const NEEDLE_TAU_MS = 100 / Math.log(20);

export function needleTarget(note: Note): number {
  return Math.max(-90, Math.min(90, 1.8 * note.exactCents));
}

export function needleAngle(previous: number | null, target: number, dtMs: number, reducedMotion: boolean): number {
  if (previous === null || reducedMotion) return target;
  const angle = target + (previous - target) * Math.exp(-dtMs / NEEDLE_TAU_MS);
  return Math.abs(angle - target) < 0.01 ? target : angle;
}

export type TunerView = "waiting" | "denied" | "noInput" | "failed" | "display";

export function viewOf(state: TunerState | null): TunerView {
  if (!state || state.access === "undecided") return "waiting";
  if (state.access === "denied") return "denied";
  if (state.devices.length === 0) return "noInput";
  if (state.failed) return "failed";
  return "display";
}

export interface StatusText {
  headline: string;
  line: string;
  button: string | null;
}

export function statusText(view: "denied" | "noInput" | "failed", platform: Platform): StatusText {
  if (view === "noInput")
    return { headline: "No audio input", line: "Connect a microphone or an audio interface.", button: null };
  if (view === "failed") return { headline: "The input could not be opened", line: "Choose another under Input.", button: null };
  if (platform === "windows")
    return {
      headline: "Chordova can\u2019t hear your guitar",
      line: "Allow desktop apps to use the microphone in Windows\u2019 Settings \u203a Privacy & security.",
      button: "Open Settings",
    };
  if (platform === "linux")
    return { headline: "Chordova can\u2019t hear your guitar", line: "Allow the microphone for Chordova in the system\u2019s settings.", button: null };
  return {
    headline: "Chordova can\u2019t hear your guitar",
    line: "Allow the microphone for Chordova in System Settings \u203a Privacy & Security.",
    button: "Open System Settings",
  };
}

export const DEFAULT_VALUE = "default";

export interface PickerItem {
  value: string;
  label: string;
}

export function pickerItems(state: TunerState): PickerItem[] {
  const items: PickerItem[] = [{ value: DEFAULT_VALUE, label: "System default" }];
  for (const d of state.devices) items.push({ value: d.id, label: d.name });
  if (state.missing && !state.devices.some((d) => d.id === state.missing!.id))
    items.push({ value: state.missing.id, label: `${state.missing.name} (not connected)` });
  return items;
}

export const pickerValue = (state: TunerState) => state.chosen?.id ?? DEFAULT_VALUE;

/** What the closed picker shows: the heard input, else the selected item's label. */
export function pickerLabel(state: TunerState): string {
  if (state.heard) return state.heard.name;
  const value = pickerValue(state);
  return pickerItems(state).find((item) => item.value === value)?.label ?? "System default";
}
