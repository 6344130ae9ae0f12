// Exercises as the interface shows them: kinds, the practised text and the
// progress towards the target tempo.

export type ExerciseKind = "tab" | "chordChange" | "scale" | "custom";

export const KINDS: readonly { kind: ExerciseKind; label: string; line: string; tag: string; colour: string }[] = [
  { kind: "tab", label: "Tab", line: "Practice a GP file with the metronome", tag: "TAB", colour: "var(--brand)" },
  { kind: "chordChange", label: "Chord Change", line: "Track chord changes with a timer", tag: "CHORDS", colour: "var(--blue, #3b82f6)" },
  { kind: "scale", label: "Scales / Modes", line: "Scales & modes in any key", tag: "SCALE", colour: "var(--purple, #8b5cf6)" },
  { kind: "custom", label: "Free Metronome", line: "Free practice with the metronome", tag: "FREE", colour: "var(--good, #22c55e)" },
];

export const kindInfo = (kind: ExerciseKind) => KINDS.find((k) => k.kind === kind) ?? KINDS[3];

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago an item was last played. */
export function practisedText(lastPlayedAt: number | null, now: number): string {
  if (lastPlayedAt === null) return "Not practised yet";
  const span = Math.max(0, now - lastPlayedAt);
  if (span < MINUTE) return "now";
  if (span < HOUR) return `${Math.floor(span / MINUTE)} min. ago`;
  if (span < DAY) return `${Math.floor(span / HOUR)} hr. ago`;
  if (span < 7 * DAY) {
    const days = Math.floor(span / DAY);
    return days === 1 ? "1 day ago" : `${days} days ago`;
  }
  if (span < 30 * DAY) return `${Math.floor(span / (7 * DAY))} wk. ago`;
  if (span < 365 * DAY) return `${Math.floor(span / (30 * DAY))} mo. ago`;
  return `${Math.floor(span / (365 * DAY))} yr. ago`;
}

/** The best Good tempo over the target, at most 1; null when there is none. */
export function progressFraction(bestGoodBpm: number | null, targetBpm: number): number | null {
  if (bestGoodBpm === null || !(targetBpm > 0)) return null;
  return Math.min(1, bestGoodBpm / targetBpm);
}

export function progressColour(fraction: number | null): string {
  if (fraction === null) return "var(--text-3)";
  const hue = Math.round(120 * Math.min(1, Math.max(0, (fraction - 0.5) / 0.5)));
  return `hsl(${hue} 72% 56%)`;
}

export const percentText = (fraction: number | null) => `${fraction === null ? 0 : Math.round(fraction * 100)}%`;

export const progressTip = (fraction: number | null) =>
  fraction === null ? "Not played Good yet" : `Played Good at ${percentText(fraction)} of target speed`;
