// The exercise practice state: the shared transport plus the heard time, the
// running stretch, the ramp's bar and the time not yet rated.
import { INITIAL_TRANSPORT, transportStep, volumeGain, type Transport, type TransportAction, type TransportEffect } from "../player/transport";

export interface PracticeState {
  transport: Transport;
  /** Heard time of the finished stretches since the last stop. */
  heardMs: number;
  /** Practice-clock time at which the playing stretch began. */
  stretchFrom: number | null;
  rampBar: number;
  click: boolean;
  drone: boolean;
  unratedMs: number;
}

export const INITIAL_PRACTICE: PracticeState = {
  transport: INITIAL_TRANSPORT,
  heardMs: 0,
  stretchFrom: null,
  rampBar: 0,
  click: true,
  drone: false,
  unratedMs: 0,
};

export type PracticeAction =
  | { type: "playOrPause"; countIn: boolean; now: number; bar: number }
  | { type: "stop"; now: number }
  | { type: "roundEnded"; now: number }
  | { type: "cancelCountIn"; now: number; bar: number }
  | { type: "heard"; playing: boolean; now: number; bar: number }
  | { type: "seek"; now: number; bar: number }
  | { type: "mirror"; transport: Transport; now: number; bar: number }
  | { type: "leave"; now: number }
  | { type: "rated" }
  | { type: "click"; on: boolean }
  | { type: "drone"; on: boolean };

/** The rules after the transport moved, at the practice-clock time `now` and bar `bar`. */
export function afterTransport(old: PracticeState, transport: Transport, now: number, bar: number): PracticeState {
  const was = old.transport.status;
  const next = transport.status;
  if (was === next) return { ...old, transport };
  const ended = was === "playing" && old.stretchFrom !== null ? Math.max(0, now - old.stretchFrom) : 0;
  if (next === "stopped") return { ...old, transport, heardMs: 0, stretchFrom: null, rampBar: 0, unratedMs: old.unratedMs + ended };
  if (next === "playing") return { ...old, transport, stretchFrom: now };
  if (was === "playing")
    return { ...old, transport, heardMs: old.heardMs + ended, stretchFrom: null, rampBar: bar, unratedMs: old.unratedMs + ended };
  return { ...old, transport };
}

export function practiceStep(state: PracticeState, action: PracticeAction): { state: PracticeState; effect: TransportEffect } {
  const moved = (transportAction: TransportAction, now: number, bar: number) => {
    const { state: transport, effect } = transportStep(state.transport, transportAction);
    return { state: afterTransport(state, transport, now, bar), effect };
  };
  switch (action.type) {
    case "playOrPause":
      return moved({ type: "playOrPause", countIn: action.countIn }, action.now, action.bar);
    case "stop":
    case "roundEnded":
      return moved({ type: "stop" }, action.now, 0);
    case "cancelCountIn":
      return moved({ type: "cancelCountIn" }, action.now, action.bar);
    case "heard":
      return moved({ type: "heard", playing: action.playing }, action.now, action.bar);
    case "seek":
      return moved({ type: "seek" }, action.now, action.bar);
    case "mirror":
      return { state: afterTransport(state, action.transport, action.now, action.bar), effect: null };
    case "leave":
      // The running stretch ends with it (see endedStretch) and is logged.
      return { state: INITIAL_PRACTICE, effect: state.transport.status === "stopped" ? null : "stop" };
    case "rated":
      return { state: { ...state, unratedMs: 0 }, effect: null };
    case "click":
      return { state: { ...state, click: action.on }, effect: null };
    case "drone":
      return { state: { ...state, drone: action.on }, effect: null };
  }
}

/** The stretch a step ended, when it ended one: its start and length on the practice clock. */
export function endedStretch(before: PracticeState, after: PracticeState, now: number): { from: number; ms: number } | null {
  if (before.stretchFrom === null || after.stretchFrom !== null) return null;
  return { from: before.stretchFrom, ms: now - before.stretchFrom };
}

export const elapsedMs = (s: PracticeState, now: number) => s.heardMs + (s.stretchFrom !== null ? Math.max(0, now - s.stretchFrom) : 0);
export const unratedMs = (s: PracticeState, now: number) => s.unratedMs + (s.stretchFrom !== null ? Math.max(0, now - s.stretchFrom) : 0);
export const timeLeftMs = (s: PracticeState, now: number, roundSeconds: number) => Math.max(0, roundSeconds * 1000 - elapsedMs(s, now));

/** "Timer": mm:ss, or h:mm:ss from an hour on. */
export function timerText(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${String(m).padStart(2, "0")}:${s}`;
}

/** "Time Left": whole seconds rounded up, m:ss. */
export function timeLeftText(ms: number): string {
  const total = Math.ceil(Math.max(0, ms) / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

/** The tempo in force at a bar: the ramp's step, or the current tempo. */
export function tempoInForce(
  currentBpm: number,
  ramp: { on: boolean; start: number; target: number; increase: number; every: number },
  bar: number,
): number {
  if (!ramp.on) return currentBpm;
  return Math.min(ramp.target, ramp.start + Math.floor(bar / Math.max(1, ramp.every)) * ramp.increase);
}

/** The click gain of a practice volume (0..110 percent), by the mixer's law. */
export const clickGain = (percent: number) => volumeGain(Math.min(110, Math.max(0, percent)));
