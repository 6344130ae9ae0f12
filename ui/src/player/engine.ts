// The one sender of engine and metronome commands. Ticks go out whole and
// never below 0; every load carries the next load counter.
import { invoke as coreInvoke } from "../bridge";
import type { Subdivision } from "../shell/stored_state";
import { createClockOffset, type Invoke } from "./follow";
import type { LoadRequest } from "./load_request";
import { loadCounter } from "./transport";

export type { Invoke, Subdivision };

const tick = (value: number) => Math.max(0, Math.round(Number.isFinite(value) ? value : 0));

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function createEngine(invoke: Invoke, nextGeneration: () => number) {
  const send = (command: string, args?: Record<string, unknown>) => invoke<null>(command, args ?? {}).then(() => undefined);
  return {
    load: (piece: LoadRequest) => send("engine_load", { piece, generation: nextGeneration() }),
    play: () => send("engine_play"),
    playWithCountIn: (atTick: number, beats: number, beatMs: number, leadMs: number) =>
      send("engine_play_with_count_in", { atTick: tick(atTick), beats, beatMs, leadMs }),
    pause: () => send("engine_pause"),
    stop: (toTick: number) => send("engine_stop", { toTick: tick(toTick) }),
    setClick: (on: boolean) => send("engine_set_click", { on }),
    setClickSubdivision: (subdivision: Subdivision) => send("engine_set_click_subdivision", { subdivision }),
    setAudibleChannels: (channels: number[]) => send("engine_set_audible_channels", { channels }),
    setChannelGain: (channel: number, gain: number) => send("engine_set_channel_gain", { channel, gain }),
    seek: (at: number) => send("engine_seek", { tick: tick(at) }),
    setSpeed: (scale: number) => send("engine_set_speed", { scale }),
    setLoop: (start: number, end: number) => send("engine_set_loop", { startTick: tick(start), endTick: tick(end) }),
    clearLoop: () => send("engine_clear_loop"),
    setVolume: (volume: number) => send("engine_set_volume", { volume }),
    setClickGain: (gain: number) => send("engine_set_click_gain", { gain }),
    setDrone: (drone: { note: number; gain: number } | null) => send("engine_set_drone", { drone }),
    audition: (notes: unknown[], target: unknown = null) => send("engine_audition", { notes, target }),
    stopAudition: () => send("engine_audition_stop"),
    metronomeStart: (settings: unknown) => send("metronome_start", { settings }),
    metronomeUpdate: (settings: unknown) => send("metronome_update", { settings }),
    metronomeStop: () => send("metronome_stop"),
  };
}

export type Engine = ReturnType<typeof createEngine>;

export const engine: Engine = createEngine(coreInvoke, loadCounter(sessionStore()));

/** The core's clock against the page's, measured once for every follower. */
export const clockOffset = createClockOffset(coreInvoke);
