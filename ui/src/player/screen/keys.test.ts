import { describe, expect, it } from "vitest";
import { stepSpeed } from "../transport";
import { heldKeyRecorder, type KeyContext, keyAction, type KeyPress, takesKey } from "./keys";

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key, repeat: false, metaKey: false, ctrlKey: false, altKey: false, ...more,
});
const context = (more: Partial<KeyContext> = {}): KeyContext => ({
  textFocus: false, sliderFocus: false, overlayOpen: false, countingIn: false, ready: true, ...more,
});

describe("screen keys", () => {
  it.each<[string, KeyPress, KeyContext, string | null]>([
    ["Space plays", press(" "), context(), "playOrPause"],
    ["Return stops", press("Enter"), context(), "stop"],
    ["L, C and M in either case", press("C"), context(), "countIn"],
    ["no key before the score is read", press(" "), context({ ready: false }), null],
    ["no key in a text field", press("m"), context({ textFocus: true }), null],
    ["no key with Control held", press("l", { ctrlKey: true }), context(), null],
    ["no key with a dialog open", press(" "), context({ overlayOpen: true }), null],
    ["a held speed key repeats", press("ArrowUp", { repeat: true }), context(), "speedUp"],
    ["a held Space does not", press(" ", { repeat: true }), context(), null],
    ["arrows belong to a focused slider", press("ArrowDown"), context({ sliderFocus: true }), null],
    ["Space still plays from a slider", press(" "), context({ sliderFocus: true }), "playOrPause"],
    ["Escape cancels a count-in", press("Escape"), context({ countingIn: true }), "cancelCountIn"],
    ["Escape outside a count-in does nothing", press("Escape"), context(), null],
  ])("%s", (_, key, ctx, action) => {
    expect(keyAction(key, ctx)).toBe(action);
  });
});

describe("keys the screen takes from the focused control", () => {
  // A keyboard event's fields are getters on its prototype, not its own.
  const event = (fields: KeyPress): KeyPress => Object.create(fields) as KeyPress;
  it.each<[string, KeyPress, KeyContext, boolean]>([
    ["Space", press(" "), context(), true],
    ["a held Space, which acts once but opens no menu", press(" ", { repeat: true }), context(), true],
    ["Return", press("Enter"), context(), true],
    ["Space in a text field", press(" "), context({ textFocus: true }), false],
    ["an arrow on a slider", press("ArrowUp"), context({ sliderFocus: true }), false],
    ["Escape outside a count-in", press("Escape"), context(), false],
    ["a letter the screen has no use for", press("x"), context(), false],
  ])("%s", (_, key, ctx, taken) => {
    expect(takesKey(event(key), ctx)).toBe(taken);
  });
});

describe("a held speed key", () => {
  it("climbing from 50 % to 100 % records one use, with 100, on release; a press that changes nothing records none", () => {
    let speed = 50;
    const recorded: number[] = [];
    const held = heldKeyRecorder(() => speed, (value) => recorded.push(value));
    for (let i = 0; i < 14; i++) {
      held.pressed();
      speed = stepSpeed(speed, 1);
    }
    held.released();
    held.pressed();
    speed = stepSpeed(speed, 1);
    held.released();
    expect(recorded).toEqual([100]);
  });
});
