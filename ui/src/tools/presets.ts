// Metronome presets as plain rules: what a preset keeps of the settings,
// whether the settings were edited since it opened, its summary line, and
// the settings it opens to.
import type { ColumnItem } from "../practice/column_model";
import { readMetronome, type MetronomeSettings } from "../shell/stored_state";
import { grooveOf } from "./metronome_model";
import { presetName } from "./preset_name";

export interface PresetRecord extends ColumnItem {
  bpm: number;
  beats: number;
  accents: boolean[];
  subdivision: MetronomeSettings["subdivision"];
  sound: string;
  rampOn: boolean;
  ramp: MetronomeSettings["ramp"];
  countIn: boolean;
}

export type PresetSettings = Omit<MetronomeSettings, "skipPercent">;

/** What a preset keeps: everything but the skip percentage. */
export function presetSettings(s: MetronomeSettings): PresetSettings {
  return { bpm: s.bpm, beats: s.beats, accents: [...s.accents], subdivision: s.subdivision, sound: s.sound, rampOn: s.rampOn, ramp: { ...s.ramp }, countIn: s.countIn };
}

export function isEdited(preset: PresetRecord, s: MetronomeSettings): boolean {
  return (
    preset.bpm !== s.bpm ||
    preset.beats !== s.beats ||
    preset.sound !== s.sound ||
    preset.subdivision !== s.subdivision ||
    preset.countIn !== s.countIn ||
    preset.rampOn !== s.rampOn ||
    preset.ramp.start !== s.ramp.start ||
    preset.ramp.target !== s.ramp.target ||
    preset.ramp.increase !== s.ramp.increase ||
    preset.ramp.every !== s.ramp.every ||
    preset.accents.length !== s.accents.length ||
    preset.accents.some((accent, i) => accent !== s.accents[i])
  );
}

const SUBDIVISION_NAMES: Record<string, string> = { none: "Click", eighth: "8th notes", triplet: "Triplets" };

export function presetSummary(p: PresetRecord): string {
  const tempo = p.rampOn ? `Ramp ${p.ramp.start} → ${p.ramp.target}` : `${p.bpm} BPM`;
  const groove = grooveOf(p.sound);
  if (groove) return `${tempo} · ${groove.style} ${groove.name}`;
  return `${tempo} · ${p.beats} beats · ${SUBDIVISION_NAMES[p.subdivision] ?? "Click"}`;
}

/** The settings a preset opens to: its own, with the current skip percentage, repaired as stored ones are. */
export function openedSettings(p: PresetRecord, current: MetronomeSettings): MetronomeSettings {
  const { bpm, beats, accents, subdivision, sound, rampOn, ramp, countIn } = p;
  return readMetronome({ bpm, beats, accents, subdivision, sound, rampOn, ramp, countIn, skipPercent: current.skipPercent });
}

/** The dialog's action for a typed name: over the active preset when the kept name is its name. */
export function saveAction(typed: string, active: PresetRecord | null): "Update" | "Save as new" {
  return active !== null && presetName(typed) === active.name ? "Update" : "Save as new";
}
