// What the Settings dialog lists for the audio output: devices and buffer sizes.
import type { DeviceJson, OutputState } from "../core_queries";

export const SYSTEM_DEFAULT = "default";
const DEVICE = "device:";

export interface Choice {
  value: string;
  label: string;
}

export const deviceValue = (device: DeviceJson | null) => (device ? DEVICE + device.id : SYSTEM_DEFAULT);

/** "System default", the devices in the core's order, then a chosen device that is not connected. */
export function deviceChoices(state: Pick<OutputState, "devices" | "chosen" | "missing">): Choice[] {
  const choices: Choice[] = [{ value: SYSTEM_DEFAULT, label: "System default" }];
  for (const device of state.devices) choices.push({ value: deviceValue(device), label: device.name });
  const missing = state.missing ?? null;
  if (missing && !state.devices.some((device) => device.id === missing.id))
    choices.push({ value: deviceValue(missing), label: `${missing.name} (not connected)` });
  return choices;
}

/** The device a choice's value names, from the listed devices or the missing one. */
export function deviceOf(value: string, state: Pick<OutputState, "devices" | "missing">): DeviceJson | null {
  if (!value.startsWith(DEVICE)) return null;
  const id = value.slice(DEVICE.length);
  const found = state.devices.find((device) => device.id === id) ?? (state.missing?.id === id ? state.missing : undefined);
  return found ? { id: found.id, name: found.name } : null;
}

export function latencyLabel(frames: number, sampleRate: number): string {
  const ms = sampleRate > 0 ? (frames / sampleRate) * 1000 : 0;
  return `${frames} samples · ${ms.toFixed(1)} ms`;
}

export interface LatencyChoices {
  choices: Choice[];
  value: string;
  disabled: boolean;
}

export function latencyChoices(state: Pick<OutputState, "bufferChoices" | "bufferFrames" | "sampleRate">): LatencyChoices {
  if (state.bufferChoices.length === 0) {
    const label = state.bufferFrames === null ? "Set by the system" : latencyLabel(state.bufferFrames, state.sampleRate);
    return { choices: [{ value: "current", label }], value: "current", disabled: true };
  }
  const choices = state.bufferChoices.map((frames) => ({ value: String(frames), label: latencyLabel(frames, state.sampleRate) }));
  if (state.bufferFrames !== null && state.bufferChoices.includes(state.bufferFrames)) {
    return { choices, value: String(state.bufferFrames), disabled: false };
  }
  // The size the system set is none of the choices: it stays shown, first.
  const label = state.bufferFrames === null ? "Set by the system" : latencyLabel(state.bufferFrames, state.sampleRate);
  return { choices: [{ value: "current", label }, ...choices], value: "current", disabled: false };
}
