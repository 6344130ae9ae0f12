// The transport every player shares, and the small rules of the tab player:
// count-in, speed, click volume, the mixer's audible channels, the loop of a
// selection and the load counter.
import type { model } from "@coderline/alphatab";
import { beatOfBar, type Pass } from "./passes";

export type Status = "stopped" | "paused" | "playing" | "countingIn";
export interface Transport {
  status: Status;
  before: Status;
}
export const INITIAL_TRANSPORT: Transport = { status: "stopped", before: "stopped" };

export type TransportAction =
  | { type: "playOrPause"; countIn: boolean }
  | { type: "cancelCountIn" }
  | { type: "stop" }
  | { type: "ended" }
  | { type: "seek" }
  | { type: "restart" }
  | { type: "heard"; playing: boolean };

export type TransportEffect = "pause" | "playWithCountIn" | "play" | "stop" | null;

export function transportStep(state: Transport, action: TransportAction): { state: Transport; effect: TransportEffect } {
  const { status } = state;
  const to = (next: Status, effect: TransportEffect, before = state.before) => ({
    state: { status: next, before },
    effect,
  });
  switch (action.type) {
    case "playOrPause":
      if (status === "playing") return to("paused", "pause");
      if (status === "countingIn") return to(state.before, "pause");
      return action.countIn ? to("countingIn", "playWithCountIn", status) : to("playing", "play");
    case "cancelCountIn":
      return status === "countingIn" ? to(state.before, "pause") : { state, effect: null };
    case "stop":
    case "ended":
      return status !== "stopped" ? to("stopped", "stop") : { state, effect: null };
    case "seek":
      return status === "stopped" ? to("paused", null) : { state, effect: null };
    case "restart":
      return status === "playing" ? to("playing", "play") : { state, effect: null };
    case "heard":
      if (status === "countingIn" && action.playing) return to("playing", null);
      if (status === "playing" && !action.playing) return to("paused", null);
      return { state, effect: null };
  }
}

/** The tempo in force at a tick. */
export function tempoAt(tempos: [number, number][], tick: number): number {
  let bpm = tempos[0]?.[1] ?? 120;
  for (const [at, value] of tempos) {
    if (at > tick) break;
    bpm = value;
  }
  return bpm;
}

export interface CountIn {
  beats: number;
  beatMs: number;
  leadMs: number;
}

export function countIn(
  tick: number,
  passes: Pass[],
  bars: model.MasterBar[],
  tempos: [number, number][],
  ppq: number,
  speedPercent: number,
): CountIn {
  let beat = ppq;
  let barStart = 0;
  if (passes.length > 0) {
    let pass = passes[0];
    for (const each of passes) if (each.start <= tick) pass = each;
    ({ beat, barStart } = beatOfBar(pass, bars[pass.bar]));
  }
  let part = (((tick - barStart) % beat) + beat) % beat;
  if (part < 0.5 || beat - part < 0.5) part = beat;
  const ms = (ticks: number) => (ticks * 60000 * 100) / (tempoAt(tempos, tick) * ppq * speedPercent);
  return { beats: 4, beatMs: ms(beat), leadMs: ms(part) };
}

export function clampSpeed(percent: number): number {
  return Math.min(100, Math.max(5, Math.round(percent)));
}

/** The next multiple of 5 up or down, within 5..100. */
export function stepSpeed(percent: number, direction: 1 | -1): number {
  const next = direction > 0 ? Math.floor(percent / 5) * 5 + 5 : Math.ceil(percent / 5) * 5 - 5;
  return clampSpeed(next);
}

/** Percent 0..110 to a gain: 100 % is 1, each percent 0.4 dB. */
export function volumeGain(percent: number): number {
  if (percent <= 0) return 0;
  return 10 ** (((percent - 100) * 0.4) / 20);
}

export function clampVolume(percent: number): number {
  return Math.min(110, Math.max(0, Math.round(percent)));
}

export interface Mix {
  muted: Set<number>;
  soloed: Set<number>;
  volumes: Map<number, number>;
}

export function audibleChannels(mix: Mix, channels: Map<number, [number, number]>): number[] {
  const heard = new Set<number>();
  for (const [track, pair] of channels) {
    const on = mix.soloed.size > 0 ? mix.soloed.has(track) : !mix.muted.has(track);
    if (on) for (const channel of pair) heard.add(channel);
  }
  return [...heard].sort((a, b) => a - b);
}

/** The loop for bars first..last around the current position, or null. */
export function loopTicks(
  selection: { first: number; last: number },
  passes: Pass[],
  position: number,
): { start: number; end: number } | null {
  const ofLast = passes.filter((p) => p.bar === selection.last);
  const end = ofLast.find((p) => p.end > position) ?? ofLast[0];
  if (!end) return null;
  const ofFirst = passes.filter((p) => p.bar === selection.first && p.start < end.end);
  const start = ofFirst[ofFirst.length - 1];
  if (!start) return null;
  return { start: start.start, end: end.end };
}

/**
 * The first load counter of a page: the clock in microseconds-like units, and
 * never at or below the last one this session used, so a clock stepped back
 * cannot fall under the core's newest.
 */
export function seedGeneration(nowMs: number, lastUsed: number | null): number {
  const fromClock = Math.floor(nowMs) * 1000;
  return lastUsed !== null && Number.isFinite(lastUsed) ? Math.max(fromClock, lastUsed + 1) : fromClock;
}

const GENERATION_KEY = "chordova.loadGeneration";

/** A counter kept in session storage: each call answers the next generation. */
export function loadCounter(storage: Pick<Storage, "getItem" | "setItem"> | null, now: () => number = Date.now) {
  const stored = storage?.getItem(GENERATION_KEY);
  const parsed = stored == null ? null : Number(stored);
  let current = seedGeneration(now(), parsed !== null && Number.isFinite(parsed) ? parsed : null);
  return (): number => {
    current += 1;
    try {
      storage?.setItem(GENERATION_KEY, String(current));
    } catch {
      // Without storage the clock seed still serves.
    }
    return current;
  };
}
