import { describe, expect, it } from "vitest";
import { checkText, chooseNotesView, readUpdateState, restartDue, type NotesView, type Way } from "./update_rules";

const clear: Way = {
  consentKnown: true,
  crashKnown: true,
  consentDue: false,
  crashNoticeShown: false,
  restartDue: false,
  checkOpen: false,
  sheetOpen: false,
  playing: false,
};

describe("the check dialog's text", () => {
  it.each([
    [{ kind: "checking" }, "Checking for updates…"],
    [{ kind: "idle" }, "Chordova 0.9.0 is the newest version."],
    [{ kind: "installing", version: "1.4.0" }, "Chordova 1.4.0 is being installed. It runs from the next start."],
    [{ kind: "installed", version: "1.4.0" }, "Chordova 1.4.0 is installed. Restart to use it."],
    [{ kind: "failed" }, "Could not check for updates. Check your internet connection and try again."],
  ] as const)("%o", (state, text) => expect(checkText(state, "0.9.0")).toBe(text));

  it("the core's answer is read strictly", () => {
    expect(readUpdateState({ kind: "installed", version: "1.4.0" })).toEqual({ kind: "installed", version: "1.4.0" });
    expect(readUpdateState({ kind: "done" })).toBeNull();
    expect(readUpdateState(null)).toBeNull();
  });
});

describe("the restart prompt", () => {
  const installed = { kind: "installed" as const, version: "1.4.0" };
  it.each([
    ["installed, nothing in the way", installed, null, false, "none", true],
    ["while a tab plays", installed, null, true, "none", false],
    ["after Not Now for that version", installed, "1.4.0", false, "none", false],
    ["a newer version after Not Now", { kind: "installed" as const, version: "1.5.0" }, "1.4.0", false, "none", true],
    ["while the notes show", installed, null, false, "owed", false],
    ["while installing", { kind: "installing" as const, version: "1.4.0" }, null, false, "none", false],
  ] as const)("%s", (_, state, dismissed, playing, view, due) =>
    expect(restartDue(state, dismissed, playing, view as NotesView)).toBe(due),
  );
});

describe("choosing the notes view", () => {
  const cases: { name: string; shown: NotesView; owed: boolean; asked: boolean; way: Partial<Way>; view: NotesView }[] = [
    { name: "owed notes with the way clear", shown: "none", owed: true, asked: false, way: {}, view: "owed" },
    { name: "owed notes wait while something plays", shown: "none", owed: true, asked: false, way: { playing: true }, view: "none" },
    { name: "owed notes wait for the crash notice", shown: "none", owed: true, asked: false, way: { crashNoticeShown: true }, view: "none" },
    { name: "owed notes wait for the consent question", shown: "none", owed: true, asked: false, way: { consentDue: true }, view: "none" },
    { name: "owed notes wait until consent is known", shown: "none", owed: true, asked: false, way: { consentKnown: false }, view: "none" },
    { name: "owed notes wait until the crash is known", shown: "none", owed: true, asked: false, way: { crashKnown: false }, view: "none" },
    { name: "owed notes wait for the restart prompt", shown: "none", owed: true, asked: false, way: { restartDue: true }, view: "none" },
    { name: "owed notes wait for the check dialog", shown: "none", owed: true, asked: false, way: { checkOpen: true }, view: "none" },
    { name: "owed notes wait for a sheet", shown: "none", owed: true, asked: false, way: { sheetOpen: true }, view: "none" },
    { name: "asked from the menu while a tab plays", shown: "none", owed: false, asked: true, way: { playing: true }, view: "help" },
    { name: "asked from the menu waits for a sheet", shown: "none", owed: false, asked: true, way: { sheetOpen: true }, view: "none" },
    { name: "a shown owed view stays while owed, whatever comes", shown: "owed", owed: true, asked: false, way: { playing: true }, view: "owed" },
    { name: "the owed view ends when the notes are seen", shown: "owed", owed: false, asked: false, way: {}, view: "none" },
    { name: "the help view always stays", shown: "help", owed: true, asked: false, way: { sheetOpen: true }, view: "help" },
    { name: "owed notes come before the notes asked for", shown: "none", owed: true, asked: true, way: {}, view: "owed" },
    { name: "nothing owed, nothing asked", shown: "none", owed: false, asked: false, way: {}, view: "none" },
  ];
  for (const c of cases)
    it(c.name, () => expect(chooseNotesView(c.shown, c.owed, c.asked, { ...clear, ...c.way })).toBe(c.view));
});
