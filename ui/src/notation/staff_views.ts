// Which staves a track shows: tablature or notation, never both.
import type { NotationModel } from "./model";

export interface StaffView {
  kind: "tab" | "standard" | "percussion";
  /** Index into the track's staves. */
  staff: number;
}

export function staffViewsFor(notation: "tab" | "notes", track: NotationModel["tracks"][number]): StaffView[] {
  if (track.percussion) return [{ kind: "percussion", staff: 0 }];
  if (track.staves.length > 1) return track.staves.map((_, staff) => ({ kind: "standard", staff }));
  if (track.strings.length === 0 || notation === "notes") return [{ kind: "standard", staff: 0 }];
  return [{ kind: "tab", staff: 0 }];
}
