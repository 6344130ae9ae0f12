// What the reference sound's menu shows when closed, and the usage option of
// each of its items.
import { programName, type SoundMenu } from "../player/sounds";

/** The chosen item's label; `program` names the General MIDI program when the choice lies only in that submenu. */
export function referenceMenuShown(menu: SoundMenu): { label: string; program: string | null } {
  const sound = menu.sounds.find((s) => s.value === menu.selected);
  if (sound) return { label: sound.label, program: null };
  const name = programName(Number(menu.selected.slice(3)));
  return { label: name, program: name };
}

/** "transport.sound" counts the packs' sounds by name, Acoustic, and every General MIDI program as "gm". */
export function usageOption(value: string, inSounds: boolean): string {
  if (!value.startsWith("gm")) return value;
  return inSounds ? "acoustic" : "gm";
}
