// A metronome preset's name as it is kept: trimmed, cut to 38 characters,
// trimmed again. The cut counts code points, so that it never splits a
// surrogate pair and sends half a character to the library.
export const PRESET_NAME_LENGTH = 38;

export function presetName(text: string): string {
  return Array.from(text.trim()).slice(0, PRESET_NAME_LENGTH).join("").trim();
}
