import { describe, expect, it } from "vitest";
import {
  centsText,
  hzText,
  inTune,
  needleAngle,
  NEEDLE_TAU_MS,
  nextHolder,
  noteOf,
  pickerItems,
  pickerLabel,
  shownAt,
  viewOf,
  type TunerState,
} from "./tuner_model";

const hzForCents = (cents: number) => 440 * 2 ** (cents / 1200);

describe("notes of a frequency", () => {
  it.each([
    { hz: 440, letter: "A", sharp: false, cents: 0, text: "0 Cents", tune: true },
    { hz: 446.4, letter: "A", sharp: false, cents: 25, text: "+25 Cents", tune: false },
    { hz: 466.16, letter: "A", sharp: true, cents: 0, text: "0 Cents", tune: true },
    { hz: hzForCents(5.4), letter: "A", sharp: false, cents: 5, text: "+5 Cents", tune: true },
    { hz: hzForCents(5.6), letter: "A", sharp: false, cents: 6, text: "+6 Cents", tune: false },
    { hz: hzForCents(-12), letter: "A", sharp: false, cents: -12, text: "\u221212 Cents", tune: false },
    // 50 cents above A rounds up to A# at −50.
    { hz: hzForCents(50), letter: "A", sharp: true, cents: -50, text: "\u221250 Cents", tune: false },
    { hz: 41.2, letter: "E", sharp: false, cents: 0, text: "0 Cents", tune: true },
    { hz: 16.35, letter: "C", sharp: false, cents: 0, text: "0 Cents", tune: true },
  ])("$hz Hz is $letter sharp=$sharp at $cents cents", ({ hz, letter, sharp, cents, text, tune }) => {
    const note = noteOf(hz);
    expect(note.letter).toBe(letter);
    expect(note.sharp).toBe(sharp);
    expect(note.cents).toBe(cents);
    expect(centsText(note)).toBe(text);
    expect(inTune({ kind: "live", hz }, note)).toBe(tune);
    expect(inTune({ kind: "held", hz }, note)).toBe(false);
  });
});

describe("the reading holder", () => {
  it("holds a note for two seconds after its null, then empties", () => {
    let holder = nextHolder(null, { hz: 440.4 }, 0);
    expect(shownAt(holder, 10)).toEqual({ kind: "live", hz: 440.4 });
    expect(hzText(shownAt(holder, 10))).toBe("Hz 440");
    holder = nextHolder(holder, null, 1000);
    expect(shownAt(holder, 2999).kind).toBe("held");
    expect(shownAt(holder, 3000).kind).toBe("empty");
    expect(hzText(shownAt(holder, 3000))).toBe("Hz \u2013");
    // A second null does not restart the hold; a payload without hz is null.
    expect(nextHolder(holder, {}, 2500)).toBe(holder);
    expect(nextHolder(null, null, 5)).toBeNull();
  });
});

describe("the needle", () => {
  it("falls to a twentieth of its distance in 100 ms and snaps within 0.01°", () => {
    expect(needleAngle(null, 20, 16, false)).toBe(20);
    expect(needleAngle(40, 20, 16, true)).toBe(20);
    expect(needleAngle(40, 20, 100, false)).toBeCloseTo(21, 10);
    expect(NEEDLE_TAU_MS).toBeCloseTo(33.381, 3);
    expect(needleAngle(20.009, 20, 0, false)).toBe(20);
  });
});

const mic = { id: "pulse:mic", name: "Mic" };
const usb = { id: "pulse:usb", name: "USB" };
const state = (over: Partial<TunerState>): TunerState => ({
  access: "allowed",
  devices: [mic],
  chosen: null,
  heard: null,
  missing: null,
  failed: false,
  ...over,
});

describe("the view and the picker", () => {
  it.each([
    [null, "waiting"],
    [state({ access: "undecided" }), "waiting"],
    [state({ access: "denied", devices: [] }), "denied"],
    [state({ devices: [], failed: true }), "noInput"],
    [state({ failed: true }), "failed"],
    [state({}), "display"],
  ] as const)("%j shows %s", (s, view) => expect(viewOf(s)).toBe(view));

  it("lists an unplugged choice as not connected and shows the heard input", () => {
    const unplugged = state({ chosen: usb, missing: usb, heard: mic });
    expect(pickerItems(unplugged)).toEqual([
      { value: "default", label: "System default" },
      { value: "pulse:mic", label: "Mic" },
      { value: "pulse:usb", label: "USB (not connected)" },
    ]);
    expect(pickerLabel(unplugged)).toBe("Mic");
    expect(pickerLabel(state({ chosen: usb, missing: usb }))).toBe("USB (not connected)");
    expect(pickerLabel(state({}))).toBe("System default");
  });
});
