import { describe, expect, test } from "vitest";
import { chordById } from "./chord_kinds";
import {
  allowedOnScreens, allTuningGroups, draftFields, duplicateDraft, editDraft, fromLibrary, guessInstrument, nameLength, nameTaken, newDraft,
  noteLine, parseTypedPitch, pickerGroups, resolveStoredTuning, retuneTargets, searchTunings, shapeName, SHIPPED_TUNINGS, shippedTuning, shortMenuGroups,
  STANDARD_TUNING, tabTuning, tuningLabel, tuningOfTabId, uniformLowering, usageId,
} from "./tunings";

describe("retune targets", () => {
  test.each([
    ["a 6-string guitar", [40, 45, 50, 55, 59, 64], "guitar", "fullStepDown", "guitar-7-standard"],
    ["a 7-string guitar", [35, 40, 45, 50, 55, 59, 64], "guitar", "guitar-7-standard", "standardE"],
  ])("%s is offered only tunings with its strings", (_, strings, instrument, offered, left) => {
    const list = retuneTargets(strings);
    expect(list.every((t) => t.instrument === instrument && t.strings.length === strings.length)).toBe(true);
    expect(list.map((t) => t.id)).toContain(offered);
    expect(list.map((t) => t.id)).not.toContain(left);
  });
});

describe("tunings", () => {
  test("the shipped table", () => {
    expect(SHIPPED_TUNINGS).toHaveLength(95);
    expect(shippedTuning("standardE")?.strings).toEqual([40, 45, 50, 55, 59, 64]);
  });

  test.each([
    [[38, 45, 50, 55, 59, 64], 0, "Drop D", 0],
    [[38, 45, 50, 55, 59, 62], 0, "Double Drop D", 0],
    [[40, 45, 50, 55, 59, 64], 14, "Tab: F# B E A C# F#", 0],
    [[67, 60, 64, 69], 0, "Ukulele Standard", 0],
    [[48, 55, 62, 69], 0, "Tenor Banjo", 0],
    [[40, 45, 50, 55, 59, 64], 3, "Standard", 3],
  ])("%o capo %i is %s", (strings, capo, name, outCapo) => {
    const found = tabTuning(strings, capo);
    expect([found?.tuning.name, found?.capo]).toEqual([name, outCapo]);
  });

  test("instrument guesses, tab ids and uniform lowering", () => {
    expect([[55, 62, 69, 76], [67, 50, 55, 59, 62], [28, 33, 38, 43], [40, 45], [40, 45, 50, 55, 59, 64]].map(guessInstrument))
      .toEqual(["mandolin", "banjo", "bass", null, "guitar"]);
    expect(tuningOfTabId("tab:38-45-50-55-59-62")?.id).toBe("guitar-6-double-drop-d");
    expect(tuningOfTabId("tab:37-45-50-55-59-62")?.id).toBe("tab:37-45-50-55-59-62");
    expect(tuningOfTabId("tab:8-45-50")).toBeNull();
    const byId = (id: string) => shippedTuning(id)!;
    expect(["halfStepDown", "fullStepDown", "dropC", "guitar-6-baritone", "guitar-7-whole-step-down", "bass-4-half-step-down"].map((id) => uniformLowering(byId(id))))
      .toEqual([1, 2, 0, 5, 2, 1]);
    expect(["halfStepDown", "fullStepDown", "dropC", "guitar-6-baritone"].map((id) => allowedOnScreens(byId(id)))).toEqual([true, false, true, false]);
  });
});

describe("menus, search and the editor's rules", () => {
  const own = [fromLibrary({ id: "custom-1", name: "My Open", instrument: "guitar", strings: [38, 45, 50, 54, 57, 62], short: null, flats: false })];

  test("all tunings: own first, the common ones by caption, then the rest by instrument", () => {
    const groups = allTuningGroups(own);
    expect(groups.map((g) => g.caption)).toEqual([
      "My Tunings", "Guitar", "7-String Guitar", "Bass", "More Guitar Tunings", "More Bass Tunings", "Ukulele", "Banjo", "Mandolin",
    ]);
    expect(allTuningGroups([])[0].caption).toBe("Guitar");
    expect(groups.reduce((n, g) => n + g.tunings.length, 0)).toBe(96);
  });

  test("the screens' short menu: common six-string guitar tunings that are allowed; the one in use apart", () => {
    const [group] = shortMenuGroups({ kind: "screens" }, STANDARD_TUNING);
    expect(group.caption).toBeNull();
    expect(group.tunings.map((t) => t.id)).not.toContain("fullStepDown");
    expect(group.tunings.map((t) => t.id)).toContain("halfStepDown");
    const withOwn = shortMenuGroups({ kind: "screens" }, own[0]);
    expect(withOwn[0].tunings).toEqual([own[0]]);
    const tab = shortMenuGroups({ kind: "tab", instrument: "bass" }, shippedTuning("bass-4-standard")!);
    expect(tab.map((g) => g.caption)).toEqual(["Bass"]);
  });

  test("the picker's groups at each place", () => {
    expect(pickerGroups({ kind: "screens" }, own).flatMap((g) => g.tunings).some((t) => t.id === "guitar-6-baritone")).toBe(false);
    expect(pickerGroups({ kind: "editor" }, own).flatMap((g) => g.tunings)).toHaveLength(96);
    expect(pickerGroups({ kind: "tab", instrument: "ukulele" }, own).map((g) => g.caption)).toEqual(["Ukulele"]);
  });

  test.each([
    ["hsd", "Half Step Down"],
    ["dadgad", "DADGAD"],
    ["e standard", "Standard"],
  ])("searching %s finds %s first", (query, name) => {
    expect(searchTunings(query, SHIPPED_TUNINGS)[0].name).toBe(name);
  });

  test("a note-line search follows the name matches", () => {
    const found = searchTunings("e a d", SHIPPED_TUNINGS);
    const byLine = SHIPPED_TUNINGS.filter((t) => noteLine(t).replace(/\s+|\d/g, "").toLowerCase().includes("ead"));
    expect(byLine.map((t) => t.name)).toContain("Standard");
    for (const t of byLine) expect(found).toContain(t);
    expect(searchTunings("", SHIPPED_TUNINGS)).toHaveLength(95);
  });

  test("names: taken per instrument, counted in code points", () => {
    expect(nameTaken("drop d", "guitar", [])).toBe(true);
    expect(nameTaken(" DROP D ", "guitar", [])).toBe(true);
    expect(nameTaken("drop d", "bass", [])).toBe(false);
    expect(nameTaken("my open", "guitar", own)).toBe(true);
    expect(nameTaken("my open", "guitar", own, "custom-1")).toBe(false);
    expect(nameLength("🎸".repeat(40))).toBe(40);
    expect(duplicateDraft({ ...STANDARD_TUNING, name: "🎸".repeat(39) }).name).toBe("🎸".repeat(39) + " ");
  });

  test.each([
    ["E2", 40], ["c#3", 49], ["D♯3", 51], ["Bb1", 34], ["e♭2", 39], ["C0", 12], ["B0", 23],
    ["C6", 84], ["C#6", null], ["B-1", null], ["H2", null], ["E", null], ["", null], ["E22", null],
  ])("typed pitch %s", (text, pitch) => expect(parseTypedPitch(text)).toBe(pitch));

  test("drafts: new from the tuning in use, duplicate named as a copy, edit as is", () => {
    expect(newDraft(shippedTuning("banjo-5-open-g")!)).toMatchObject({ mode: "new", name: "", instrument: "banjo", short: 0 });
    expect(duplicateDraft(STANDARD_TUNING)).toMatchObject({ mode: "duplicate", name: "Standard copy", id: null });
    expect(editDraft(own[0])).toMatchObject({ mode: "edit", id: "custom-1", name: "My Open" });
    expect(draftFields({ ...newDraft(STANDARD_TUNING), name: "  Mine " }).name).toBe("Mine");
  });

  test("shape names under a capo", () => {
    const d = chordById("D:major")!;
    expect(shapeName(d, null, 2)).toBe("C shape");
    expect(shapeName(d, 6, 2)).toBe("C/E shape");
    expect(shapeName(d, null, 0)).toBeNull();
  });

  test("stored tunings resolve by id, or become unnamed from their strings", () => {
    expect(resolveStoredTuning("dropD", null, []).tuning.name).toBe("Drop D");
    const unnamed = resolveStoredTuning("dropD", [38, 45, 50, 55, 59, 62], []);
    expect(unnamed).toMatchObject({ unnamed: true, tuning: { id: "dropD", name: "D A D G B D" } });
    expect(tuningLabel(resolveStoredTuning("standardE", null, []))).toBe("Standard · E2 A2 D3 G3 B3 E4");
    expect(tuningLabel(unnamed)).toBe("D A D G B D");
    expect(resolveStoredTuning("custom-1", null, own).tuning.name).toBe("My Open");
  });

  test("usage ids name own and tab tunings custom", () => {
    expect(usageId({ id: "custom-9" })).toBe("custom");
    expect(usageId({ id: "tab:38-45" })).toBe("custom");
    expect(usageId({ id: "dropD" })).toBe("dropD");
  });
});

test("the usage catalogue offers on the screens exactly the tunings allowed there", async () => {
  const vocabulary = (await import("../../tools/usage_vocabulary.json")).default as { tunings: { id: string; view: boolean }[] };
  const viewed = new Map(vocabulary.tunings.map((t) => [t.id, t.view]));
  for (const t of SHIPPED_TUNINGS) expect(viewed.get(t.id), t.id).toBe(allowedOnScreens(t));
  expect(viewed.get("custom")).toBe(true);
});
