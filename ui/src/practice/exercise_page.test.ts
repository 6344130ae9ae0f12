import { describe, expect, it } from "vitest";
import {
  chordColumns, meterFill, progressTexts, pageHints, pageKey, previewNotes, rampChange, roomHints, roundText, scaleTuningText, storedVolumes, withTrackSound,
  type KeyFacts, type PageFacts,
} from "./exercise_page";

const key = (k: string, more: Partial<KeyFacts> = {}): KeyFacts => ({ key: k, shift: false, repeat: false, blocked: false, inTextField: false, inSlider: false, ...more });
const page = (more: Partial<PageFacts> = {}): PageFacts => ({ status: "stopped", rampOn: false, isTab: true, hasSelection: false, inRoutine: false, canGoBack: false, ...more });

describe("exercise page keys", () => {
  it.each([
    ["Space plays or pauses", key(" "), page(), "playOrPause"],
    ["Return stops", key("Enter"), page({ status: "playing" }), "stop"],
    ["↑ raises the tempo by 1", key("ArrowUp"), page(), "tempo 1"],
    ["Shift+↓ lowers it by 5", key("ArrowDown", { shift: true }), page(), "tempo -5"],
    ["a held ↑ repeats", key("ArrowUp", { repeat: true }), page(), "tempo 1"],
    ["↑ with the ramp on does nothing", key("ArrowUp"), page({ rampOn: true }), null],
    ["↑ in a slider does nothing", key("ArrowUp", { inSlider: true }), page(), null],
    ["T taps", key("t"), page(), "tap"],
    ["T with the ramp on does nothing", key("T"), page({ rampOn: true }), null],
    ["L loops a tab with a selection", key("l"), page({ hasSelection: true }), "loop"],
    ["L without a selection does nothing", key("l"), page(), null],
    ["C while playing does nothing", key("c"), page({ status: "playing" }), null],
    ["C while stopped toggles the count-in", key("c"), page(), "countIn"],
    ["M toggles the click", key("m"), page({ status: "playing" }), "click"],
    ["R while playing does nothing", key("r"), page({ status: "playing" }), null],
    ["R while paused rates", key("r"), page({ status: "paused" }), "rate"],
    ["R in a routine does nothing", key("r"), page({ inRoutine: true }), null],
    ["N in a routine goes on", key("n"), page({ inRoutine: true }), "next"],
    ["P only where going back is allowed", key("p"), page({ inRoutine: true }), null],
    ["Escape cancels a count-in", key("Escape"), page({ status: "countingIn" }), "cancelCountIn"],
    ["a repeated Space does nothing", key(" ", { repeat: true }), page(), null],
    ["keys in a text field do nothing", key(" ", { inTextField: true }), page(), null],
    ["with Command held nothing acts", key("m", { blocked: true }), page(), null],
  ])("%s", (_, k, p, expected) => {
    const action = pageKey(k, p);
    const text = action === null ? null : action.kind === "tempo" ? `tempo ${action.step}` : action.kind;
    expect(text).toBe(expected);
  });
});

describe("the page's changes", () => {
  const ramp = { on: true, start: 80, target: 120, increase: 4, every: 4 };
  it.each([
    ["lowering To below Start lowers Start", "target", 70, { start: 70, target: 70 }],
    ["raising Start above To raises To", "start", 130, { start: 130, target: 130 }],
    ["Start is kept within 30..300", "start", 10, { start: 30, target: 120 }],
    ["Increase is kept within 1..50", "increase", 80, { increase: 50 }],
    ["Every is kept within 1..32", "every", 0, { every: 1 }],
  ] as const)("%s", (_, field, value, expected) => {
    expect(rampChange(ramp, field, value)).toMatchObject(expected);
  });

  it("keeps the volumes of tracks not at 100 %, sorted by track", () => {
    expect(storedVolumes(new Map([[3, 50], [0, 100], [1, 0]]))).toEqual([[1, 0], [3, 50]]);
  });

  it.each([[1, 1], [3, 3], [4, 2], [5, 3], [6, 3]])("%i chords in %i columns", (n, columns) => {
    expect(chordColumns(n)).toBe(columns);
  });

  it("previews up and down, the top key twice, at i × 60000 ÷ 130 ms", () => {
    const notes = previewNotes(2, [0, 2, 4, 5, 7, 9, 11]);
    expect(notes.map((n) => n.key)).toEqual([50, 52, 54, 55, 57, 59, 61, 62, 62, 61, 59, 57, 55, 54, 52, 50]);
    // The 15th note starts at its exact offset, not after 14 rounded lengths.
    expect(notes[14].at).toBeCloseTo((14 * 60000) / 130, 9);
    expect(notes[14].at).not.toBe(14 * Math.round(60000 / 130));
    expect(notes.every((n) => n.velocity === 100 && n.ms === 60000 / 130)).toBe(true);
  });
});

describe("what the page shows", () => {
  it.each([
    ["half the target", 60, 120, 0.5],
    ["above the target is full", 150, 120, 1],
    ["no target is empty", 80, 0, 0],
    ["an unknown tempo is empty", Number.NaN, 120, 0],
  ])("the meter at %s", (_, current, target, fill) => {
    expect(meterFill(current, target)).toBe(fill);
  });

  const keysOf = (more: Partial<PageFacts>) => pageHints({ ...page(), ...more }).map((h) => h.keys);
  it.each([
    ["stopped tab with a loop", { hasSelection: true }, ["Space", "Return", "↓ ↑", "T", "L", "C", "M", "R"]],
    ["playing with the ramp on: no tempo, count-in or rating", { status: "playing", rampOn: true }, ["Space", "Return", "M"]],
    ["counting in", { status: "countingIn" }, ["Space", "Return", "↓ ↑", "T", "M", "Escape"]],
    ["a routine step that can go back", { inRoutine: true, canGoBack: true }, ["Space", "Return", "↓ ↑", "T", "C", "M", "N", "P"]],
  ] as const)("hints: %s", (_, facts, keys) => {
    expect(keysOf(facts as Partial<PageFacts>)).toEqual(keys);
  });

  it.each([
    ["a tab exercise", { isTab: true, inRoutine: false, canGoBack: false }],
    ["a routine step that can go back", { isTab: false, inRoutine: true, canGoBack: true }],
  ])("the hints' room holds every key hinted for %s in any state, at its longest label", (_, kind) => {
    const room = roomHints(kind);
    const widest = new Map(room.map((h) => [h.keys, h.label.length]));
    expect(widest.size).toBe(room.length);
    for (const status of ["stopped", "countingIn", "playing", "paused"] as const) {
      for (const rampOn of [false, true]) {
        for (const hasSelection of kind.isTab ? [false, true] : [false]) {
          for (const hint of pageHints({ ...kind, status, rampOn, hasSelection })) {
            expect(widest.get(hint.keys), `${hint.keys} ${hint.label}: ${status}, ramp ${rampOn}, selection ${hasSelection}`)
              .toBeGreaterThanOrEqual(hint.label.length);
          }
        }
      }
    }
  });

  it.each([
    ["a known tuning", { name: "Drop D" }, [38, 45, 50, 55, 59, 64], "Drop D · 38 45 50 55 59 64"],
    ["flats named with flats", { name: "Eb", flats: true }, [39], "Eb · 39b"],
    ["an unknown tuning", undefined, [40], "-"],
    ["no strings", { name: "Standard" }, [], "-"],
  ])("scale tuning row: %s", (_, tuning, strings, text) => {
    expect(scaleTuningText(tuning, strings, (s, flats) => s.join(" ") + (flats ? "b" : ""))).toBe(text);
  });

  it.each([[30, "0:30"], [90, "1:30"], [300, "5:00"]])("a round of %i s reads %s", (seconds, text) => {
    expect(roundText(seconds)).toBe(text);
  });

  it("keeps one sound per track, sorted, and drops a track back on the file's sound", () => {
    const sounds: { track: number; sound: string | null; program: number | null }[] = [
      { track: 2, sound: "clean", program: null },
      { track: 0, sound: null, program: 30 },
    ];
    expect(withTrackSound(sounds, { track: 1, sound: "crunch", program: null }).map((s) => s.track)).toEqual([0, 1, 2]);
    expect(withTrackSound(sounds, { track: 2, sound: null, program: null })).toEqual([{ track: 0, sound: null, program: 30 }]);
  });
});

describe("the progress section's texts", () => {
  it.each([
    [progressTexts.sessions(1), "1 session"],
    [progressTexts.sessions(3), "3 sessions"],
    [progressTexts.clear(1, "Spider"), "Deletes all 1 session entry for “Spider”. This can't be undone."],
    [progressTexts.clear(4, "Spider"), "Deletes all 4 session entries for “Spider”. This can't be undone."],
    [progressTexts.date(new Date(2024, 2, 5, 23, 30).getTime()), "5 Mar 2024"],
    [progressTexts.length(65), "01:05 min"],
    [progressTexts.length(3599.6), "60:00 min"],
  ])("%s", (text, expected) => {
    expect(text).toBe(expected);
  });
});
