// The metronome's rules without React: the ranges of its settings and their
// edits, the player's reducer, the anchors skipped while a start is awaited,
// held tempo keys, tap tempo, the tempo dial's angles and the stopwatch text.
import { type MetronomeSettings, type MetronomeSound, type Subdivision } from "../shell/stored_state";

export { metronomeKey, type MetronomeSettings, type Subdivision } from "../shell/stored_state";

export interface Groove {
  id: Exclude<MetronomeSound, "click">;
  style: string;
  name: string;
}

export const GROOVES: readonly Groove[] = [
  { id: "rock-straight-eighths", style: "Rock", name: "Straight Eighths" },
  { id: "rock-halftime-sixteenths", style: "Rock", name: "Halftime Sixteenths" },
  { id: "hard-rock-crash-quarters", style: "Hard Rock", name: "Crash Quarters" },
  { id: "punk-skate-beat", style: "Punk", name: "Skate Beat" },
  { id: "metal-triplet-double-bass", style: "Metal", name: "Triplet Double Bass" },
  { id: "metal-blast-beat", style: "Metal", name: "Blast Beat" },
  { id: "reggae-one-drop-swing", style: "Reggae", name: "One Drop Swing" },
  { id: "reggaeton-dembow", style: "Reggaeton", name: "Dembow" },
];
export const GROOVE_BEATS = 4;

export const grooveOf = (sound: string) => GROOVES.find((g) => g.id === sound);
export const grooveLabel = (g: Groove) => `${g.style} \u00b7 ${g.name}`;

export const SOUNDS: readonly { value: MetronomeSound; label: string }[] = [
  { value: "click", label: "Click" },
  ...GROOVES.map((g) => ({ value: g.id, label: grooveLabel(g) })),
];
export const SUBDIVISIONS: readonly { value: Subdivision; label: string }[] = [
  { value: "none", label: "None" },
  { value: "eighth", label: "8th" },
  { value: "triplet", label: "Triplets" },
];

export interface Range {
  min: number;
  max: number;
  step: number;
}
export const BPM: Range = { min: 30, max: 300, step: 1 };
export const BEATS: Range = { min: 2, max: 8, step: 1 };
export const SKIP: Range = { min: 0, max: 70, step: 5 };
export const INCREASE: Range = { min: 1, max: 50, step: 1 };
export const EVERY: Range = { min: 1, max: 32, step: 1 };

/** v onto the range's grid, then into the range. */
export function snap(v: number, { min, max, step }: Range): number {
  const i = min + Math.round((v - min) / step) * step;
  return Math.min(Math.max(i, min), min + Math.floor((max - min) / step) * step);
}

/** A typed text as a number, or null when it is none. */
export function typedNumber(text: string): number | null {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? n : null;
}

/** A half-typed number box's value that may take effect at once: in range and on the grid; else null (it waits for the box to be left). */
export function typedAtOnce(text: string, range: Range): number | null {
  const n = typedNumber(text);
  return n !== null && snap(n, range) === n ? n : null;
}

/** The accents of the beats that remain, unaccented ones added. */
export function fitAccents(accents: readonly boolean[], beats: number): boolean[] {
  return Array.from({ length: beats }, (_, i) => accents[i] ?? false);
}

export const withBeats = (s: MetronomeSettings, beats: number): MetronomeSettings => {
  const n = snap(beats, BEATS);
  return { ...s, beats: n, accents: fitAccents(s.accents, n) };
};
export interface RampValues {
  start: number;
  target: number;
  increase: number;
  every: number;
}

/** Raising the start lifts the target to it; lowering the target brings the start down to it. */
export function rampWith<R extends RampValues>(ramp: R, field: keyof RampValues, value: number): R {
  const next = { ...ramp, [field]: value };
  if (field === "start" && next.target < value) next.target = value;
  if (field === "target" && next.start > value) next.start = value;
  return next;
}

export const withRampStart = (s: MetronomeSettings, start: number): MetronomeSettings => ({ ...s, ramp: rampWith(s.ramp, "start", snap(start, BPM)) });
export const withRampTarget = (s: MetronomeSettings, target: number): MetronomeSettings => ({ ...s, ramp: rampWith(s.ramp, "target", snap(target, BPM)) });

/** What metronome_start and metronome_update carry. */
export function commandSettings(s: MetronomeSettings) {
  return {
    bpm: s.bpm,
    beats: s.beats,
    accents: s.accents,
    subdivision: s.subdivision,
    sound: s.sound,
    skipPercent: s.skipPercent,
    ramp: s.rampOn ? s.ramp : null,
    countIn: s.countIn,
  };
}

// ---- The player ----

export type Phase = "stopped" | "countingIn" | "playing";
export interface PlayerState {
  phase: Phase;
  accumulatedMs: number;
}
export const INITIAL_PLAYER: PlayerState = { phase: "stopped", accumulatedMs: 0 };

export type PlayerAction =
  | { type: "main"; countIn: boolean; playedMs: number }
  | { type: "reset"; playedMs: number }
  | { type: "leave" }
  | { type: "countInEnded" }
  | { type: "engineStopped"; playedMs: number }
  | { type: "startFailed" }
  | { type: "restart"; countIn: boolean; playedMs: number };

export type PlayerEffect = "start" | "stop" | null;

export const isRunning = (s: PlayerState) => s.phase !== "stopped";

export function playerStep(state: PlayerState, action: PlayerAction): { state: PlayerState; effect: PlayerEffect } {
  const running = isRunning(state);
  const heard = (ms: number) => Math.max(0, ms);
  const same = { state, effect: null };
  switch (action.type) {
    case "main":
      return running
        ? { state: { phase: "stopped", accumulatedMs: state.accumulatedMs + heard(action.playedMs) }, effect: "stop" }
        : { state: { ...state, phase: action.countIn ? "countingIn" : "playing" }, effect: "start" };
    case "reset":
      return { state: { ...state, accumulatedMs: running ? -heard(action.playedMs) : 0 }, effect: null };
    case "leave":
      return { state: INITIAL_PLAYER, effect: running ? "stop" : null };
    case "countInEnded":
      return running && state.phase === "countingIn" ? { state: { ...state, phase: "playing" }, effect: null } : same;
    case "engineStopped":
      return running
        ? { state: { phase: "stopped", accumulatedMs: state.accumulatedMs + heard(action.playedMs) }, effect: null }
        : same;
    case "startFailed":
      return running ? { state: { ...state, phase: "stopped" }, effect: null } : same;
    case "restart":
      return running
        ? {
            state: {
              phase: action.countIn ? "countingIn" : "playing",
              accumulatedMs: state.accumulatedMs + heard(action.playedMs),
            },
            effect: "start",
          }
        : same;
  }
}

/** While a start is awaited every anchor is skipped until one that jumps and plays. */
export function acceptAnchor(waiting: boolean, anchor: { jump: boolean; playing: boolean }) {
  if (!waiting) return { accept: true, waiting: false };
  if (anchor.jump && anchor.playing) return { accept: true, waiting: false };
  return { accept: false, waiting: true };
}

/** Steps due after holding a tempo key for `heldMs`. */
export function heldSteps(heldMs: number): number {
  if (heldMs < 350) return 1;
  const t = (heldMs - 350) / 1000;
  const r = Math.min(t, 34 / 18);
  return 1 + Math.floor(6 * r + (18 * r * r) / 2 + 40 * Math.max(0, t - 34 / 18));
}

/** The tap list after a tap at `now`, and the tempo it gives from three taps on. */
export function tapTempo(taps: readonly number[], now: number): { taps: number[]; bpm: number | null } {
  const last = taps[taps.length - 1];
  const kept = last !== undefined && now - last <= 2000 ? [...taps, now].slice(-8) : [now];
  if (kept.length < 3) return { taps: kept, bpm: null };
  const interval = (kept[kept.length - 1] - kept[0]) / (kept.length - 1);
  return { taps: kept, bpm: interval > 0 ? snap(Math.round(60000 / interval), BPM) : 300 };
}

// ---- The tempo dial ----

/** The angle of a tempo on the ring: 120° at 30, 420° at 300 (0° right, clockwise, screen y down). */
export const tempoAngle = (bpm: number) => 120 + ((bpm - BPM.min) / (BPM.max - BPM.min)) * 300;

export const degrees = (a: number) => ((a % 360) + 360) % 360;

/** The tempo under a pointer at (dx, dy) from the dial's centre. */
export function pointerTempo(dx: number, dy: number): number {
  const a = degrees((Math.atan2(dy, dx) * 180) / Math.PI - 120);
  if (a > 300) return a - 300 < 30 ? BPM.max : BPM.min;
  return Math.round(BPM.min + (a / 300) * (BPM.max - BPM.min));
}

/** A drag never jumps across the gap: far moves go to the end nearer the current tempo. */
export function dragTempo(current: number, pointed: number): number {
  if (Math.abs(pointed - current) <= 135) return pointed;
  return current > 165 ? BPM.max : BPM.min;
}

/** Wheel scrolling: lines count 16 pixels, up raises, a step per 12 pixels, the rest kept. */
export function wheelSteps(collected: number, deltaY: number, deltaMode: number): { steps: number; rest: number } {
  const total = collected - deltaY * (deltaMode === 1 ? 16 : 1);
  const steps = Math.trunc(total / 12);
  return { steps, rest: total - steps * 12 };
}

export function rampFraction(tempo: number, start: number, target: number): number {
  if (target <= start) return 1;
  return Math.min(1, Math.max(0, (tempo - start) / (target - start)));
}

export function stopwatchText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}
