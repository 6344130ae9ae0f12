// When the update texts, the restart prompt and the release notes may show:
// plain rules over the interface's state, so that they never interrupt
// playing or another dialog.
export type UpdateKind = "idle" | "checking" | "installing" | "installed" | "failed";
export interface UpdateState {
  kind: UpdateKind;
  version?: string | null;
}
export const IDLE: UpdateState = { kind: "idle" };

export type NotesView = "none" | "owed" | "help";

export function checkText(state: UpdateState, running: string): string {
  const version = state.version ?? "";
  switch (state.kind) {
    case "checking":
      return "Checking for updates…";
    case "idle":
      return `Chordova ${running} is the newest version.`;
    case "installing":
      return `Chordova ${version} is being installed. It runs from the next start.`;
    case "installed":
      return `Chordova ${version} is installed. Restart to use it.`;
    case "failed":
      return "Could not check for updates. Check your internet connection and try again.";
  }
}

/** The update state as the core sent it, or none when it is not one. */
export function readUpdateState(value: unknown): UpdateState | null {
  if (typeof value !== "object" || value === null) return null;
  const { kind, version } = value as { kind?: unknown; version?: unknown };
  if (kind !== "idle" && kind !== "checking" && kind !== "installing" && kind !== "installed" && kind !== "failed") return null;
  return typeof version === "string" ? { kind, version } : { kind };
}

export function restartDue(state: UpdateState, dismissed: string | null, playing: boolean, view: NotesView): boolean {
  return state.kind === "installed" && (state.version ?? null) !== dismissed && !playing && view === "none";
}

export interface Way {
  consentKnown: boolean;
  crashKnown: boolean;
  consentDue: boolean;
  crashNoticeShown: boolean;
  restartDue: boolean;
  checkOpen: boolean;
  sheetOpen: boolean;
  playing: boolean;
}

/** Whether the way is clear; `regardlessOfPlaying` for a view the player asked for. */
export function wayClear(way: Way, regardlessOfPlaying = false): boolean {
  return (
    way.consentKnown &&
    way.crashKnown &&
    (regardlessOfPlaying || !way.playing) &&
    !way.consentDue &&
    !way.crashNoticeShown &&
    !way.restartDue &&
    !way.checkOpen &&
    !way.sheetOpen
  );
}

export function chooseNotesView(shown: NotesView, owed: boolean, helpAsked: boolean, way: Way): NotesView {
  if (shown === "help") return "help";
  if (shown === "owed" && owed) return "owed";
  if (owed && wayClear(way)) return "owed";
  if (helpAsked && wayClear(way, true)) return "help";
  return "none";
}
