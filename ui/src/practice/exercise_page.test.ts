import { describe, expect, it } from "vitest";
import { chordColumns, pageKey, previewNotes, rampChange, storedVolumes, type KeyFacts, type PageFacts } from "./exercise_page";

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
