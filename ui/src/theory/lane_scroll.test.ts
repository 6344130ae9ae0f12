import { describe, expect, it } from "vitest";
import { createEdgeScroller, edgeStep, type LaneBox } from "./lane_scroll";

const lane = (scrollLeft: number, maxScroll = 1000): LaneBox => ({ left: 100, right: 900, scrollLeft, maxScroll });

describe("edge step", () => {
  it.each([
    ["inside the left zone", 139, lane(500), -10],
    ["on the left zone's border", 140, lane(500), 0],
    ["left of the lane", 20, lane(500), -10],
    ["in the middle", 500, lane(500), 0],
    ["inside the right zone", 861, lane(500), 10],
    ["right of the lane", 990, lane(500), 10],
    ["near the start of the way", 120, lane(4), -4],
    ["at the start", 120, lane(0), 0],
    ["near the end of the way", 880, lane(995), 5],
    ["at the end", 880, lane(1000), 0],
    ["in a lane that does not scroll", 880, lane(0, 0), 0],
  ])("%s", (_, x, box, step) => {
    expect(edgeStep(x, box)).toBe(step);
  });
});

function fakeFrames() {
  const queued = new Map<number, () => void>();
  let next = 1;
  return {
    request: (step: () => void) => {
      queued.set(next, step);
      return next++;
    },
    cancel: (id: number) => queued.delete(id),
    /** Runs the frame callbacks queued so far. */
    run() {
      const now = [...queued.values()];
      queued.clear();
      now.forEach((step) => step());
    },
    get pending() {
      return queued.size;
    },
  };
}

describe("edge scroller", () => {
  function setup(scrollLeft = 500) {
    const frames = fakeFrames();
    const box = { ...lane(scrollLeft), scrollBy(dx: number) { box.scrollLeft += dx; } };
    let followed = 0;
    const scroller = createEdgeScroller(frames, () => box, () => followed++);
    return { frames, box, scroller, followed: () => followed };
  }

  it("scrolls one step a frame while the pointer rests in an edge zone, however often it moves", () => {
    const { frames, box, scroller, followed } = setup();
    scroller.point(880);
    scroller.point(882);
    scroller.point(885);
    expect(frames.pending).toBe(1);
    frames.run();
    expect(box.scrollLeft).toBe(510);
    frames.run();
    frames.run();
    expect(box.scrollLeft).toBe(530);
    expect(followed()).toBe(3);
  });

  it("stops when the pointer leaves the zone, when the lane ends and when the drag ends", () => {
    const { frames, box, scroller } = setup(985);
    scroller.point(880);
    frames.run();
    frames.run();
    expect(box.scrollLeft).toBe(1000);
    frames.run();
    expect(frames.pending).toBe(0);

    scroller.point(110);
    frames.run();
    expect(box.scrollLeft).toBe(990);
    scroller.point(500);
    frames.run();
    expect(box.scrollLeft).toBe(990);
    expect(frames.pending).toBe(0);

    scroller.point(110);
    scroller.stop();
    frames.run();
    expect(box.scrollLeft).toBe(990);
  });
});
