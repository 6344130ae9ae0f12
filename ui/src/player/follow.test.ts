import { describe, expect, it } from "vitest";
import {
  type Anchor,
  AnchorFollower,
  createClockOffset,
  createFrameClock,
  followAnchors,
  gateOpen,
  passGate,
  scoreMsToTicks,
  ticksOfMs,
} from "./follow";

const anchor = (heardAtMs: number, scoreMs: number, more: Partial<Anchor> = {}): Anchor => ({
  source: "piece",
  heardAtMs,
  scoreMs,
  scale: 1,
  playing: true,
  jump: false,
  bpm: 120,
  beat: 0,
  onset: false,
  ended: false,
  countInBeat: 0,
  bar: 0,
  ...more,
});

/** An invoke whose `engine_now_ms` answers from a list, page time advancing 1 ms a read. */
function clockRig(answers: (number | Error)[]) {
  let page = 0;
  let calls = 0;
  const invoke = async <T,>(command: string): Promise<T> => {
    expect(command).toBe("engine_now_ms");
    const answer = answers[calls++ % answers.length];
    if (answer instanceof Error) throw answer;
    return answer as T;
  };
  return { invoke, now: () => (page += 1), calls: () => calls };
}

describe("clock offset", () => {
  it("takes the middle of seven samples, measured once for every user", async () => {
    // Page time 1,2 → mid 1.5; 3,4 → 3.5; ... each sample is answer − mid.
    const mids = [1.5, 3.5, 5.5, 7.5, 9.5, 11.5, 13.5];
    const rig = clockRig([3, 5, 4, 100, 4, 5, 6].map((sample, i) => sample + mids[i]));
    const clock = createClockOffset(rig.invoke, rig.now);
    const [a, b] = await Promise.all([clock.offset(), clock.offset()]);
    expect([a, b]).toEqual([5, 5]);
    expect(rig.calls()).toBe(7);
    expect(clock.known()).toBe(5);
  });

  it.each([
    ["a refused call", [new Error("no audio output")]],
    ["an answer that is no number", ["soon" as unknown as number]],
  ])("after %s answers 0 and measures again for the next user", async (_, answers) => {
    const rig = clockRig(answers);
    const clock = createClockOffset(rig.invoke, rig.now);
    expect(await clock.offset()).toBe(0);
    const before = rig.calls();
    await clock.offset();
    expect(rig.calls()).toBeGreaterThan(before);
  });
});

describe("following piece anchors", () => {
  function listenRig() {
    let handler: ((payload: unknown) => void) | null = null;
    let release: (stop: () => void) => void = () => {};
    let unlistened = 0;
    const listen = (_: string, h: (payload: unknown) => void) => {
      handler = h;
      return new Promise<() => void>((resolve) => (release = resolve));
    };
    return {
      listen,
      emit: (payload: unknown) => handler?.(payload),
      ready: () => release(() => (unlistened += 1)),
      unlistened: () => unlistened,
    };
  }

  it("keeps piece anchors on the page clock, and a stop during set-up stops once it completes", async () => {
    const rig = listenRig();
    let page = 0;
    const clock = createClockOffset(async <T,>() => (page + 1000.5) as T, () => (page += 1));
    await clock.offset();
    const batches: Anchor[][] = [];
    const stop = followAnchors("piece", { listen: rig.listen, clock, now: () => 500 }, (b) => batches.push(b), () => {});
    await Promise.resolve();
    rig.emit([anchor(1400, 0), anchor(1500, 0, { source: "metronome" })]);
    rig.emit([anchor(1500, 0, { source: "metronome" })]);
    expect(batches.map((b) => b.map((a) => a.heardAtMs))).toEqual([[400]]);

    const rig2 = listenRig();
    const stop2 = followAnchors("piece", { listen: rig2.listen, clock }, () => {}, () => {});
    stop2();
    rig2.ready();
    await Promise.resolve();
    await Promise.resolve();
    expect(rig2.unlistened()).toBe(1);
    stop();
  });

  it("measures again when a batch lies over 2 s from now", async () => {
    const rig = listenRig();
    let coreClock = 1000;
    let calls = 0;
    let page = 0;
    const clock = createClockOffset(
      async <T,>() => {
        calls += 1;
        return (coreClock + page) as T;
      },
      () => page,
    );
    const heard: number[] = [];
    followAnchors("piece", { listen: rig.listen, clock, now: () => page }, (b) => heard.push(b[0].heardAtMs), () => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(7);
    rig.emit([anchor(1000 + 100, 0)]);
    // The core's clock steps 5 s back: its times fall far from the page's.
    coreClock = -4000;
    rig.emit([anchor(-4000 + 100, 0)]);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(14);
    rig.emit([anchor(-4000 + 100, 0)]);
    expect(heard).toEqual([100, -4900, 100]);
  });

  it("hands a failure to listen to the error handler", async () => {
    const clock = createClockOffset(async <T,>() => 0 as T);
    const failures: unknown[] = [];
    followAnchors("piece", { listen: () => Promise.reject("no events"), clock }, () => {}, (e) => failures.push(e));
    await new Promise((r) => setTimeout(r, 0));
    expect(failures).toEqual(["no events"]);
  });
});

describe("anchor follower", () => {
  it("holds an anchor until its heard time and extrapolates the one before", () => {
    const f = new AnchorFollower();
    f.push([anchor(1000, 0)]);
    f.push([anchor(1540, 500)]); // 40 ms in the future from 1500
    expect(f.positionAt(1500)).toBe(500);
    expect(f.anchorAt(1500)?.heardAtMs).toBe(1000);
    expect(f.positionAt(1540)).toBeCloseTo(540, 6); // the 40 ms disagreement is smoothed in
  });

  it.each([
    // [label, second anchor's score ms at 1100, position at 1100, 1175, 1250]
    ["a 20 ms disagreement fades over 150 ms", 80, 100, 165, 230],
    ["an 80 ms disagreement is taken at once", 20, 20, 95, 170],
  ])("%s", (_, second, at1100, at1175, at1250) => {
    const f = new AnchorFollower();
    f.push([anchor(1000, 0), anchor(1100, second)]);
    expect(f.positionAt(1100)).toBeCloseTo(at1100, 6);
    expect(f.exactAt(1100)).toBe(second);
    expect(f.positionAt(1175)).toBeCloseTo(at1175, 6);
    expect(f.positionAt(1250)).toBeCloseTo(at1250, 6);
  });

  it("takes a jump at once, even when close", () => {
    const f = new AnchorFollower();
    f.push([anchor(1000, 0), anchor(1100, 90, { jump: true })]);
    expect(f.positionAt(1100)).toBe(90);
  });

  it("stays at a stopped anchor's score time and tells when sound stopped", () => {
    const f = new AnchorFollower();
    f.push([anchor(1000, 0), anchor(2000, 1000, { playing: false })]);
    expect(f.soundedUntil(1500)).toBe(1500);
    expect(f.positionAt(3000)).toBe(1000);
    expect(f.soundedUntil(3000)).toBe(2000);
    expect(f.playingAt(3000)).toBe(false);
    expect(f.heardTimeOf(1200, 3000)).toBeNull();
  });

  it("at half speed one second advances the score by 500 ms, and tells the heard time of a score time", () => {
    const f = new AnchorFollower();
    f.push([anchor(1000, 2000, { scale: 0.5 })]);
    expect(f.positionAt(2000)).toBe(2500);
    expect(f.heardTimeOf(3000, 2000)).toBe(3000);
    expect(f.stale(2000)).toBe(false);
    expect(f.stale(2001)).toBe(true);
  });

  it("a newer anchor heard earlier than waiting ones replaces them, equal times keep arrival order; reset forgets everything", () => {
    const f = new AnchorFollower();
    f.push([anchor(1200, 700, { jump: true }), anchor(1000, 0), anchor(1200, 900, { jump: true })]);
    expect(f.positionAt(1100)).toBe(100);
    expect(f.positionAt(1200)).toBe(900);
    // Paused anchors of a stream heard later, then the start on a stream heard earlier.
    f.push([anchor(1300, 900, { playing: false }), anchor(1360, 900, { playing: false })]);
    f.push([anchor(1250, 0, { jump: true }), anchor(1330, 80)]);
    expect(f.playingAt(1400)).toBe(true);
    expect(f.positionAt(1400)).toBe(150);
    f.push([anchor(1500, 250), anchor(1500, 260, { jump: true })]);
    expect(f.positionAt(1500)).toBe(260);
    f.reset();
    expect(f.anchorAt(5000)).toBeNull();
    expect(f.positionAt(5000)).toBe(0);
  });
});

describe("gate", () => {
  const old = anchor(900, 5000, { playing: false });
  it.each<[string, Parameters<typeof passGate>[0], Anchor[], ReturnType<typeof passGate>["gate"], number]>([
    ["without a start, a batch is taken whole", null, [old, old], null, 2],
    ["after play, a batch of the old paused position is ignored", "awaited", [old, old], "awaited", 0],
    ["the batch from count-in beat 1 opens at that anchor's heard time", "awaited",
      [old, anchor(1300, 0, { countInBeat: 1, playing: false }), anchor(1800, 0, { countInBeat: 2, playing: false })], 1300, 2],
    ["so does the first anchor both jumping and playing", "awaited", [old, anchor(1400, 0, { jump: true })], 1400, 1],
  ])("%s", (_, gate, batch, next, taken) => {
    const out = passGate(gate, batch);
    expect(out.gate).toBe(next);
    expect(out.taken.length).toBe(taken);
  });

  it.each<[Parameters<typeof gateOpen>[0], number, boolean]>([
    [null, 0, true],
    ["awaited", 1e12, false],
    [1300, 1299, false],
    [1300, 1300, true],
  ])("gate %s at %d is open: %s", (gate, t, open) => {
    expect(gateOpen(gate, t)).toBe(open);
  });
});

describe("time and ticks", () => {
  const map: [number, number][] = [[0, 120], [1920, 60]];
  it.each([
    [0, 0],
    [500, 960],
    [1000, 1920],
    [2000, 2880],
    [-10, -19.2],
  ])("%d ms is tick %d along a map that slows at tick 1920", (ms, tick) => {
    expect(scoreMsToTicks(ms, map, 960)).toBeCloseTo(tick, 6);
  });

  it("rounds ticks of ms at a fixed tempo and raises negatives to 0", () => {
    expect([ticksOfMs(250.2, 120), ticksOfMs(-5, 120)]).toEqual([480, 0]);
  });

  it("places a frame 1.5 running-average intervals after its timestamp", () => {
    const clock = createFrameClock(1000);
    expect(clock.displayTime(0)).toBeCloseTo(1000 + 25, 6);
    expect(clock.displayTime(40)).toBeCloseTo(1040 + 1.5 * (1000 / 60 + (40 - 1000 / 60) * 0.05), 6);
    const before = clock.interval();
    clock.displayTime(400); // a pause of the page is not an interval
    expect(clock.interval()).toBe(before);
  });
});
