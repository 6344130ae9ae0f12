import { describe, expect, it } from "vitest";
import {
  acceptAnchor,
  BPM,
  typedAtOnce,
  dragTempo,
  heldSteps,
  INITIAL_PLAYER,
  playerStep,
  pointerTempo,
  rampFraction,
  snap,
  SKIP,
  SOUNDS,
  stopwatchText,
  tapTempo,
  tempoAngle,
  wheelSteps,
  withBeats,
  withRampStart,
  withRampTarget,
  type PlayerAction,
  type PlayerState,
} from "./metronome_model";
import { DEFAULT_METRONOME } from "../shell/stored_state";

const stopped: PlayerState = { phase: "stopped", accumulatedMs: 1000 };
const playing: PlayerState = { phase: "playing", accumulatedMs: 1000 };
const countingIn: PlayerState = { phase: "countingIn", accumulatedMs: 1000 };

describe("the player's reducer", () => {
  const cases: [string, PlayerState, PlayerAction, PlayerState, string | null][] = [
    ["main starts with a count-in", stopped, { type: "main", countIn: true, playedMs: 0 }, countingIn, "start"],
    ["main starts without one", stopped, { type: "main", countIn: false, playedMs: 0 }, playing, "start"],
    ["main stops and banks", playing, { type: "main", countIn: true, playedMs: 500 }, { phase: "stopped", accumulatedMs: 1500 }, "stop"],
    ["main banks no negative time", countingIn, { type: "main", countIn: true, playedMs: -800 }, stopped, "stop"],
    ["reset while stopped clears", stopped, { type: "reset", playedMs: 0 }, { phase: "stopped", accumulatedMs: 0 }, null],
    ["reset while playing reads zero now", playing, { type: "reset", playedMs: 700 }, { phase: "playing", accumulatedMs: -700 }, null],
    ["leave while stopped", stopped, { type: "leave" }, INITIAL_PLAYER, null],
    ["leave while playing stops", playing, { type: "leave" }, INITIAL_PLAYER, "stop"],
    ["count-in ends", countingIn, { type: "countInEnded" }, playing, null],
    ["count-in end while stopped", stopped, { type: "countInEnded" }, stopped, null],
    ["the engine stopped by itself", playing, { type: "engineStopped", playedMs: 250 }, { phase: "stopped", accumulatedMs: 1250 }, null],
    ["engine stop while stopped", stopped, { type: "engineStopped", playedMs: 250 }, stopped, null],
    ["a refused start", countingIn, { type: "startFailed" }, stopped, null],
    ["a preset restarts", playing, { type: "restart", countIn: true, playedMs: 300 }, { phase: "countingIn", accumulatedMs: 1300 }, "start"],
    ["no restart while stopped", stopped, { type: "restart", countIn: true, playedMs: 300 }, stopped, null],
  ];
  it.each(cases)("%s", (_, before, action, after, effect) => {
    expect(playerStep(before, action)).toEqual({ state: after, effect });
  });

  it("skips anchors while a start is awaited until one jumps and plays", () => {
    expect(acceptAnchor(true, { jump: false, playing: true })).toEqual({ accept: false, waiting: true });
    expect(acceptAnchor(true, { jump: true, playing: false })).toEqual({ accept: false, waiting: true });
    expect(acceptAnchor(true, { jump: true, playing: true })).toEqual({ accept: true, waiting: false });
    expect(acceptAnchor(false, { jump: false, playing: false })).toEqual({ accept: true, waiting: false });
  });
});

describe("tempo input", () => {
  it.each([
    [0, 1],
    [349, 1],
    [350, 1],
    [1350, 16],
    // 34/18 s after 350 ms the rate reaches 40 steps a second and stays there.
    [350 + (1000 * 34) / 18 + 1000, 1 + Math.floor(6 * (34 / 18) + 9 * (34 / 18) ** 2 + 40)],
  ])("holding %d ms gives %d steps", (held, steps) => expect(heldSteps(held)).toBe(steps));

  it("taps give their tempo from three on, and a long pause starts anew", () => {
    let taps: number[] = [];
    const bpms: (number | null)[] = [];
    for (const t of [0, 500, 1000, 3500]) {
      const next = tapTempo(taps, t);
      taps = next.taps;
      bpms.push(next.bpm);
    }
    expect(bpms).toEqual([null, null, 120, null]);
    expect(taps).toEqual([3500]);
    expect(tapTempo([0, 0], 0).bpm).toBe(300);
    expect(tapTempo([0, 10, 20, 30, 40, 50, 60, 70], 80).taps).toHaveLength(8);
  });

  it("snaps onto the grid and into the range", () => {
    expect(snap(12, SKIP)).toBe(10);
    expect(snap(13, SKIP)).toBe(15);
    expect(snap(99, SKIP)).toBe(70);
    expect(snap(-4, SKIP)).toBe(0);
    expect(snap(3, { min: 1, max: 10, step: 4 })).toBe(5);
    expect(snap(12, { min: 1, max: 10, step: 4 })).toBe(9);
  });
});

describe("the tempo dial", () => {
  const at = (deg: number) => pointerTempo(Math.cos((deg * Math.PI) / 180), Math.sin((deg * Math.PI) / 180));
  it.each([
    [120, 30],
    [270, 165], // the top, screen y down
    [420, 300],
    [-300, 300], // the same angle, as atan2 would not give it: the sign is kept away
    [80, 300], // the gap's half next to the 300 end
    [100, 30], // the half next to the 30 end
  ])("a pointer at %d° reads %d BPM", (deg, bpm) => expect(at(deg)).toBe(bpm));

  it("draws a tempo's angle and never jumps across the gap", () => {
    expect(tempoAngle(30)).toBe(120);
    expect(tempoAngle(300)).toBe(420);
    expect(dragTempo(290, at(100))).toBe(300);
    expect(dragTempo(40, at(80))).toBe(30);
    expect(dragTempo(150, 200)).toBe(200);
  });

  it("turns wheel distance into steps and keeps the rest", () => {
    expect(wheelSteps(0, -30, 0)).toEqual({ steps: 2, rest: 6 });
    expect(wheelSteps(6, -6, 0)).toEqual({ steps: 1, rest: 0 });
    expect(wheelSteps(0, 3, 1)).toEqual({ steps: -4, rest: 0 });
  });

  it("fills the ramp ring from start to target", () => {
    expect(rampFraction(100, 80, 120)).toBe(0.5);
    expect(rampFraction(60, 80, 120)).toBe(0);
    expect(rampFraction(130, 80, 120)).toBe(1);
    expect(rampFraction(90, 120, 120)).toBe(1);
  });
});

describe("settings", () => {
  it("keeps accents across beat changes and ramp ends in order", () => {
    const three = withBeats({ ...DEFAULT_METRONOME, accents: [true, false, true, true] }, 3);
    expect(three.accents).toEqual([true, false, true]);
    expect(withBeats(three, 5).accents).toEqual([true, false, true, false, false]);
    expect(withRampStart(DEFAULT_METRONOME, 150).ramp).toMatchObject({ start: 150, target: 150 });
    expect(withRampTarget(DEFAULT_METRONOME, 60).ramp).toMatchObject({ start: 60, target: 60 });
  });

  it("labels grooves with their style and name", () => {
    expect(SOUNDS[0]).toEqual({ value: "click", label: "Click" });
    expect(SOUNDS[1].label).toBe("Rock \u00b7 Straight Eighths");
    expect(SOUNDS).toHaveLength(9);
  });

  it.each([
    [0, "00:00"],
    [62_999, "01:02"],
    [3_723_000, "1:02:03"],
    [-5, "00:00"],
  ])("%d ms reads %s", (ms, text) => expect(stopwatchText(ms)).toBe(text));
});

describe("a number box's typing", () => {
  it.each([
    ["a whole value in range", "120", BPM, 120],
    ["a first digit below the range waits", "7", BPM, null],
    ["a value off the grid waits", "3", SKIP, null],
    ["on the grid", "30", SKIP, 30],
    ["above the range waits", "400", BPM, null],
    ["an empty box waits", " ", BPM, null],
  ])("%s", (_, text, range, expected) => {
    expect(typedAtOnce(text, range)).toBe(expected);
  });
});
